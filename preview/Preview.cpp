// preview::Preview: laying printed items out on a ticket.
#include "preview/Preview.h"

#include <unicode/ucnv.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "preview/Barcode.h"

namespace preview {

namespace {

// Drawn for a byte that no converter maps.
constexpr char32_t Replacement = U'?';
// Used when the model has no code-table map and when opening a converter fails.
constexpr unsigned long FallbackCcsid = 437;
constexpr int HriGap = 4; // dots between the bars and their text

// UTF-8 to code points; a malformed byte stands for itself.
std::u32string utf8ToCodePoints(const std::string& text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        // A lead byte whose sequence would run past the end is emitted as itself.
        if (extra && i + extra >= text.size()) // truncated sequence
            extra = 0;
        char32_t cp = extra ? c & (0x3F >> extra) : c;
        for (int k = 1; k <= extra; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back(cp);
        i += 1 + extra;
    }
    return out;
}

} // namespace

// Glyphs loads the default fonts here and throws if the regular one is missing. The line spacing
// starts at the model's default, as after ESC @.
Preview::Preview(const PaperModel& model)
    : mModel(model), mGlyphs(std::make_unique<Glyphs>()), mLineSpacing(model.lineSpacing) {}

const char* const TicketTooLong = "The ticket is longer than 5 m of paper";

// Skips empty tickets and inserts a gap only between two tickets. The gap takes out's width, so
// every ticket must share it: tickets 100 and 50 dots tall with gap 24 give 174.
Bitmap stacked(const std::vector<Bitmap>& tickets, int gap) {
    Bitmap out;
    for (const Bitmap& ticket : tickets) {
        if (ticket.empty())
            continue;
        if (!out.empty())
            out.appendBelow(Bitmap(out.width(), gap));
        out.appendBelow(ticket);
    }
    return out;
}

// Null entries are cached failures to open a converter, so they have nothing to close.
Preview::~Preview() {
    for (auto& [ccsid, converter] : mConverters)
        if (converter)
            ucnv_close(static_cast<UConverter*>(converter));
}

std::vector<Bitmap> Preview::add(const std::vector<Printed>& items) {
    std::vector<Bitmap> tickets;
    for (const auto& item : items)
        if (add(item))
            tickets.push_back(takeTicket());
    return tickets;
}

// Leaves mDone empty, so a second call returns an empty bitmap.
Bitmap Preview::takeTicket() {
    return std::exchange(mDone, Bitmap());
}

// Emptying mTicket makes the next appendStrip start a fresh paper-width ticket.
Bitmap Preview::finish() {
    mPrinted = false;
    return std::exchange(mTicket, Bitmap());
}

bool Preview::add(const Printed& item) {
    using Kind = Printed::Kind;
    switch (item.kind) {
    case Kind::Text:
        appendStrip(text(item), item.style.upsideDown);
        return false;
    case Kind::Raster:
        appendStrip(raster(item), item.style.upsideDown);
        return false;
    case Kind::Barcode:
        appendStrip(barcode(item), item.style.upsideDown);
        return false;
    case Kind::Feed:
        if (item.lines > 0)
            appendStrip(Bitmap(areaWidth(), static_cast<int>(item.lines) * mLineSpacing), false);
        return false;
    case Kind::Cut:
        if (!mPrinted)
            return false;
        // A completed ticket that was not taken with takeTicket() is overwritten here.
        mDone = finish();
        return true;
    case Kind::Command:
        if (item.name == "ESC @") {
            mLeftMargin = 0;
            mArea = -1;
            mLineSpacing = mModel.lineSpacing;
        } else if (item.name == "GS L") {
            // Clamped to the paper so areaWidth's remainder never goes negative.
            mLeftMargin = std::min(static_cast<int>(item.value), mModel.paperDots);
        } else if (item.name == "GS W") {
            mArea = static_cast<int>(item.value);
        } else if (item.name == "ESC 3") {
            mLineSpacing = static_cast<int>(item.value);
        } else if (item.name == "ESC 2") {
            mLineSpacing = mModel.lineSpacing;
        }
        return false;
    default:
        return false;
    }
}

// With no GS W the area is everything right of the margin. For TL60 (448 dots), GS L 18 and GS W
// 412 give min(412, 430) = 412.
int Preview::areaWidth() const {
    const int rest = mModel.paperDots - mLeftMargin;
    return std::max(0, mArea < 0 ? rest : std::min(mArea, rest));
}

int Preview::alignedX(TextStyle::Align align, int contentWidth, int area) const {
    switch (align) {
    case TextStyle::Align::Center:
        // Content wider than the area starts at 0 and is clipped on the right. Centring 120 dots
        // in 412 gives 146.
        return std::max(0, (area - contentWidth) / 2);
    case TextStyle::Align::Right:
        return std::max(0, area - contentWidth);
    default:
        return 0;
    }
}

// The printer turns a line within its printing area; the margins stay where they are.
void Preview::appendStrip(const Bitmap& area, bool upsideDown) {
    // Zero-height strips, such as a barcode that could not be encoded, add nothing and do not
    // count as printed.
    if (area.height() == 0)
        return;
    // The limit is checked before appending. finish() drops the partial ticket and clears mPrinted
    // before the throw.
    if (mMaxHeight > 0 && mTicket.height() + area.height() > mMaxHeight) {
        finish();
        throw std::length_error(TicketTooLong);
    }
    // Only the area bitmap is rotated, and it is then placed at the left margin, so the margins
    // keep their side.
    Bitmap strip(mModel.paperDots, area.height());
    strip.draw(upsideDown ? area.rotated180() : area, mLeftMargin, 0);
    // The first strip of a ticket sets its width to the paper's, which appendBelow then requires
    // of every strip.
    if (mTicket.empty())
        mTicket = Bitmap(mModel.paperDots, 0);
    mTicket.appendBelow(strip);
    mPrinted = true;
}

char32_t Preview::toUnicode(unsigned char byte, int codeTable) {
    if (byte < 0x20)
        return U' '; // HT and other control bytes print as blanks
    const unsigned long ccsid =
        mModel.codeTables ? mModel.codeTables->ccsid(static_cast<unsigned char>(codeTable))
                          : FallbackCcsid;
    // Each CCSID gets one cached converter. A CCSID that fails is cached as null and is not
    // retried.
    auto it = mConverters.find(ccsid);
    if (it == mConverters.end()) {
        UErrorCode error = U_ZERO_ERROR;
        UConverter* converter =
            ucnv_openCCSID(static_cast<int32_t>(zelvo::PrinterManager::Printers::euroCcsid(ccsid)),
                           UCNV_IBM, &error);
        if (U_FAILURE(error)) {
            error = U_ZERO_ERROR;
            converter = ucnv_openCCSID(FallbackCcsid, UCNV_IBM, &error);
            if (U_FAILURE(error))
                converter = nullptr;
        }
        it = mConverters.emplace(ccsid, converter).first;
    }
    // With no converter at all, ASCII bytes pass through unchanged and everything else becomes
    // '?'.
    if (!it->second)
        return byte < 0x80 ? byte : Replacement;
    UConverter* converter = static_cast<UConverter*>(it->second);
    // Clears state left over from the previous byte, since each call converts one byte on its own.
    ucnv_reset(converter);
    UChar units[4];
    UErrorCode error = U_ZERO_ERROR;
    const char source = static_cast<char>(byte);
    const int32_t n = ucnv_toUChars(converter, units, 4, &source, 1, &error);
    if (U_FAILURE(error) || n < 1)
        return Replacement;
    char32_t cp = units[0];
    // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (n >= 2 && cp >= 0xD800 && cp < 0xDC00)
        cp = 0x10000 + ((cp - 0xD800) << 10) + (units[1] - 0xDC00);
    // U+FFFD and 0x1A are the converters' substitution characters, so they become '?'.
    return cp == 0xFFFD || cp == 0x1A ? Replacement : cp;
}

Bitmap Preview::text(const Printed& item) {
    const TextStyle& style = item.style;
    const bool fontB = style.font == 1;
    const int cellW = fontB ? mModel.fontBWidth : mModel.fontAWidth;
    const int cellH = fontB ? mModel.fontBHeight : mModel.fontAHeight;
    const int magW = std::clamp(style.width, 1, 8);
    const int magH = std::clamp(style.height, 1, 8);
    // Spacing is magnified along with the cell: font A (12), spacing 2 and width 2 give (12 + 2) *
    // 2 = 28 dots per character.
    const int advance = (cellW + style.spacing) * magW;
    const int lineHeight = cellH * magH;
    const int area = areaWidth();
    // The line is at least the line spacing tall, with glyphs at its top. A 24-dot font under
    // 30-dot spacing makes a 30-dot line.
    Bitmap line(area, std::max(lineHeight, mLineSpacing));
    const int count = static_cast<int>(item.bytes.size());
    // Alignment uses every byte's advance, even for bytes that are later dropped at the area's
    // edge.
    int x = alignedX(style.align, count * advance, area);
    for (std::size_t i = 0; i < item.bytes.size() && x < area; ++i) {
        // A per-byte table, set by ESC t inside the line, overrides the style's table.
        const int table = i < item.tables.size() ? item.tables[i] : style.codeTable;
        const Bitmap& glyph =
            mGlyphs->cell(toUnicode(item.bytes[i], table), cellW, cellH, style.bold);
        line.draw(magW == 1 && magH == 1 ? glyph : glyph.scaled(magW, magH), x, 0);
        // The underline fills magH rows at the bottom of the characters, not of the line, and
        // covers the spacing too.
        if (style.underline)
            for (int t = 0; t < magH; ++t)
                for (int u = 0; u < advance; ++u)
                    line.set(x + u, lineHeight - 1 - t);
        x += advance;
    }
    return line;
}

Bitmap Preview::raster(const Printed& item) const {
    const int width = static_cast<int>(item.width);
    const int height = static_cast<int>(item.height);
    // Rows are padded to whole bytes, most significant bit first: a width of 10 takes 2 bytes per
    // row. Bytes beyond item.bits read as paper.
    const std::size_t rowBytes = (item.width + 7) / 8;
    Bitmap image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * rowBytes + x / 8;
            if (at < item.bits.size() && (item.bits[at] & (0x80 >> (x % 8))))
                image.set(x, y);
        }
    // Single density (ESC * 0 / 32) and GS v 0's double modes magnify each dot.
    int sx = 1, sy = 1;
    if (item.name == "ESC *") {
        sx = item.rasterMode == 0 || item.rasterMode == 32 ? 2 : 1;
    } else {
        // The GS v 0 mode may come as a digit character or a number: '3' and 3 both set bits 1 and
        // 2, which double both ways.
        const int m = item.rasterMode >= '0' ? item.rasterMode - '0' : item.rasterMode;
        sx = (m & 1) ? 2 : 1;
        sy = (m & 2) ? 2 : 1;
    }
    if (sx != 1 || sy != 1)
        image = image.scaled(sx, sy);
    const int area = areaWidth();
    Bitmap strip(area, image.height());
    strip.draw(image, alignedX(item.style.align, image.width(), area), 0);
    return strip;
}

