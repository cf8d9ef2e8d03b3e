// preview::Glyphs: printer character cells drawn from a monospace TrueType font with FreeType.
#pragma once

#include <map>
#include <string>
#include <tuple>

#include "preview/Bitmap.h"

namespace preview {

// Draws one character into a printer's character cell (e.g. font A 12 x 24 dots), the glyph
// centred horizontally, the font's ascent and descent centred vertically, monochrome (no grey).
// Bold cells come from the bold face; without one the regular glyph is thickened by one dot.
//
// Not thread-safe: one owner. Cells are cached per (code point, cell size, bold).
class Glyphs {
public:
    static constexpr const char* DefaultRegular =
        "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
    static constexpr const char* DefaultBold =
        "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf";

    // Loads the faces. Throws std::runtime_error when the regular face cannot be loaded; a
    // missing bold face is not an error.
    explicit Glyphs(const std::string& regular = DefaultRegular,
                    const std::string& bold = DefaultBold);
    ~Glyphs();

    Glyphs(const Glyphs&) = delete;
    Glyphs& operator=(const Glyphs&) = delete;

    // The cell for `codePoint`; blank for a character the font lacks or a control character.
    const Bitmap& cell(char32_t codePoint, int width, int height, bool bold);

private:
    Bitmap draw(void* face, char32_t codePoint, int width, int height);

    void* mLibrary = nullptr; // FT_Library
    void* mRegular = nullptr; // FT_Face, owned
    void* mBold = nullptr;    // FT_Face, owned, may be null
    std::map<std::tuple<char32_t, int, int, bool>, Bitmap> mCache;
};

} // namespace preview
