// Text::LineDrawer: a line of text in any script drawn as a 1-bit raster, for the characters
// that no code table of a printer has.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zelvo::PrinterManager::Printers::Text {

// How a line is drawn: the raster's width, the character cell's height and the style.
struct DrawStyle {
    unsigned long width;      // raster width in dots, a multiple of 8
    unsigned long cellHeight; // raster height in dots: the printer's character cell
    enum Align { Left, Center, Right } align = Left;
    bool bold = false;
};

// One glyph as placed on the raster.
struct PlacedGlyph {
    unsigned cluster; // index of the first character of the line it stands for
    long x;           // left edge of its advance, in dots from the raster's left
};

// A drawn line.
struct DrawnLine {
    std::vector<unsigned char> bits; // row-major, MSB leftmost, 1 = black, width / 8 a row
    unsigned long width = 0;
    unsigned long height = 0;
    unsigned long textWidth = 0;     // the drawn text's own width, which may exceed `width`
    std::vector<PlacedGlyph> glyphs; // left to right
    std::u32string missing;          // characters no font has, drawn as "?", each once
};

// Draws text with HarfBuzz (shaping), FriBidi (the order of right-to-left and mixed text) and
// FreeType (the glyphs), each character in the first font of the list that has it. The fonts
// are loaded when the drawer is made and kept.
//
// Threads: a drawer is used by one thread at a time (its owner's); the font list is
// process-wide and guarded by its own mutex.
class LineDrawer {
public:
    // The font files in use: the ones set with setFontFiles, else defaultFontFiles().
    static std::vector<std::string> fontFiles();
    // Replaces the font list for drawers made afterwards (an empty list: the defaults again).
    static void setFontFiles(std::vector<std::string> files);
    // The Debian packages' fonts: DejaVu (Latin, Greek, Cyrillic, Arabic, Hebrew, symbols),
    // then the CJK fonts of the packages that have them, wherever installed.
    static std::vector<std::string> defaultFontFiles();

    // Loads the fonts of fontFiles() that exist; a file that cannot be loaded is skipped.
    LineDrawer();
    ~LineDrawer();

    LineDrawer(const LineDrawer&) = delete;
    LineDrawer& operator=(const LineDrawer&) = delete;

    // Whether any font was loaded.
    bool usable() const;
    // Draws `utf8` as one line; text wider than the raster is cut at its edge. With no font
    // every character is missing and the raster stays white.
    DrawnLine draw(const std::string& utf8, const DrawStyle& style);

private:
    struct Fonts;
    std::unique_ptr<Fonts> mFonts; // the loaded faces, in list order
};

} // namespace zelvo::PrinterManager::Printers::Text
