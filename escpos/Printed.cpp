// escpos::Printed: summaries and helpers.
#include "escpos/Printed.h"

#include <cstdio>

namespace escpos {

namespace {

// Printable ASCII is kept as is, except the quote and backslash, which are escaped like every
// other byte as \xNN; so the bytes 41 22 0a give "A\x22\x0a", and the delimiters stay unambiguous.
std::string quoted(const Bytes& bytes) {
    std::string out = "\"";
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            // "\xNN" plus its terminating NUL needs 5 chars, so 8 is enough for any byte.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    return out + "\"";
}

} // namespace

std::string hex(const Bytes& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        // Two hex digits plus the NUL fill the 4 chars exactly.
        char buf[4];
        std::snprintf(buf, sizeof buf, "%02x", c);
        // A space goes before every pair but the first, so {1b, 40} gives "1b 40" and an empty
        // input gives "".
        if (!out.empty())
            out += ' ';
        out += buf;
    }
    return out;
}

// Only fields that differ from their defaults are written, in a fixed order; font 1 prints as
// "font=B" and other fonts as their number, and width 2 with height 1 gives "size=2x1".
std::string TextStyle::describe() const {
    std::string out;
    auto add = [&out](const std::string& s) {
        if (!out.empty())
            out += ' ';
        out += s;
    };
    if (align == Align::Center)
        add("align=center");
    else if (align == Align::Right)
        add("align=right");
    if (bold)
        add("bold");
    if (underline)
        add("underline");
    if (font != 0)
        add(font == 1 ? "font=B" : "font=" + std::to_string(font));
    if (width != 1 || height != 1)
        add("size=" + std::to_string(width) + "x" + std::to_string(height));
    if (upsideDown)
        add("upside-down");
    if (spacing != 0)
        add("spacing=" + std::to_string(spacing));
    if (codeTable != 0)
        add("table=" + std::to_string(codeTable));
    return out.empty() ? "plain" : out;
}

const char* kindName(Printed::Kind kind) {
    switch (kind) {
    case Printed::Kind::Text:
        return "Text";
    case Printed::Kind::Raster:
        return "Raster";
    case Printed::Kind::Barcode:
        return "Barcode";
    case Printed::Kind::Feed:
        return "Feed";
    case Printed::Kind::Cut:
        return "Cut";
    case Printed::Kind::Style:
        return "Style";
    case Printed::Kind::Command:
        return "Command";
    case Printed::Kind::Unknown:
        return "Unknown";
    case Printed::Kind::Refused:
        return "Refused";
    }
    // Reached only for a value outside the enumerators, as the switch returns on every named kind.
    return "?";
}

std::string Printed::describe() const {
    switch (kind) {
    case Kind::Text:
        return "TEXT " + quoted(bytes) + " [" + style.describe() + "]" +
               (lineFeed ? "" : " (no LF)");
    case Kind::Raster:
        return "RASTER " + std::to_string(width) + "x" + std::to_string(height) + " (" + name +
               " " + std::to_string(rasterMode) + ")";
    case Kind::Barcode:
        return "BARCODE m=" + std::to_string(barcodeType) + " hri=" + std::to_string(hri) + " " +
               quoted(bytes);
    case Kind::Feed:
        return "FEED " + std::to_string(lines);
    case Kind::Cut:
        return std::string("CUT ") + (full ? "full" : "partial") + " (" + name + ")";
    case Kind::Style:
        return "STYLE " + name + " " + std::to_string(value) + " [" + style.describe() + "]";
    case Kind::Command:
        // hasValue, not value itself, decides whether the number is printed, so an argument of 0
        // still shows as "0".
        return "COMMAND " + name + (hasValue ? " " + std::to_string(value) : "");
    case Kind::Unknown:
        return "UNKNOWN " + hex(raw);
    case Kind::Refused:
        return "REFUSED " + name + " " + std::to_string(value);
    }
    return "?";
}

// Copies the matching items, keeping their relative order.
std::vector<Printed> ofKind(const std::vector<Printed>& items, Printed::Kind kind) {
    std::vector<Printed> out;
    for (const auto& item : items)
        if (item.kind == kind)
            out.push_back(item);
    return out;
}

// Keeps Text items only, in order; their bytes are turned into strings as received, without
// decoding any code table.
std::vector<std::string> textLines(const std::vector<Printed>& items) {
    std::vector<std::string> out;
    for (const auto& item : items)
        if (item.kind == Printed::Kind::Text)
            out.push_back(item.text());
    return out;
}

} // namespace escpos
