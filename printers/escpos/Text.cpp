// EscPos::Driver: text that the configured code table cannot print whole: other tables'
// characters between table commands, and lines drawn when no table has a character.
#include "printers/escpos/Driver.h"

#include <unicode/unistr.h>

#include "String.h"
#include "printers/text/LineDrawer.h"

namespace zelvo::PrinterManager::Printers::Protocol::EscPos {

namespace {

constexpr unsigned char Esc = 0x1B;
constexpr unsigned char Lf = 0x0A;

// These are the heights behind calculateCharHeight. A size-0 font A line is exactly one 24-row
// image band high.
constexpr unsigned long FontACellHeight = 24; // dots
constexpr unsigned long FontBCellHeight = 17;

// The characters of `text` from `first`, `count` of them, as UTF-8.
std::string slice(const std::u32string& text, size_t first, size_t count) {
    std::string utf8;
    // The loop also stops at the end of the text, so a piece reaching past it yields only the
    // characters that exist.
    for (size_t i = first; i < first + count && i < text.size(); ++i)
        icu::UnicodeString(static_cast<UChar32>(text[i])).toUTF8String(utf8);
    return utf8;
}

std::u32string codePoints(const std::string& utf8) {
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(utf8);
    std::u32string points;
    points.reserve(static_cast<size_t>(text.length()));
    // moveIndex32 steps over a surrogate pair as one unit, so each entry is a whole code point,
    // not a UTF-16 unit.
    for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1))
        points.push_back(static_cast<char32_t>(text.char32At(i)));
    return points;
}

// Appends each character of `more` that `list` lacks, keeping the order of first appearance.
void addOnce(std::u32string& list, const std::u32string& more) {
    for (const char32_t character : more)
        if (list.find(character) == std::u32string::npos)
            list.push_back(character);
}

} // namespace

void Driver::selectCodeTable(unsigned char table) {
    write(Esc);
    write('t');
    write(table);
}

void Driver::printTextImage(const std::vector<unsigned char>& bits, unsigned long width,
                            unsigned long height) {
    printImgBuffer(bits, width, height);
}

unsigned long Driver::calculateCharHeight() const {
    const unsigned long cell =
        mStyle.getType() == Types::Style::FontB ? FontBCellHeight : FontACellHeight;
    // Size 0 is the normal height: font A at size 2 gives 24 x 3 = 72 dots.
    return cell * (mStyle.getSize() + 1);
}

// The line breaks where printString would break it; a piece that shapes wider than the paper
// (wide CJK glyphs) is halved until it fits. Upside down, the pieces go out last first, as text
// lines do.
void Driver::printFallbackLine(const std::string& utf8, const Text::EncodedLine& line,
                               const Text::Settings& settings) {
    std::string details;
    const auto add = [&details](const char* what, const std::u32string& characters) {
        if (characters.empty())
            return;
        if (!details.empty())
            details += "; ";
        details += what + Text::describe(characters);
    };

    // What only a drawing prints right: characters no table has, and right-to-left ones.
    std::u32string toDraw = line.missing;
    addOnce(toDraw, line.rightToLeft);
    // With any other fallback, the line goes out as bytes below even when it holds missing or
    // right-to-left characters.
    if (!toDraw.empty() && settings.fallback() == Text::Fallback::Raster) {
        if (!mDrawer)
            mDrawer = std::make_unique<Text::LineDrawer>();
        // The drawing is as wide as both the text width and the band limit allow, rounded down to
        // whole bytes: 576 and 512 give 512, and 570 gives 568.
        Text::DrawStyle style{std::min(mMaxDots, imageBandLimit()) / 8 * 8, calculateCharHeight()};
        style.align = mStyle.getAlign() == Types::Style::Center  ? Text::DrawStyle::Center
                      : mStyle.getAlign() == Types::Style::Right ? Text::DrawStyle::Right
                                                                 : Text::DrawStyle::Left;
        style.bold = mStyle.getBold();

        const std::u32string text = codePoints(utf8);
        std::vector<Text::DrawnLine> pieces;
        std::u32string notDrawn;
        // A piece whose drawn text is wider than the paper is split in half and each half is drawn
        // again. A single character is kept even when too wide, since it cannot be split.
        const auto drawPiece = [&](auto& self, size_t first, size_t count) -> void {
            Text::DrawnLine drawn = mDrawer->draw(slice(text, first, count), style);
            if (drawn.textWidth > style.width && count > 1) {
                self(self, first, count / 2);
                self(self, first + count / 2, count - count / 2);
                return;
            }
            addOnce(notDrawn, drawn.missing);
            pieces.push_back(std::move(drawn));
        };
        // The pieces start from printString's breaks, counted in code points.
        for (const auto& [first, count] : layout(text.size()))
            drawPiece(drawPiece, first, count);

        std::u32string drawnCharacters;
        // A character the drawer could not render is reported as "?" rather than as drawn.
        for (const char32_t character : toDraw)
            if (notDrawn.find(character) == std::u32string::npos)
                drawnCharacters.push_back(character);
        add("drawn: ", drawnCharacters);
        add("printed as \"?\": ", notDrawn);
        log(Log::Info, "Text fallback in \"%s\": %s", utf8.c_str(), details.c_str());
        mTextWarning.emit("\"" + utf8 + "\": " + details);

        // Every piece is drawn before any is sent, so an exception from the drawer leaves nothing
        // of the line printed.
        inPrintOrder(pieces.size(), [&](size_t i) {
            printTextImage(pieces[i].bits, pieces[i].width, pieces[i].height);
        });
        return;
    }

    add("from other code tables: ", line.switched);
    add("printed as \"?\": ", line.missing);
    log(Log::Info, "Text fallback in \"%s\": %s", utf8.c_str(), details.c_str());
    mTextWarning.emit("\"" + utf8 + "\": " + details);

    const std::vector<Text::Cell>& cells = line.cells;
    const auto send = [&](const std::pair<size_t, size_t>& piece) {
        // Each piece starts on the configured table and switches back before its LF, so every line
        // leaves the printer on the configured table.
        int current = Text::Cell::Configured;
        for (size_t i = piece.first; i < piece.first + piece.second; ++i) {
            const Text::Cell& cell = cells[i];
            // A table command is appended only where the table changes: cells A, A, B, B, A give
            // one switch to B and one back.
            if (cell.table != current) {
                current = cell.table;
                selectCodeTable(current == Text::Cell::Configured
                                    ? settings.table
                                    : static_cast<unsigned char>(current));
            }
            write(cell.byte);
        }
        if (current != Text::Cell::Configured)
            selectCodeTable(settings.table);
        write(Lf);
        // Each line is transmitted on its own, as printString's lines are.
        transmit();
    };
    // The layout counts cells, so a character from another table takes one cell, and table
    // commands take no width.
    const auto lines = layout(cells.size());
    inPrintOrder(lines.size(), [&](size_t i) { send(lines[i]); });
}

std::optional<std::string> Driver::plainBytes(const std::string& utf8,
                                              const Text::Settings& settings) {
    // settings.tables is dereferenced, so Settings must carry a table set.
    Text::EncodedLine line = Text::encode(utf8, settings.ccsid, *settings.tables);
    if (line.plain())
        return std::move(line.bytes);
    // The line is printed here, so a nullopt tells the caller the line is already done and must
    // not be printed again.
    printFallbackLine(utf8, line, settings);
    return std::nullopt;
}

} // namespace zelvo::PrinterManager::Printers::Protocol::EscPos
