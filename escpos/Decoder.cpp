// escpos::Decoder: command table and incremental decoding.
#include "escpos/Decoder.h"

#include <algorithm>
#include <cstdio>

namespace escpos {

namespace {

// The bytes the decoder tells apart: line and page ends, ignored or stray controls, and the four
// prefixes that start multi-byte commands.
constexpr unsigned char NUL = 0x00, HT = 0x09, LF = 0x0a, FF = 0x0c, CR = 0x0d, DLE = 0x10,
                        CAN = 0x18, ESC = 0x1b, FS = 0x1c, GS = 0x1d;

// A little-endian 16-bit argument: bytes 0x80 0x01 give 128 + 256 = 384.
unsigned long word(const unsigned char* p) {
    return p[0] + 256ul * p[1];
}

// A graphic ASCII byte is shown as itself and any other as two hex digits: ("ESC", 'a') gives "ESC
// a", and ("GS", 0xE0) gives "GS E0".
std::string printableName(const char* prefix, unsigned char c) {
    char buf[16];
    if (c > 0x20 && c < 0x7f)
        std::snprintf(buf, sizeof buf, "%s %c", prefix, c);
    else
        std::snprintf(buf, sizeof buf, "%s %02X", prefix, c);
    return buf;
}

} // namespace

// The extension is moved out before *this is replaced, and the limits are copied, so both survive.
// Pending bytes, the skip count, the line, the style and the barcode settings return to a new
// Decoder's state.
void Decoder::reset() {
    Extension extension = std::move(mExtension);
    const Limits limits = mLimits;
    *this = Decoder(std::move(extension));
    mLimits = limits;
}

// A negative value means the item has none: hasValue false, value 0.
Printed Decoder::commandItem(std::string name, const unsigned char* data, std::size_t size,
                             long value) {
    Printed item;
    item.kind = Printed::Kind::Command;
    item.name = std::move(name);
    item.raw.assign(data, data + size);
    item.hasValue = value >= 0;
    item.value = value >= 0 ? static_cast<unsigned long>(value) : 0;
    return item;
}

// Bytes still owed to a refused command are dropped first, across calls. A refused 1000-byte
// command with 300 bytes seen leaves mSkip at 700, so the next 500-byte feed is discarded whole.
// The rest joins mPending and is decoded until decodeAt asks for more. Only the decoded prefix is
// erased, so an incomplete command waits for the next feed.
std::vector<Printed> Decoder::feed(const unsigned char* data, std::size_t size) {
    std::vector<Printed> out;
    if (mSkip > 0) {
        const std::size_t skipped = std::min(mSkip, size);
        mSkip -= skipped;
        data += skipped;
        size -= skipped;
    }
    mPending.insert(mPending.end(), data, data + size);
    std::size_t pos = 0;
    while (pos < mPending.size()) {
        std::size_t used = decodeAt(pos, out);
        if (used == 0)
            break;
        pos += used;
    }
    mPending.erase(mPending.begin(), mPending.begin() + static_cast<std::ptrdiff_t>(pos));
    return out;
}

// Emits the unfinished line as text without a line feed; bytes of an incomplete command stay
// pending.
std::vector<Printed> Decoder::flush() {
    std::vector<Printed> out;
    if (!mLine.empty())
        flushLine(out, false);
    return out;
}

// raw gets the LF only when a line feed ended the line. An empty line (a lone LF) still yields a
// Text item, carrying the current style since it has no first character's style.
void Decoder::flushLine(std::vector<Printed>& out, bool lineFeed) {
    Printed item;
    item.kind = Printed::Kind::Text;
    item.name = "TEXT";
    item.bytes = mLine;
    item.tables = mLineTables;
    item.raw = mLine;
    if (lineFeed)
        item.raw.push_back(LF);
    item.style = mLine.empty() ? mStyle : mLineStyle;
    item.lineFeed = lineFeed;
    out.push_back(std::move(item));
    mLine.clear();
    mLineTables.clear();
}

// Decodes one item at pos and returns the number of bytes it used. A return of 0 means the command
// is incomplete and feed waits for more bytes.
std::size_t Decoder::decodeAt(std::size_t pos, std::vector<Printed>& out) {
    const unsigned char* p = mPending.data() + pos;
    const std::size_t avail = mPending.size() - pos;
    const unsigned char c = p[0];

    // After a two-byte unknown sequence, when the limits ask for it, every byte up to and
    // including the next LF is dropped.
    if (mDropLine) {
        // The line feed still ends what the line had before the unknown sequence.
        mDropLine = c != LF;
        if (!mDropLine && !mLine.empty())
            flushLine(out, true);
        return 1;
    }

    // Drops a single NUL right after a function-B barcode (GS k with m of 65 or more); any other
    // byte is decoded as usual.
    if (mSwallowNul) {
        mSwallowNul = false;
        if (c == NUL)
            return 1;
    }

    // A model's extension sees each position first. NeedMore waits for bytes, 0 hands the bytes to
    // the standard table below, and any other count is taken as its items. The current style is
    // stamped on those items.
    if (mExtension) {
        const std::size_t first = out.size();
        const std::size_t used = mExtension(p, avail, out);
        if (used == NeedMore)
            return 0;
        if (used > 0) {
            // The table change is applied before the stamp, so that item and those after it carry
            // the new code table.
            for (std::size_t i = first; i < out.size(); ++i) {
                // A model's own code table command, reported as a Style item "ESC t".
                if (out[i].kind == Printed::Kind::Style && out[i].name == "ESC t")
                    mStyle.codeTable = static_cast<int>(out[i].value);
                out[i].style = mStyle;
            }
            return used;
        }
    }

    // Builds an item from the first `len` bytes.
    auto make = [&](Printed::Kind kind, std::string name, std::size_t len, long value = -1) {
        Printed item;
        item.kind = kind;
        item.name = std::move(name);
        item.raw.assign(p, p + len);
        item.style = mStyle;
        item.hasValue = value >= 0;
        item.value = value >= 0 ? static_cast<unsigned long>(value) : 0;
        return item;
    };
    // Flushes a pending line (printing commands print the line buffer first).
    auto printing = [&]() {
        if (!mLine.empty())
            flushLine(out, false);
    };
    auto command = [&](std::string name, std::size_t len, long value = -1) {
        out.push_back(make(Printed::Kind::Command, std::move(name), len, value));
        return len;
    };
    auto style = [&](std::string name, std::size_t len, long value) {
        out.push_back(make(Printed::Kind::Style, std::move(name), len, value));
        return len;
    };
    // A lone control byte is named "?". A prefix with an unknown second byte is named from both,
    // e.g. "ESC q". Only these two-byte forms can start dropping the line.
    auto unknown = [&](std::size_t len) {
        mDropLine = len > 1 && mLimits.unknownDropsLine;
        out.push_back(make(Printed::Kind::Unknown,
                           len == 1 ? "?"
                                    : printableName(c == ESC  ? "ESC"
                                                    : c == GS ? "GS"
                                                    : c == FS ? "FS"
                                                              : "DLE",
                                                    p[1]),
                           len));
        return len;
    };
    // Prints the pending line first. raw keeps at most the first 8 bytes and value holds the
    // declared length. It returns every available byte, and mSkip counts the bytes not yet seen,
    // which feed drops as they arrive.
    auto refuse = [&](std::string name, std::size_t len) {
        printing();
        const std::size_t have = std::min(len, avail);
        Printed item =
            make(Printed::Kind::Refused, std::move(name), std::min<std::size_t>(have, 8));
        item.hasValue = true;
        item.value = len;
        out.push_back(std::move(item));
        mSkip = len - have;
        return have;
    };
    // Prints the pending line first; `full` tells a full cut from a partial one.
    auto cut = [&](std::string name, std::size_t len, bool full, long value = -1) {
        printing();
        Printed item = make(Printed::Kind::Cut, std::move(name), len, value);
        item.full = full;
        out.push_back(std::move(item));
        return len;
    };

    switch (c) {
    // An LF ends the line even when it is empty, so two LFs give a blank line.
    case LF:
        flushLine(out, true);
        return 1;
    case NUL:
        return 1;
    case CR:
        return command("CR", 1);
    case FF:
        printing();
        return command("FF", 1);
    case CAN:
        return command("CAN", 1);
    case HT:
        break; // text
    case ESC:
    case GS:
    case FS:
    case DLE:
        if (avail < 2)
            return 0;
        break;
    default:
        // Other bytes below 0x20 are unknown on their own. HT and every byte from 0x20 up, DEL and
        // high bytes included, are text.
        if (c < 0x20)
            return unknown(1);
        break;
    }

    // A line's style is taken at its first byte, and each byte records the code table in force, so
    // an ESC t mid-line changes only the later bytes. With maxLine 48, the 48th byte flushes the
    // line without a line feed; 0 means no limit.
    if (c != ESC && c != GS && c != FS && c != DLE) {
        if (mLine.empty())
            mLineStyle = mStyle;
        mLine.push_back(c);
        mLineTables.push_back(mStyle.codeTable);
        if (mLimits.maxLine != 0 && mLine.size() >= mLimits.maxLine)
            flushLine(out, false);
        return 1;
    }

    const unsigned char k = p[1];
// Needs `len` bytes before going on.
#define NEED(len)                                                                                  \
    do {                                                                                           \
        if (avail < static_cast<std::size_t>(len))                                                 \
            return 0;                                                                              \
    } while (0)
// A command of `len` bytes in all, named `name`: refused past the limit (its bytes are skipped).
#define DECLARED(name, len)                                                                        \
    do {                                                                                           \
        if (mLimits.maxCommand != 0 && (len) > mLimits.maxCommand)                                 \
            return refuse(name, len);                                                              \
    } while (0)

    if (c == ESC) {
        switch (k) {
        // Flushes the line, then resets the text style, the HRI position and font, and the barcode
        // height and module to 162 and 3.
        case '@':
            printing();
            mStyle = TextStyle();
            mHri = 0;
            mHriFont = 0;
            mBarcodeHeight = 162;
            mBarcodeModule = 3;
            return command("ESC @", 2);
        case 'd': {
            NEED(3);
            printing();
            Printed item = make(Printed::Kind::Feed, "ESC d", 3, p[2]);
            item.lines = p[2];
            out.push_back(std::move(item));
            return 3;
        }
        case 'J':
        case 'K':
        case 'e':
            NEED(3);
            printing();
            return command(printableName("ESC", k), 3, p[2]);
        case 'a': {
            NEED(3);
            // Takes binary and ASCII digits alike: 1 or '1' centers, 2 or '2' aligns right, and
            // any other value aligns left.
            unsigned n = p[2] >= '0' ? p[2] - '0' : p[2];
            mStyle.align = n == 1   ? TextStyle::Align::Center
                           : n == 2 ? TextStyle::Align::Right
                                    : TextStyle::Align::Left;
            return style("ESC a", 3, p[2]);
        }
        case 'E':
        case 'G':
            NEED(3);
            mStyle.bold = p[2] & 1;
            return style(printableName("ESC", k), 3, p[2]);
        case '-':
            NEED(3);
            mStyle.underline = (p[2] & 3) != 0;
            return style("ESC -", 3, p[2]);
        case 'M':
            NEED(3);
            mStyle.font = p[2] & 0x0f;
            return style("ESC M", 3, p[2]);
        case '!':
            NEED(3);
            // Bit fields: 0x01 font, 0x08 bold, 0x10 double height, 0x20 double width, 0x80
            // underline. 0x38 gives font 0, bold, 2 x 2.
            mStyle.font = p[2] & 1;
            mStyle.bold = p[2] & 0x08;
            mStyle.height = (p[2] & 0x10) ? 2 : 1;
            mStyle.width = (p[2] & 0x20) ? 2 : 1;
            mStyle.underline = p[2] & 0x80;
            return style("ESC !", 3, p[2]);
        case ' ':
            NEED(3);
            mStyle.spacing = p[2];
            return style("ESC SP", 3, p[2]);
        case '{':
            NEED(3);
            mStyle.upsideDown = p[2] & 1;
            return style("ESC {", 3, p[2]);
        case 't':
            NEED(3);
            mStyle.codeTable = p[2];
            return style("ESC t", 3, p[2]);
        case '2':
        case 'L':
        case 'S':
            return command(printableName("ESC", k), 2);
        case FF:
            printing();
            return command("ESC FF", 2);
        case '3':
        case 'x':
        case 'R':
        case 'V':
        case '=':
        case 'U':
        case '%':
        case '?':
        case 'r':
        case 'T':
        case 'B':
        case 'C':
        case 'n':
        case 'u':
        case 'v':
            NEED(3);
            return command(printableName("ESC", k), 3, p[2]);
        case '$':
        case '\\':
            NEED(4);
            return command(printableName("ESC", k), 4, word(p + 2));
        case 'c':
        case 'p':
            NEED(k == 'c' ? 4 : 5);
            return command(printableName("ESC", k), k == 'c' ? 4 : 5, p[2]);
        case 'W':
            NEED(10);
            return command("ESC W", 10);
        // Scans from byte 2 for the NUL, or stops after 32 positions. "ESC D 8 16 NUL" is 5 bytes,
        // and without a NUL the item covers 35 bytes. It waits while neither end is in the
        // available bytes.
        case 'D': {
            // Tab positions: up to 32 bytes, NUL-terminated.
            for (std::size_t i = 2; i < avail; ++i)
                if (p[i] == NUL || i == 2 + 32)
                    return command("ESC D", i + 1);
            return 0;
        }
        case 'i':
            return cut("ESC i", 2, true);
        case 'm':
            return cut("ESC m", 2, false);
        // Modes 0 and 1 are 8 dots high, 32 and 33 are 24. Data comes column by column, perColumn
        // bytes each, top dot in the high bit.
        case '*': {
            NEED(5);
            const unsigned m = p[2];
            const unsigned long width = word(p + 3);
            std::size_t rows;
            if (m == 0 || m == 1)
                rows = 8;
            else if (m == 32 || m == 33)
                rows = 24;
            else
                return unknown(2);
            const std::size_t perColumn = rows / 8;
            const std::size_t len = 5 + width * perColumn;
            // Refused before NEED, so an oversized command is skipped without buffering all its
            // bytes.
            DECLARED("ESC *", len);
            NEED(len);
            printing();
            Printed item = make(Printed::Kind::Raster, "ESC *", len, m);
            item.rasterMode = static_cast<int>(m);
            item.width = width;
            item.height = rows;
            const std::size_t rowBytes = (width + 7) / 8;
            item.bits.assign(rowBytes * rows, 0);
            // Transposes the columns into rows of rowBytes bytes, leftmost dot in the high bit.
            // Mode 33 with width 100 gives len 5 + 300 = 305, rowBytes 13 and 13 x 24 = 312 bytes
            // of bits.
            for (std::size_t x = 0; x < width; ++x)
                for (std::size_t y = 0; y < rows; ++y)
                    if (p[5 + x * perColumn + y / 8] & (0x80 >> (y % 8)))
                        item.bits[y * rowBytes + x / 8] |=
                            static_cast<unsigned char>(0x80 >> (x % 8));
            out.push_back(std::move(item));
            return len;
        }
        default:
            return unknown(2);
        }
    }

    if (c == GS) {
        switch (k) {
        case '!':
            NEED(3);
            // Bits 4-6 are the width minus one and bits 0-2 the height minus one, so 0x11 doubles
            // both.
            mStyle.width = ((p[2] >> 4) & 7) + 1;
            mStyle.height = (p[2] & 7) + 1;
            return style("GS !", 3, p[2]);
        case 'L':
        case 'W':
        case 'P':
        case '$':
        case '\\':
            NEED(4);
            return command(printableName("GS", k), 4, word(p + 2));
        case 'H':
            NEED(3);
            // Takes the HRI position as a binary or an ASCII digit.
            mHri = p[2] >= '0' ? p[2] - '0' : p[2];
            return command("GS H", 3, p[2]);
        case 'f':
            NEED(3);
            mHriFont = p[2];
            return command("GS f", 3, p[2]);
        case 'h':
            NEED(3);
            mBarcodeHeight = p[2];
            return command("GS h", 3, p[2]);
        case 'w':
            NEED(3);
            mBarcodeModule = p[2];
            return command("GS w", 3, p[2]);
        case 'B':
        case 'b':
        case 'a':
        case 'r':
        case 'I':
        case 'T':
        case 'E':
        case '/':
        case 'Z':
            NEED(3);
            return command(printableName("GS", k), 3, p[2]);
        case 0xE0:
            NEED(3);
            return command("GS E0", 3, p[2]);
        case ':':
            return command("GS :", 2);
        case '^':
            NEED(5);
            return command("GS ^", 5, p[2]);
        case 'V': {
            NEED(3);
            const unsigned m = p[2];
            // m 0 or 48 is a full cut and 1 or 49 a partial one. Forms 65..104 carry one more
            // byte, and odd m is full: 65 cuts fully, 66 partially.
            if (m == 0 || m == 48)
                return cut("GS V", 3, true, m);
            if (m == 1 || m == 49)
                return cut("GS V", 3, false, m);
            if (m == 65 || m == 66 || m == 97 || m == 98 || m == 103 || m == 104) {
                NEED(4);
                return cut("GS V", 4, (m & 1) == 1, m);
            }
            return unknown(2);
        }
        case 'k': {
            NEED(3);
            const unsigned m = p[2];
            std::size_t dataStart, dataLen, len;
            // Function A (m 0..6) runs up to a NUL, which is consumed with it. Function B (m 65
            // and up) has its length byte at p[3], and m 7..64 is unknown.
            if (m <= 6) {
                std::size_t i = 3;
                while (i < avail && p[i] != NUL)
                    ++i;
                // No NUL yet. When maxCommand is set and at least min(258, maxCommand) bytes wait,
                // GS k is reported as an unknown two-byte sequence and decoding goes on after it.
                // Otherwise it waits.
                if (i >= avail) {
                    // Without its NUL within a byte argument's reach, it is no barcode.
                    if (mLimits.maxCommand != 0 &&
                        avail >= std::min<std::size_t>(3 + 255, mLimits.maxCommand))
                        return unknown(2);
                    return 0;
                }
                dataStart = 3;
                dataLen = i - 3;
                len = i + 1;
            } else if (m >= 65) {
                NEED(4);
                dataStart = 4;
                dataLen = p[3];
                len = 4 + dataLen;
                NEED(len);
            } else {
                return unknown(2);
            }
            printing();
            Printed item = make(Printed::Kind::Barcode, "GS k", len, m);
            item.barcodeType = static_cast<int>(m);
            item.bytes.assign(p + dataStart, p + dataStart + dataLen);
            item.hri = mHri;
            item.hriFont = mHriFont;
            item.barcodeHeight = mBarcodeHeight;
            item.barcodeModule = mBarcodeModule;
            out.push_back(std::move(item));
            mSwallowNul = m >= 65;
            return len;
        }
        case 'v': {
            NEED(3);
            if (p[2] != '0')
                return unknown(2);
            NEED(8);
            // xBytes bytes per row, mode at p[3]. With xBytes 48 and 100 rows the raster is 384
            // dots wide and the command 4808 bytes long.
            const unsigned long xBytes = word(p + 4), rows = word(p + 6);
            const std::size_t len = 8 + xBytes * rows;
            DECLARED("GS v 0", len);
            NEED(len);
            printing();
            Printed item = make(Printed::Kind::Raster, "GS v 0", len, p[3]);
            item.rasterMode = p[3];
            item.width = xBytes * 8;
            item.height = rows;
            item.bits.assign(p + 8, p + len);
            out.push_back(std::move(item));
            return len;
        }
        case '(': {
            NEED(5);
            // The 16-bit length at p[3..4] counts the bytes after the five-byte header; the name
            // comes from the function byte p[2], as in "GS ( k".
            const std::size_t len = 5 + word(p + 3);
            DECLARED(printableName("GS (", p[2]), len);
            NEED(len);
            return command(printableName("GS (", p[2]), len, p[2]);
        }
        case '8': {
            NEED(3);
            if (p[2] != 'L')
                return unknown(2);
            NEED(7);
            // A 32-bit little-endian length at p[3..6] counts the bytes after the seven-byte
            // header.
            const std::size_t len = 7 + (p[3] | (std::size_t(p[4]) << 8) |
                                         (std::size_t(p[5]) << 16) | (std::size_t(p[6]) << 24));
            DECLARED("GS 8 L", len);
            NEED(len);
            return command("GS 8 L", len);
        }
        case '*': {
            NEED(4);
            // x * y * 8 data bytes, with x at p[2] and y at p[3].
            const std::size_t len = 4 + std::size_t(p[2]) * p[3] * 8;
            DECLARED("GS *", len);
            NEED(len);
            return command("GS *", len);
        }
        default:
            return unknown(2);
        }
    }

    if (c == FS) {
        switch (k) {
        case '%':
            NEED(3);
            return command("FS %", 3, p[2]);
        case 0xEA:
            NEED(3);
            return command("FS EA", 3, p[2]);
        case '.':
        case '&':
            return command(printableName("FS", k), 2);
        case 'C':
        case '!':
        case '-':
        case 'W':
            NEED(3);
            return command(printableName("FS", k), 3, p[2]);
        case 'S':
        case 'p':
            NEED(4);
            return command(printableName("FS", k), 4, p[2]);
        default:
            return unknown(2);
        }
    }

    // DLE
    switch (k) {
    case 0x04: {
        NEED(3);
        // n of 7 or 8 takes one more byte.
        const std::size_t len = (p[2] == 7 || p[2] == 8) ? 4 : 3;
        NEED(len);
        return command("DLE EOT", len, p[2]);
    }
    case 0x05:
        NEED(3);
        return command("DLE ENQ", 3, p[2]);
    case 0x14:
        NEED(5);
        return command("DLE DC4", 5, p[2]);
    default:
        return unknown(2);
    }
#undef NEED
#undef DECLARED
}

} // namespace escpos
