// preview::Glyphs: FreeType set-up, cell sizing and monochrome glyph rendering.
#include "preview/Glyphs.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <stdexcept>

namespace preview {

namespace {

// Returns null instead of throwing when FreeType cannot open the file, so the constructor can fail
// on a missing regular face but accept a missing bold one; face index 0 is the first face in the
// file.
FT_Face loadFace(FT_Library library, const std::string& path) {
    FT_Face face = nullptr;
    if (FT_New_Face(library, path.c_str(), 0, &face) != 0)
        return nullptr;
    return face;
}

// The largest pixel size whose advance and line height fit the cell.
void fitCell(FT_Face face, int width, int height) {
    // Tries pixel sizes from the cell height down by one and stops at the first that fits, leaving
    // the face set to it. The metrics are 26.6 fixed point, so adding 63 and shifting by 6 rounds
    // up to whole dots: a max_advance of 832 gives 13, too wide for a 12-dot cell.
    for (int em = height; em > 1; --em) {
        if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(em)) != 0)
            continue;
        const auto& m = face->size->metrics;
        const long advance = (m.max_advance + 63) >> 6;
        const long lineHeight = (m.ascender - m.descender + 63) >> 6;
        if (advance <= width && lineHeight <= height)
            return;
    }
    // Reached when no size from the cell height down to 2 fits, or the height is 1 or less; the
    // face is then left at 1 pixel.
    FT_Set_Pixel_Sizes(face, 0, 1);
}

} // namespace

// FreeType is started first because faces are loaded through it. If the regular face fails, the
// library is released here, since the destructor does not run for a constructor that throws.
Glyphs::Glyphs(const std::string& regular, const std::string& bold) {
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0)
        throw std::runtime_error("cannot start FreeType");
    mLibrary = library;
    FT_Face face = loadFace(library, regular);
    if (!face) {
        FT_Done_FreeType(library);
        throw std::runtime_error("cannot load the font " + regular);
    }
    mRegular = face;
    // A failed bold load leaves mBold null, which makes cell() thicken regular glyphs instead.
    mBold = loadFace(library, bold);
}

// Faces are released before the library they were created from.
Glyphs::~Glyphs() {
    if (mBold)
        FT_Done_Face(static_cast<FT_Face>(mBold));
    FT_Done_Face(static_cast<FT_Face>(mRegular));
    FT_Done_FreeType(static_cast<FT_Library>(mLibrary));
}

// Cache hits return the stored bitmap. References stay valid because std::map nodes do not move on
// insert, and nothing here erases from mCache.
const Bitmap& Glyphs::cell(char32_t codePoint, int width, int height, bool bold) {
    const auto key = std::make_tuple(codePoint, width, height, bold);
    auto it = mCache.find(key);
    if (it != mCache.end())
        return it->second;
    Bitmap out;
    if (bold && mBold) {
        out = draw(mBold, codePoint, width, height);
    } else {
        out = draw(mRegular, codePoint, width, height);
        // The copy drawn at x = 1 loses its rightmost column to clipping, so the cell keeps its
        // size.
        if (bold) { // no bold face: strike each dot twice, one dot apart, as printers do
            Bitmap thick(width, height);
            thick.draw(out, 0, 0);
            thick.draw(out, 1, 0);
            out = thick;
        }
    }
    return mCache.emplace(key, std::move(out)).first->second;
}

// Returns a blank cell for space, control characters and DEL without calling FreeType. fitCell
// runs on every draw because one face serves cells of different sizes.
Bitmap Glyphs::draw(void* handle, char32_t codePoint, int width, int height) {
    Bitmap out(width, height);
    if (codePoint < 0x21 || codePoint == 0x7F)
        return out;
    FT_Face face = static_cast<FT_Face>(handle);
    fitCell(face, width, height);
    const FT_UInt index = FT_Get_Char_Index(face, codePoint);
    // Glyph index 0 is FreeType's missing glyph, so an absent character stays blank.
    if (index == 0)
        return out;
    if (FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0)
        return out;
    const FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap& bm = slot->bitmap;
    const auto& m = face->size->metrics;
    // These metrics are truncated by the shift, while fitCell rounded them up.
    const int ascender = static_cast<int>(m.ascender >> 6);
    const int lineHeight = static_cast<int>((m.ascender - m.descender) >> 6);
    const int advance = static_cast<int>(slot->advance.x >> 6);
    // Centres the font's line height in the cell, then steps down by the ascender. For example,
    // height 24, line height 22 and ascender 17 give a baseline at 1 + 17 = 18. Horizontally,
    // advance 10 in a 12-dot cell with bitmap_left 1 starts at 1 + 1 = 2.
    const int baseline = (height - lineHeight) / 2 + ascender;
    const int x0 = (width - advance) / 2 + slot->bitmap_left;
    const int y0 = baseline - slot->bitmap_top;
    for (unsigned row = 0; row < bm.rows; ++row) {
        // Row is widened to long so the offset stays signed when multiplied by pitch.
        const unsigned char* line = bm.buffer + static_cast<long>(row) * bm.pitch;
        for (unsigned col = 0; col < bm.width; ++col) {
            // Mono bitmaps pack 8 dots per byte, most significant bit first; any other mode is
            // read as grey and thresholded at 128. Dots outside the cell are dropped by set().
            bool ink = bm.pixel_mode == FT_PIXEL_MODE_MONO ? (line[col / 8] & (0x80 >> (col % 8)))
                                                           : line[col] >= 128;
            if (ink)
                out.set(x0 + static_cast<int>(col), y0 + static_cast<int>(row));
        }
    }
    return out;
}

} // namespace preview