Bitmap Preview::hriLine(const std::string& text, int font, int width) {
    // Accepts font 1 either as a number or as the character '1'.
    const bool fontB = font == 1 || font == '1';
    const int cellW = fontB ? mModel.fontBWidth : mModel.fontAWidth;
    const int cellH = fontB ? mModel.fontBHeight : mModel.fontAHeight;
    const std::u32string codePoints = utf8ToCodePoints(text);
    Bitmap line(width, cellH);
    // Centred over the bars. Text wider than the bars starts at a negative x and is clipped. The
    // code points come from UTF-8, not from the code tables.
    int x = (width - static_cast<int>(codePoints.size()) * cellW) / 2;
    for (char32_t cp : codePoints) {
        line.draw(mGlyphs->cell(cp, cellW, cellH, false), x, 0);
        x += cellW;
    }
    return line;
}

Bitmap Preview::barcode(const Printed& item) {
    const int area = areaWidth();
    BarcodeModules code;
    try {
        code = encodeBarcode(item.barcodeType, item.bytes);
    } catch (const std::runtime_error&) {
        // A zero-height strip makes appendStrip add nothing.
        return Bitmap(area, 0); // a printer prints nothing for a barcode it cannot encode
    }
    const int module = std::clamp(item.barcodeModule, 1, 6);
    const int height = std::max(item.barcodeHeight, 1);
    // The width comes from the first row, so every row is expected to be that long.
    const int modules = code.rows.empty() ? 0 : static_cast<int>(code.rows.front().size());
    const int rows = static_cast<int>(code.rows.size());
    Bitmap bars(modules * module, height);
    for (int y = 0; y < height; ++y) {
        // Spreads the code rows over the bar height. A one-row linear code always uses row 0; a
        // 4-row code drawn 80 dots tall gives each row 20 dots.
        const auto& row =
            code.rows[static_cast<std::size_t>(std::min(y * rows / height, rows - 1))];
        for (int m = 0; m < modules; ++m)
            if (row[static_cast<std::size_t>(m)])
                for (int k = 0; k < module; ++k)
                    bars.set(m * module + k, y);
    }
    // Read as a digit character or a number: bit 1 puts the text above the bars, bit 2 below, and
    // 3 puts it on both sides.
    const int hri = item.hri >= '0' ? item.hri - '0' : item.hri;
    const int x = alignedX(item.style.align, bars.width(), area);
    const Bitmap label = hriLine(code.text, item.hriFont, bars.width());
    // One strip of the area: the text (if above), the bars, the text (if below).
    Bitmap strip(area, 0);
    // Each part becomes a full area-wide row, so its width matches the strip (area wide, height 0)
    // that it is appended to.
    auto place = [&](const Bitmap& part, int gapAbove, int gapBelow) {
        Bitmap row(area, gapAbove + part.height() + gapBelow);
        row.draw(part, x, gapAbove);
        strip.appendBelow(row);
    };
    if (hri & 1)
        place(label, 0, HriGap);
    place(bars, 0, 0);
    if (hri & 2)
        place(label, HriGap, 0);
    return strip;
}

} // namespace preview
