// Text::LineDrawer: shaping with HarfBuzz, visual order with FriBidi, glyphs from FreeType.
#include "printers/text/LineDrawer.h"

#include <algorithm>
#include <sys/stat.h>
#include <utility>

#include <fribidi.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace zelvo::PrinterManager::Printers::Text {

namespace {

constexpr char32_t Replacement = U'?';

// Debian's fonts, first the ones every installation has. DejaVu Sans covers Latin, Greek,
// Cyrillic, Arabic, Hebrew and many symbols; the CJK fonts follow for the packages that bring
// them (fonts-wqy-microhei, fonts-wqy-zenhei, fonts-noto-cjk, fonts-droid-fallback), then
// FreeFont (fonts-freefont-ttf) for Thai, Devanagari and more.
const char* const DefaultFonts[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc",
    "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc",
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
    "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf",
    "/usr/share/fonts/truetype/freefont/FreeSans.ttf",
    "/usr/share/fonts/truetype/freefont/FreeSerif.ttf",
};

std::mutex fontListMutex;          // guards fontList
std::vector<std::string> fontList; // set by setFontFiles; empty: the defaults

bool exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A character that only steers its neighbours (joiners, direction marks, variation selectors):
// drawn with the font of the one before, and never missing.
bool steering(char32_t character) {
    return u_hasBinaryProperty(static_cast<UChar32>(character), UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

bool mark(char32_t character) {
    const int8_t type = u_charType(static_cast<UChar32>(character));
    return type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK ||
           type == U_ENCLOSING_MARK;
}

// A run of characters at one embedding level in one font, in logical order.
struct Run {
    size_t first;
    size_t count;
    FriBidiLevel level;
    size_t font;
};

} // namespace

struct LineDrawer::Fonts {
    struct Face {
        FT_Face face = nullptr;
        hb_font_t* font = nullptr;
        unsigned long cellHeight = 0; // the cell height the size is set for
        long ascent = 0;              // dots above the baseline at that size
    };

    FT_Library library = nullptr;
    std::vector<Face> faces;

    ~Fonts() {
        for (Face& face : faces) {
            hb_font_destroy(face.font);
            FT_Done_Face(face.face);
        }
        if (library)
            FT_Done_FreeType(library);
    }

    // Sizes the face so that its ascent and descent fill the cell.
    void size(Face& face, unsigned long cellHeight) {
        if (face.cellHeight == cellHeight)
            return;
        const long span = face.face->ascender - face.face->descender;
        const long units = face.face->units_per_EM;
        FT_UInt pixels = static_cast<FT_UInt>(span > 0 ? cellHeight * units / span : cellHeight);
        FT_Set_Pixel_Sizes(face.face, 0, std::max<FT_UInt>(pixels, 1));
        hb_ft_font_changed(face.font);
        face.cellHeight = cellHeight;
        face.ascent = span > 0 ? static_cast<long>(cellHeight) * face.face->ascender / span
                               : static_cast<long>(cellHeight);
    }

    // The first face that has `character`, or faces.size().
    size_t faceFor(char32_t character) const {
        for (size_t i = 0; i < faces.size(); ++i)
            if (FT_Get_Char_Index(faces[i].face, character) != 0)
                return i;
        return faces.size();
    }
};

std::vector<std::string> LineDrawer::fontFiles() {
    {
        std::lock_guard<std::mutex> lock(fontListMutex);
        if (!fontList.empty())
            return fontList;
    }
    return defaultFontFiles();
}

void LineDrawer::setFontFiles(std::vector<std::string> files) {
    std::lock_guard<std::mutex> lock(fontListMutex);
    fontList = std::move(files);
}

std::vector<std::string> LineDrawer::defaultFontFiles() {
    return {std::begin(DefaultFonts), std::end(DefaultFonts)};
}

LineDrawer::LineDrawer() : mFonts(std::make_unique<Fonts>()) {
    if (FT_Init_FreeType(&mFonts->library) != 0) {
        mFonts->library = nullptr;
        return;
    }
    for (const std::string& file : fontFiles()) {
        if (!exists(file))
            continue;
        FT_Face face = nullptr;
        if (FT_New_Face(mFonts->library, file.c_str(), 0, &face) != 0)
            continue;
        if (!FT_IS_SCALABLE(face)) {
            FT_Done_Face(face);
            continue;
        }
        Fonts::Face loaded;
        loaded.face = face;
        loaded.font = hb_ft_font_create_referenced(face);
        mFonts->faces.push_back(loaded);
    }
}

LineDrawer::~LineDrawer() = default;

bool LineDrawer::usable() const {
    return !mFonts->faces.empty();
}

// The steps: pick a font for every character (a character no font has becomes "?"), find the
// embedding levels of the paragraph (its direction taken from its first strong character),
// shape each run of one level and one font, put the runs into visual order (each sequence of
// runs at a level or above reversed, from the highest level down to the lowest odd one), then
// render the glyphs onto the raster at their positions.
DrawnLine LineDrawer::draw(const std::string& utf8, const DrawStyle& style) {
    DrawnLine line;
    line.width = style.width;
    line.height = style.cellHeight;
    line.bits.assign(style.width / 8 * style.cellHeight, 0x00);

    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(utf8);
    std::u32string text;
    for (int32_t i = 0; i < unicode.length(); i = unicode.moveIndex32(i, 1))
        text.push_back(static_cast<char32_t>(unicode.char32At(i)));
    if (text.empty())
        return line;

    std::vector<Fonts::Face>& faces = mFonts->faces;
    const size_t none = faces.size();
    const size_t replacementFace = mFonts->faceFor(Replacement);
    std::vector<size_t> fontOf(text.size(), none);
    for (size_t i = 0; i < text.size(); ++i) {
        const char32_t character = text[i];
        const bool follows =
            i > 0 && fontOf[i - 1] != none && (steering(character) || mark(character));
        if (follows &&
            (steering(character) || FT_Get_Char_Index(faces[fontOf[i - 1]].face, character) != 0)) {
            fontOf[i] = fontOf[i - 1];
            continue;
        }
        fontOf[i] = mFonts->faceFor(character);
        if (fontOf[i] == none && !steering(character)) {
            if (line.missing.find(character) == std::u32string::npos)
                line.missing.push_back(character);
            text[i] = Replacement;
            fontOf[i] = replacementFace;
        }
    }
    if (faces.empty())
        return line;

    const auto n = static_cast<FriBidiStrIndex>(text.size());
    std::vector<FriBidiCharType> types(text.size());
    std::vector<FriBidiBracketType> brackets(text.size());
    std::vector<FriBidiLevel> levels(text.size(), 0);
    const auto* chars = reinterpret_cast<const FriBidiChar*>(text.data());
    fribidi_get_bidi_types(chars, n, types.data());
    fribidi_get_bracket_types(chars, n, types.data(), brackets.data());
    FriBidiParType direction = FRIBIDI_PAR_ON;
    if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), n, &direction,
                                            levels.data()) == 0)
        std::fill(levels.begin(), levels.end(), 0);

    std::vector<Run> runs;
    for (size_t i = 0; i < text.size(); ++i) {
        const size_t font = fontOf[i] == none ? 0 : fontOf[i];
        if (!runs.empty() && runs.back().level == levels[i] && runs.back().font == font)
            ++runs.back().count;
        else
            runs.push_back({i, 1, levels[i], font});
    }
    FriBidiLevel highest = 0;
    FriBidiLevel lowestOdd = 255;
    for (const Run& run : runs) {
        highest = std::max(highest, run.level);
        if (run.level % 2 == 1)
            lowestOdd = std::min(lowestOdd, run.level);
    }
    for (FriBidiLevel level = highest; level >= lowestOdd && level > 0; --level) {
        for (size_t i = 0; i < runs.size();) {
            if (runs[i].level < level) {
                ++i;
                continue;
            }
            size_t end = i;
            while (end < runs.size() && runs[end].level >= level)
                ++end;
            std::reverse(runs.begin() + static_cast<long>(i),
                         runs.begin() + static_cast<long>(end));
            i = end;
        }
    }

    // Shaped glyphs in visual order, positions in 26.6 fixed point.
    struct Shaped {
        size_t font;
        hb_codepoint_t glyph;
        unsigned cluster;
        long x;
        long y;
    };
    std::vector<Shaped> glyphs;
    long pen = 0;
    hb_buffer_t* buffer = hb_buffer_create();
    for (const Run& run : runs) {
        Fonts::Face& face = faces[run.font];
        mFonts->size(face, style.cellHeight);
        hb_buffer_clear_contents(buffer);
        hb_buffer_add_utf32(buffer, reinterpret_cast<const uint32_t*>(text.data()),
                            static_cast<int>(text.size()), static_cast<unsigned>(run.first),
                            static_cast<int>(run.count));
        hb_buffer_guess_segment_properties(buffer);
        hb_buffer_set_direction(buffer, run.level % 2 == 1 ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
        hb_shape(face.font, buffer, nullptr, 0);
        unsigned count = 0;
        const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
        const hb_glyph_position_t* position = hb_buffer_get_glyph_positions(buffer, &count);
        for (unsigned g = 0; g < count; ++g) {
            glyphs.push_back({run.font, info[g].codepoint, info[g].cluster,
                              pen + position[g].x_offset, position[g].y_offset});
            pen += position[g].x_advance;
        }
    }
    hb_buffer_destroy(buffer);

    line.textWidth = static_cast<unsigned long>(std::max(0L, (pen + 32) >> 6));
    long origin = 0;
    if (line.textWidth < style.width) {
        const auto room = static_cast<long>(style.width - line.textWidth);
        origin = style.align == DrawStyle::Center  ? room / 2
                 : style.align == DrawStyle::Right ? room
                                                   : 0;
    }

    // Every face shares the first face's baseline, so mixed fonts sit on one line.
    mFonts->size(faces.front(), style.cellHeight);
    const long baseline = faces.front().ascent;
    const long rowBytes = static_cast<long>(style.width / 8);
    const long width = static_cast<long>(style.width);
    const long height = static_cast<long>(style.cellHeight);
    const auto set = [&](long x, long y) {
        if (x >= 0 && x < width && y >= 0 && y < height)
            line.bits[static_cast<size_t>(y * rowBytes + x / 8)] |=
                static_cast<unsigned char>(0x80 >> (x % 8));
    };
    for (const Shaped& glyph : glyphs) {
        line.glyphs.push_back({glyph.cluster, origin + (glyph.x >> 6)});
        Fonts::Face& face = faces[glyph.font];
        mFonts->size(face, style.cellHeight);
        if (FT_Load_Glyph(face.face, glyph.glyph, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0)
            continue;
        const FT_GlyphSlot slot = face.face->glyph;
        const FT_Bitmap& bitmap = slot->bitmap;
        const long left = origin + ((glyph.x + 32) >> 6) + slot->bitmap_left;
        const long top = baseline - ((glyph.y + 32) >> 6) - slot->bitmap_top;
        for (unsigned row = 0; row < bitmap.rows; ++row) {
            const unsigned char* bits = bitmap.buffer + static_cast<long>(row) * bitmap.pitch;
            for (unsigned column = 0; column < bitmap.width; ++column) {
                const bool black = bitmap.pixel_mode == FT_PIXEL_MODE_MONO
                                       ? (bits[column / 8] & (0x80 >> (column % 8))) != 0
                                       : bits[column] >= 128;
                if (!black)
                    continue;
                set(left + column, top + row);
                if (style.bold)
                    set(left + column + 1, top + row);
            }
        }
    }
    return line;
}

} // namespace zelvo::PrinterManager::Printers::Text
