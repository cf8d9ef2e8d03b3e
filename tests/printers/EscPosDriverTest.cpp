// Tests of the ESC/POS base driver: the bytes of every operation and where transmissions end.
#include "Expect.h"
#include "RecordingDriver.h"

#include <gtest/gtest.h>
#include <qrcodegen/qrcodegen.hpp>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using zelvo::PrinterManager::Types::Barcode;
using zelvo::PrinterManager::Types::QrCode;
using zelvo::PrinterManager::Types::Style;
using Bytes = RecordingDriver::Bytes;
using Transmissions = std::vector<Bytes>;

namespace {

// Copies the characters as raw bytes with no line feed added; expected lines append their own LF.
Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Concatenation for building expected streams; the left operand is taken by value, so the caller's
// vector is left unchanged.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ESC 3 24, the line spacing an image print sends first so 24-dot bands sit directly on each
// other; decodeImage requires it as the first transmission.
const Bytes LineSpacing24{0x1B, 0x33, 0x18};
// The closing transmission of an image print: ESC 2 back to the default line spacing, then ESC d
// 0, a feed of zero lines; decodeImage requires it last.
const Bytes ImageEnd{0x1B, 0x32, 0x1B, 0x64, 0x00};

// ---- Style ------------------------------------------------------------------------------------

TEST(EscPosStyle, UnchangedStyleSendsNothing) {
    // A Style equal to the driver's starting style produces neither a transmission nor bytes left
    // waiting in the buffer.
    RecordingDriver driver;
    driver.setStyle(Style());
    EXPECT_TRUE(driver.mTransmissions.empty());
    EXPECT_TRUE(driver.pending().empty());
}

// One attribute changed from the default Style, and the single command setStyle must send for that
// change alone.
struct StyleCase {
    const char* what;
    std::function<void(Style&)> change;
    Bytes expected;
};

TEST(EscPosStyle, EachAttributeAloneSendsOneCommand) {
    // Font and alignment values outside their enumerations fall back to byte 0x00. The size byte
    // repeats the size in both nibbles, so 7 gives 0x77. Reverse only counts as a change when
    // turned off, since the default Style prints upside down.
    const std::vector<StyleCase> cases = {
        {"font B", [](Style& s) { s.setType(Style::FontB); }, {0x1B, 0x4D, 0x01}},
        {"unknown font",
         [](Style& s) { s.setType(static_cast<Style::FontType>(5)); },
         {0x1B, 0x4D, 0x00}},
        {"space 3", [](Style& s) { s.setSpace(3); }, {0x1B, 0x20, 0x03}},
        {"space 255", [](Style& s) { s.setSpace(255); }, {0x1B, 0x20, 0xFF}},
        {"size 1", [](Style& s) { s.setSize(1); }, {0x1D, 0x21, 0x11}},
        {"size 7", [](Style& s) { s.setSize(7); }, {0x1D, 0x21, 0x77}},
        {"center", [](Style& s) { s.setAlign(Style::Center); }, {0x1B, 0x61, 0x01}},
        {"right", [](Style& s) { s.setAlign(Style::Right); }, {0x1B, 0x61, 0x02}},
        {"unknown align",
         [](Style& s) { s.setAlign(static_cast<Style::Align>(9)); },
         {0x1B, 0x61, 0x00}},
        {"bold", [](Style& s) { s.setBold(true); }, {0x1B, 0x45, 0x01}},
        {"underlined", [](Style& s) { s.setUnderlined(true); }, {0x1B, 0x2D, 0x01}},
        {"reverse off", [](Style& s) { s.setReverse(false); }, {0x1B, 0x7B, 0x00}},
    };
    for (const StyleCase& c : cases) {
        RecordingDriver driver;
        Style style;
        c.change(style);
        driver.setStyle(style);
        // Exactly one transmission per setStyle, and afterwards the driver's remembered style must
        // equal the requested one, since later differences are computed from it.
        EXPECT_EQ(driver.mTransmissions, Transmissions{c.expected}) << c.what;
        EXPECT_EQ(driver.getStyle().toJson(), style.toJson()) << c.what;
    }
}

// A value its command byte cannot hold would select something else once cut to 8 bits.
TEST(EscPosStyle, OutOfRangeValuesAreRefusedBeforeAnyByte) {
    struct Case {
        std::function<void(Style&)> change;
        std::string error;
    };
    // Sizes 8 and 16 need more than a nibble, spacing 256 more than a byte; the message gives the
    // allowed range.
    const std::vector<Case> cases = {
        {[](Style& s) { s.setSize(8); }, "Character size 8 is out of range (0 to 7)"},
        {[](Style& s) { s.setSize(16); }, "Character size 16 is out of range (0 to 7)"},
        {[](Style& s) { s.setSpace(256); }, "Character spacing 256 is out of range (0 to 255)"},
        {[](Style& s) {
             // Bold alone would be valid, so this case shows that a valid attribute is not sent
             // either when another attribute of the same Style is refused.
             s.setBold(true);
             s.setSpace(0x1FF);
         },
         "Character spacing 511 is out of range (0 to 255)"},
    };
    for (const Case& c : cases) {
        RecordingDriver driver;
        Style style;
        c.change(style);
        // expectThrowWithText checks both the exception type and its exact what() text.
        expectThrowWithText<std::out_of_range>([&] { driver.setStyle(style); }, c.error);
        // Nothing transmitted, nothing pending and the remembered style still the default: a
        // refused Style leaves the driver as it was.
        EXPECT_TRUE(driver.mTransmissions.empty()) << c.error;
        EXPECT_TRUE(driver.pending().empty()) << c.error;
        EXPECT_EQ(driver.getStyle().toJson(), Style().toJson()) << c.error;
    }
}

TEST(EscPosStyle, AllChangesGoInFixedOrderInOneTransmission) {
    RecordingDriver driver;
    Style style;
    style.setReverse(false);
    style.setUnderlined(true);
    style.setBold(true);
    style.setAlign(Style::Right);
    style.setSize(2);
    style.setSpace(4);
    style.setType(Style::FontB);
    driver.setStyle(style);
    // The order is font, spacing, size, alignment, bold, underline, reverse, whatever order the
    // setters ran in; size 2 gives 0x22.
    const Bytes expected{0x1B, 0x4D, 0x01, 0x1B, 0x20, 0x04, 0x1D, 0x21, 0x22, 0x1B, 0x61,
                         0x02, 0x1B, 0x45, 0x01, 0x1B, 0x2D, 0x01, 0x1B, 0x7B, 0x00};
    EXPECT_EQ(driver.mTransmissions, Transmissions{expected});
}

TEST(EscPosStyle, OnlyDifferencesFromTheLastStyleAreSent) {
    RecordingDriver driver;
    Style style;
    style.setBold(true);
    driver.setStyle(style);
    driver.setStyle(style); // nothing new
    style.setBold(false);
    style.setUnderlined(true);
    driver.setStyle(style); // bold back off, underline on
    // The second identical call adds no transmission; the third sends bold off and underline on
    // together, in the fixed order.
    EXPECT_EQ(driver.mTransmissions,
              (Transmissions{{0x1B, 0x45, 0x01}, {0x1B, 0x45, 0x00, 0x1B, 0x2D, 0x01}}));
}

TEST(EscPosStyle, SetDefaultsResetsPrinterAndStyle) {
    RecordingDriver driver;
    Style style;
    style.setBold(true);
    style.setReverse(false);
    driver.setStyle(style);
    // Drops the earlier style transmission so only the bytes of setDefaults are compared.
    driver.mTransmissions.clear();

    driver.setDefaults();
    // ESC @ goes out alone, then ESC { 1 as its own transmission so the printer is upside down
    // again like the default Style; the remembered style is reset as well.
    EXPECT_EQ(driver.mTransmissions, (Transmissions{{0x1B, 0x40}, {0x1B, 0x7B, 0x01}}));
    EXPECT_EQ(driver.getStyle().toJson(), Style().toJson());
    driver.setStyle(Style()); // the printer already is in the default style
    // Still two: the reset style already equals Style(), so setStyle finds no difference to send.
    EXPECT_EQ(driver.mTransmissions.size(), 2U);
}

// ---- Feed, cut, barcode, identity -----------------------------------------------------------

TEST(EscPosCommands, FeedAndCut) {
    RecordingDriver driver;
    // Every feed and cut is a transmission of its own: cut(true) sends GS V 0x30, cut(false) GS V
    // 0x31.
    driver.feed(255);
    driver.feed(3);
    driver.cut(true);
    driver.cut(false);
    EXPECT_EQ(driver.mTransmissions,
              (Transmissions{
                  {0x1B, 0x64, 0xFF}, {0x1B, 0x64, 0x03}, {0x1D, 0x56, 0x30}, {0x1D, 0x56, 0x31}}));
}

// ESC d holds one byte: 256 would feed nothing, 300 only 44 lines.
TEST(EscPosCommands, FeedBeyondOneByteIsRefused) {
    RecordingDriver driver;
    // Both are refused before any byte is buffered, as the empty transmissions below confirm.
    expectThrowWithText<std::out_of_range>([&] { driver.feed(256); },
                                           "Cannot feed 256 lines at once (at most 255)");
    expectThrowWithText<std::out_of_range>([&] { driver.feed(300); },
                                           "Cannot feed 300 lines at once (at most 255)");
    EXPECT_TRUE(driver.mTransmissions.empty());
}

// The length byte describes at most 255 bytes; a longer code would print its first (length
// modulo 256) bytes as the code and the rest as text and commands.
TEST(EscPosCommands, BarcodeLongerThanTheLengthByteIsRefused) {
    RecordingDriver driver;
    // 255 is the largest length accepted; it lands at index 15, after the 15 bytes of the four
    // set-up commands and GS k with its symbology byte.
    driver.printBarcode(Barcode(std::string(255, '7'), Barcode::CODE128, Barcode::None));
    ASSERT_EQ(driver.mTransmissions.size(), 1u);
    EXPECT_EQ(driver.mTransmissions[0][15], 0xFF); // the length, after GS k 49
    // 16 bytes of commands and length, 255 data bytes and one closing NUL.
    EXPECT_EQ(driver.mTransmissions[0].size(), 16u + 255u + 1u);
    // Each of these would wrap the length byte, 256 to 0, 300 to 44 and 511 to 255; each is
    // refused with its length in the message and nothing buffered.
    for (size_t length : {256u, 300u, 511u}) {
        RecordingDriver refusing;
        expectThrowWithText<std::invalid_argument>(
            [&] {
                refusing.printBarcode(
                    Barcode(std::string(length, '7'), Barcode::CODE128, Barcode::None));
            },
            "Barcode data too long: " + std::to_string(length) + " bytes (at most 255)");
        EXPECT_TRUE(refusing.mTransmissions.empty()) << length;
        EXPECT_TRUE(refusing.pending().empty()) << length;
    }
}

TEST(EscPosCommands, Barcode) {
    RecordingDriver driver;
    driver.printBarcode(Barcode("12345", Barcode::CODE128, Barcode::Under));
    driver.printBarcode(Barcode("7", static_cast<Barcode::Type>(99), static_cast<Barcode::HRI>(7)));
    // CODE128 with HRI under gives GS H 2, the same GS f 0, GS h 0xA2 and GS w 2 as every barcode,
    // then GS k 0x49, length 5, the digits and a NUL.
    const Bytes code128{0x1D, 0x48, 0x02, 0x1D, 0x66, 0x00, 0x1D, 0x68, 0xA2, 0x1D, 0x77,
                        0x02, 0x1D, 0x6B, 0x49, 0x05, 0x31, 0x32, 0x33, 0x34, 0x35, 0x00};
    // An unknown type and an unknown HRI value both become 0x00, while the other set-up bytes stay
    // as for any barcode.
    const Bytes unknown{0x1D, 0x48, 0x00, 0x1D, 0x66, 0x00, 0x1D, 0x68, 0xA2,
                        0x1D, 0x77, 0x02, 0x1D, 0x6B, 0x00, 0x01, 0x37, 0x00};
    EXPECT_EQ(driver.mTransmissions, (Transmissions{code128, unknown}));
}

// GS k m by symbology, and 0 for a type outside the enumeration.
TEST(EscPosCommands, EverySymbologyHasItsByte) {
    const std::pair<Barcode::Type, unsigned char> cases[] = {
        {Barcode::UPCA, 65},
        {Barcode::UPCE, 66},
        {Barcode::JAN13, 67},
        {Barcode::JAN8, 68},
        {Barcode::CODE39, 69},
        {Barcode::ITF, 70},
        {Barcode::CODABAR, 71},
        {Barcode::CODE93, 72},
        {Barcode::CODE128, 73},
        {Barcode::CODE32, 90},
        {static_cast<Barcode::Type>(99), 0},
    };
    // A fresh driver for each type, so each holds one transmission whose tail can be checked on
    // its own.
    for (const auto& [type, m] : cases) {
        RecordingDriver driver;
        driver.printBarcode(Barcode("7", type, Barcode::None));
        ASSERT_EQ(driver.mTransmissions.size(), 1u);
        const Bytes& sent = driver.mTransmissions[0];
        // ... GS k m, length 1, "7", NUL
        ASSERT_GE(sent.size(), 6u);
        // Only the tail is compared, GS k, the symbology byte, length, data and NUL, so the set-up
        // bytes before it do not matter here.
        EXPECT_EQ(Bytes(sent.end() - 6, sent.end()), (Bytes{0x1D, 0x6B, m, 0x01, 0x37, 0x00}))
            << "type " << type;
    }
}

TEST(EscPosCommands, VerifyUnsupportedAndNoSerialNumber) {
    RecordingDriver driver;
    // verify() must throw invalid_argument with this exact text, while getSerialNumber returns an
    // empty string instead of throwing.
    try {
        driver.verify();
        ADD_FAILURE() << "verify() returned";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Operation not supported.");
    }
    EXPECT_EQ(driver.getSerialNumber(), "");
}

// ---- Buffer ---------------------------------------------------------------------------------

TEST(EscPosBuffer, FullBufferTransmitsMidCommand) {
    // A threshold of 4 bytes: the buffer goes out as soon as it holds 4 bytes, even in the middle
    // of a line.
    RecordingDriver driver(4);
    // abcdef plus LF is 7 bytes: abcd goes out when d arrives, and ef with the LF goes out on
    // printLine's closing transmit.
    driver.printLine("abcdef");
    EXPECT_EQ(driver.mTransmissions, (Transmissions{text("abcd"), text("ef\n")}));

    // Exactly full: the threshold fires on the LF, and the closing transmit sends nothing.
    driver.mTransmissions.clear();
    driver.printLine("xyz");
    EXPECT_EQ(driver.mTransmissions, (Transmissions{text("xyz\n"), {}}));
}

TEST(EscPosBuffer, ZeroSizeNeverTransmitsOnItsOwn) {
    // Size 0 turns the threshold off: write() only buffers, and both bytes go out with printLine's
    // line in its closing transmit.
    RecordingDriver driver(0);
    driver.write('a');
    driver.write('b');
    EXPECT_TRUE(driver.mTransmissions.empty());
    driver.printLine("c");
    EXPECT_EQ(driver.mTransmissions, Transmissions{text("abc\n")});
}

// ---- Line layout ----------------------------------------------------------------------------

// SK1311 geometry: font A 12 dots, font B 8 dots, 576 dots wide.
TEST(EscPosLayout, FortyEightCharactersFitFortyNineBreak) {
    // 576 / 12 = 48 font A characters per line, so 48 fit exactly and a 49th starts a second line.
    const std::string full(48, 'a');
    {
        // 1024 is the buffer threshold; the other three numbers are the geometry named above.
        RecordingDriver driver(1024, 12, 8, 576);
        driver.printString(full);
        EXPECT_EQ(driver.mTransmissions, Transmissions{text(full + "\n")});
    }
    {
        // Upside down (the default): the last line goes first.
        RecordingDriver driver(1024, 12, 8, 576);
        driver.printString(full + "b");
        EXPECT_EQ(driver.mTransmissions, (Transmissions{text("b\n"), text(full + "\n")}));
    }
    {
        RecordingDriver driver(1024, 12, 8, 576);
        Style upright;
        upright.setReverse(false);
        // Upright printing gives the lines in paper order; the style's own transmission is cleared
        // so only the text is compared.
        driver.setStyle(upright);
        driver.mTransmissions.clear();
        driver.printString(full + "b");
        EXPECT_EQ(driver.mTransmissions, (Transmissions{text(full + "\n"), text("b\n")}));
    }
}

TEST(EscPosLayout, EmptyStringPrintsOneLineFeed) {
    // An empty string still makes one line: a lone LF.
    RecordingDriver driver;
    driver.printString("");
    EXPECT_EQ(driver.mTransmissions, Transmissions{{0x0A}});
}

// A style change and how many characters it leaves room for on one line.
struct WidthCase {
    const char* what;
    std::function<void(Style&)> change;
    size_t perLine; // characters that fit in 576 dots
};

TEST(EscPosLayout, CharactersPerLineFollowFontSpaceAndSize) {
    // A character is (font width + spacing) x (size + 1) dots wide: 8, 12 + 4, 12 x 2 and (8 + 1)
    // x 3. That gives 576 / 8 = 72, 36, 24 and 576 / 27 = 21 per line, rounded down.
    const std::vector<WidthCase> cases = {
        {"font B, 8 dots", [](Style& s) { s.setType(Style::FontB); }, 72},
        {"space 4: 16 dots", [](Style& s) { s.setSpace(4); }, 36},
        {"size 1: 24 dots", [](Style& s) { s.setSize(1); }, 24},
        {"font B, space 1, size 2: 27 dots",
         [](Style& s) {
             s.setType(Style::FontB);
             s.setSpace(1);
             s.setSize(2);
         },
         21},
    };
    for (const WidthCase& c : cases) {
        RecordingDriver driver(1024, 12, 8, 576);
        Style style;
        // Upright, so the transmissions arrive in paper order.
        style.setReverse(false);
        c.change(style);
        driver.setStyle(style);
        driver.mTransmissions.clear();

        // Control bytes count as characters like any other byte.
        const std::string line(c.perLine - 1, 'x');
        // The perLine - 1 x's plus the LF fill exactly one line, so the layout ends it with its
        // own LF, giving two LFs, and yz goes on the next line.
        driver.printString(line + "\n" + "yz");
        EXPECT_EQ(driver.mTransmissions, (Transmissions{text(line + "\n\n"), text("yz\n")}))
            << c.what;
    }
}

TEST(EscPosLayout, HexGoesThroughLayout) {
    // Upper and lower case digits both work. An odd count reads its first digit alone, so abc
    // becomes 0x0A 0xBC, and every print ends with the layout's LF.
    const std::vector<std::pair<std::string, Bytes>> cases = {
        {"1b40", {0x1B, 0x40, 0x0A}},
        {"1B40", {0x1B, 0x40, 0x0A}},
        {"abc", {0x0A, 0xBC, 0x0A}},
    };
    for (const auto& [hex, expected] : cases) {
        RecordingDriver driver;
        driver.printHex(hex);
        EXPECT_EQ(driver.mTransmissions, Transmissions{expected}) << hex;
    }
    // 30 bytes on a 412-dot TL60 with 18-dot font A: 22 per line, upside down.
    RecordingDriver driver;
    // 60 digits give 30 bytes of 0xFF: one full line of 22 and a second line of 8, which goes out
    // first.
    driver.printHex(std::string(60, 'f'));
    EXPECT_EQ(driver.mTransmissions,
              (Transmissions{Bytes(8, 0xFF) + Bytes{0x0A}, Bytes(22, 0xFF) + Bytes{0x0A}}));
}

// strtol would read "1g" as 01 and "zz" as 00: bytes nobody asked for.
TEST(EscPosLayout, HexWithOtherCharactersIsRefusedWhole) {
    // Each string holds something other than pairs of hex digits: a non-hex letter, a space, a 0x
    // prefix or a trailing newline. Any of them refuses the whole string before a byte is sent.
    for (const std::string hex : {"1g", "1b4z", "zz", "1b 40", "0x1b", "1b40\n"}) {
        RecordingDriver driver;
        expectThrowWithText<std::invalid_argument>([&] { driver.printHex(hex); },
                                                   "Not valid hex data");
        EXPECT_TRUE(driver.mTransmissions.empty()) << hex;
    }
}

// ---- Images ---------------------------------------------------------------------------------

// Prints upright from here on and forgets the style's transmission.
void setUpright(RecordingDriver& driver) {
    Style upright;
    upright.setReverse(false);
    driver.setStyle(upright);
    driver.mTransmissions.clear();
}

// A raster as rows of dots, true = black.
using Dots = std::vector<std::vector<bool>>;

// One ESC * 33 band transmission back to 24 rows of dots; fails the test on a malformed band.
Dots decodeBand(const Bytes& band) {
    // A band is ESC * 33, a 16-bit little-endian column count, three bytes per column, then ESC d
    // 0.
    const Bytes head{0x1B, 0x2A, 0x21};
    const Bytes tail{0x1B, 0x64, 0x00};
    // The width is only read once the header is known to be there, so a short band is never read
    // past its end.
    const unsigned long width = band.size() >= 8 ? band[3] | (band[4] << 8) : 0;
    // The size must match exactly: 8 columns give 5 + 8 x 3 + 3 = 32 bytes.
    if (band.size() < 8 || band.size() != 5 + width * 3 + 3 ||
        !std::equal(head.begin(), head.end(), band.begin()) ||
        !std::equal(tail.begin(), tail.end(), band.end() - 3)) {
        ADD_FAILURE() << "malformed band of " << band.size() << " bytes";
        // An empty result makes the caller's comparison fail as well.
        return {};
    }
    Dots dots(24, std::vector<bool>(width));
    for (unsigned long x = 0; x < width; ++x)
        for (unsigned long y = 0; y < 24; ++y)
            dots[y][x] = band[5 + x * 3 + y / 8] & (0x80 >> (y % 8));
    return dots;
}

// The whole image of one printImgBuffer call: line spacing, bands, end; bands in paper order.
Dots decodeImage(const Transmissions& tx, bool bottomFirst) {
    // An image print needs at least these two transmissions, LineSpacing24 first and ImageEnd
    // last.
    if (tx.size() < 2 || tx.front() != LineSpacing24 || tx.back() != ImageEnd) {
        ADD_FAILURE() << "not an image print";
        return {};
    }
    std::vector<Dots> bands;
    // Every transmission between the first and the last is decoded as one band.
    for (size_t i = 1; i + 1 < tx.size(); ++i)
        bands.push_back(decodeBand(tx[i]));
    // An upside-down print sends its bottom band first, so reversing restores top-to-bottom order;
    // rows inside a band are not reordered.
    if (bottomFirst)
        std::reverse(bands.begin(), bands.end());
    Dots image;
    for (const Dots& band : bands)
        image.insert(image.end(), band.begin(), band.end());
    return image;
}

// Packs rows of dots into the 1-bit source format: row-major, MSB leftmost.
Bytes pack(const Dots& dots) {
    // Each row is packed 8 dots to a byte, leftmost dot in the MSB, so the row length must be a
    // multiple of 8; rows follow each other with no padding.
    Bytes out;
    for (const auto& row : dots) {
        for (size_t x = 0; x < row.size(); x += 8) {
            unsigned char b = 0;
            for (size_t i = 0; i < 8; ++i)
                b |= row[x + i] ? 0x80 >> i : 0;
            out.push_back(b);
        }
    }
    return out;
}

// With width 8 each source byte is one row: byte 0 is the top row and byte 23 the bottom one.
TEST(EscPosImage, BandColumnsTopDotFirst) {
    // 8 x 24, one black dot top left and one bottom right.
    Bytes bits(24, 0x00);
    bits[0] = 0x80;
    bits[23] = 0x01;
    RecordingDriver driver;
    // printImgBufferPart sends one band alone, with no line spacing and no ImageEnd around it.
    driver.printImgBufferPart(bits.data(), 8, 24);
    Bytes expected{0x1B, 0x2A, 0x21, 0x08, 0x00};
    // Column 0 carries the top dot as 0x80 of its first byte and column 7 the bottom dot as 0x01
    // of its third; the six columns between them are 18 zero bytes.
    expected = expected + Bytes{0x80, 0x00, 0x00} + Bytes(18, 0x00) + Bytes{0x00, 0x00, 0x01} +
               Bytes{0x1B, 0x64, 0x00};
    EXPECT_EQ(driver.mTransmissions, Transmissions{expected});
}

TEST(EscPosImage, SixteenByThirtyPrintsAsTwoBands) {
    // A diagonal plus a full last row, so both the order and the white padding show.
    Dots source(30, std::vector<bool>(16));
    // Row y has its dot at column y % 16, so rows 16 to 29 repeat the diagonal, and row 29 is then
    // filled completely.
    for (size_t y = 0; y < 30; ++y)
        source[y][y % 16] = true;
    for (size_t x = 0; x < 16; ++x)
        source[29][x] = true;
    Dots expected = source;
    // 30 rows round up to two 24-row bands, and the 18 added rows must print white.
    expected.resize(48, std::vector<bool>(16));

    for (bool reverse : {true, false}) {
        RecordingDriver driver;
        Style style;
        style.setReverse(reverse);
        driver.setStyle(style);
        driver.mTransmissions.clear();

        driver.printImgBuffer(pack(source), 16, 30);
        // Line spacing, two bands and ImageEnd.
        ASSERT_EQ(driver.mTransmissions.size(), 4U) << reverse;
        EXPECT_EQ(decodeImage(driver.mTransmissions, reverse), expected) << reverse;
        // Upside down the band holding row 29 (the full row) goes first.
        const Dots first = decodeBand(driver.mTransmissions[1]);
        // Upside down, the first band holds rows 24 to 47, where row 29 is index 5; upright it
        // holds rows 0 to 23.
        EXPECT_EQ(first[reverse ? 5 : 0], reverse ? expected[29] : expected[0]) << reverse;
    }
}

TEST(EscPosImage, ExtraBufferBytesAreNotPrinted) {
    // 8 x 10 with a buffer twice that long: the padding rows stay white.
    Bytes bits(20, 0xFF);
    // Only the first 10 bytes, 8 dots by 10 rows, are read; the other 10 bytes of 0xFF would
    // blacken rows 10 to 19 if they were printed.
    RecordingDriver driver;
    driver.printImgBuffer(bits, 8, 10);
    const Dots image = decodeImage(driver.mTransmissions, true);
    ASSERT_EQ(image.size(), 24U);
    for (size_t y = 0; y < 24; ++y)
        EXPECT_EQ(image[y], std::vector<bool>(8, y < 10)) << "row " << y;
}

// Every dot position of the 8 x 8 blocks the columns are built from, over several blocks a
// band and several bands.
TEST(EscPosImage, ScatteredDotsSurviveTheColumnOrder) {
    // 64 x 48 spans eight 8-dot blocks across and two bands down.
    const size_t width = 64;
    const size_t height = 48;
    Dots source(height, std::vector<bool>(width));
    // A fixed seed gives the same pseudo-random dots on every run; bit 16 of each new state
    // becomes one dot.
    unsigned state = 12345;
    for (auto& row : source)
        for (size_t x = 0; x < width; ++x) {
            state = state * 1103515245U + 12345U;
            row[x] = (state >> 16) & 1;
        }
    RecordingDriver driver;
    setUpright(driver);
    // Upright, the decoded image must equal the source dot for dot; there is no padding because
    // both sizes are whole blocks and whole bands.
    driver.printImgBuffer(pack(source), width, height);
    EXPECT_EQ(decodeImage(driver.mTransmissions, false), source);
}

// A band's column bytes split at the transmit threshold exactly as single bytes would be.
TEST(EscPosImage, BandSplitsAtTheBufferThreshold) {
    // 16 x 24 is two bytes per row; i * 37 cut to 8 bits makes the column bytes differ from each
    // other.
    Bytes bits(2 * 24, 0x00);
    for (size_t i = 0; i < bits.size(); ++i)
        bits[i] = static_cast<unsigned char>(i * 37);
    // Threshold 0 delivers the band as one uninterrupted stream to compare the split versions
    // against.
    RecordingDriver whole(0);
    whole.printImgBufferPart(bits.data(), 16, 24);
    ASSERT_EQ(whole.mTransmissions.size(), 1U);
    const Bytes stream = whole.mTransmissions[0]; // 5 + 48 + 3 bytes

    // Thresholds inside the header (1, 5), inside the column bytes (7, 8), exactly the band's
    // length (56) and beyond it (57).
    for (size_t size : {1UL, 5UL, 7UL, 8UL, 56UL, 57UL}) {
        RecordingDriver driver(size);
        driver.printImgBufferPart(bits.data(), 16, 24);
        Transmissions expected;
        // The expected chunks are the stream cut every size bytes; the last chunk may be shorter.
        for (size_t at = 0; at < stream.size(); at += size)
            expected.emplace_back(stream.begin() + static_cast<long>(at),
                                  stream.begin() +
                                      static_cast<long>(std::min(at + size, stream.size())));
        // With 56 bytes this adds an empty transmission for sizes 1, 7, 8 and 56, but not for 5 or
        // 57.
        if (stream.size() % size == 0)
            expected.emplace_back(); // the closing transmit finds the buffer empty
        EXPECT_EQ(driver.mTransmissions, expected) << "buffer " << size;
    }
}

struct ImageError {
    const char* what;
    unsigned long width;
    unsigned long height;
    size_t bytes;
    std::string message;
};

// Rejected before a byte is appended, so the printer's line spacing is untouched.
TEST(EscPosImage, BadBuffersAreRejectedBeforeSending) {
    // Zero width or height is reported before the buffer length is checked. The buffer must hold
    // width / 8 x height bytes, so 16 x 30 needs 60. The product 2^40 x 2^40 does not fit in 64
    // bits, yet the case expects the too-short message.
    const std::vector<ImageError> cases = {
        {"zero width", 0, 24, 0, "Image size must not be zero"},
        {"zero height", 8, 0, 0, "Image size must not be zero"},
        {"buffer one byte short", 16, 30, 59, "Image buffer too short: 59 bytes for 16 x 30"},
        {"empty buffer", 8, 24, 0, "Image buffer too short: 0 bytes for 8 x 24"},
        {"size overflowing 64 bits", 1UL << 40, 1UL << 40, 16,
         "Image buffer too short: 16 bytes for 1099511627776 x 1099511627776"},
    };
    for (const ImageError& c : cases) {
        RecordingDriver driver;
        try {
            driver.printImgBuffer(Bytes(c.bytes, 0xFF), c.width, c.height);
            ADD_FAILURE() << c.what << ": no exception";
        } catch (const std::out_of_range& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.what;
        }
        // Neither transmitted nor pending: not even the line spacing went out.
        EXPECT_TRUE(driver.mTransmissions.empty()) << c.what;
        EXPECT_TRUE(driver.pending().empty()) << c.what;
    }
}

TEST(EscPosImage, BandSizeErrorsInCheckOrder) {
    // The checks run in this order: width a multiple of 8, height a multiple of 24, then the
    // 412-dot printable width. Each case fails only the first check it breaks.
    const std::vector<ImageError> cases = {
        {"width 12", 12, 24, 0, "Image width must be multiple of 8"},
        {"width checked before height", 12, 30, 0, "Image width must be multiple of 8"},
        {"height 30", 16, 30, 0, "Image height must be multiple of 24"},
        {"height 32, whole bytes but not whole bands", 16, 32, 0,
         "Image height must be multiple of 24"},
        {"height checked before the printable width", 416, 30, 0,
         "Image height must be multiple of 24"},
        {"wider than a TL60", 416, 24, 0, "Width can not be larger than 412"},
    };
    for (const ImageError& c : cases) {
        RecordingDriver driver;
        // One more byte per row than the width needs, so the buffer length never decides the
        // outcome.
        const Bytes bits((c.width / 8 + 1) * c.height, 0xFF);
        try {
            driver.printImgBufferPart(bits.data(), c.width, c.height);
            ADD_FAILURE() << c.what << ": no exception";
        } catch (const std::out_of_range& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.what;
        }
        EXPECT_TRUE(driver.mTransmissions.empty()) << c.what;
        EXPECT_TRUE(driver.pending().empty()) << c.what;
    }
}

// Through printImgBuffer a band error comes after the line spacing went out.
TEST(EscPosImage, BandErrorsFromAWholeImage) {
    // With height 24, widths 12 and 416 get past printImgBuffer's own checks and fail in the band,
    // after LineSpacing24 was transmitted; nothing is left pending.
    for (unsigned long width : {12UL, 416UL}) {
        RecordingDriver driver;
        EXPECT_THROW(driver.printImgBuffer(Bytes(width / 8 * 24, 0xFF), width, 24),
                     std::out_of_range)
            << width;
        EXPECT_EQ(driver.mTransmissions, Transmissions{LineSpacing24}) << width;
        EXPECT_TRUE(driver.pending().empty()) << width;
    }
}

// ---- QR codes -------------------------------------------------------------------------------

qrcodegen::QrCode::Ecc ecc(QrCode::ErrorCorrection level) {
    // This cast assumes QrCode::ErrorCorrection lines up with qrcodegen's Ecc, in the order Low,
    // Medium, Quartile, High.
    return static_cast<qrcodegen::QrCode::Ecc>(level);
}

TEST(EscPosQr, VersionOneIs88By96InFourBands) {
    RecordingDriver driver;
    // The qrcodegen symbol for the same text and level is what the printed dots are compared
    // against; version 1 is 21 modules wide.
    driver.printQR(QrCode("voltrin", QrCode::Low));
    const qrcodegen::QrCode reference = qrcodegen::QrCode::encodeText("voltrin", ecc(QrCode::Low));
    ASSERT_EQ(reference.getSize(), 21);

    // 21 modules x 4 dots = 84, padded to 88 wide and 96 high, which is four 24-row bands.
    ASSERT_EQ(driver.mTransmissions.size(), 6U); // spacing, four bands, end
    for (size_t i = 1; i <= 4; ++i)
        EXPECT_EQ(driver.mTransmissions[i].size(), 5U + 88 * 3 + 3) << "band " << i;
    // The default driver prints upside down, so the bands are decoded bottom first.
    const Dots image = decodeImage(driver.mTransmissions, true);
    ASSERT_EQ(image.size(), 96U);
    for (size_t y = 0; y < 96; ++y) {
        for (size_t x = 0; x < 88; ++x) {
            // Dots beyond 84 are white padding; inside, each module covers 4 x 4 dots.
            const bool dark = x < 84 && y < 84 &&
                              reference.getModule(static_cast<int>(x / 4), static_cast<int>(y / 4));
            ASSERT_EQ(image[y][x], dark) << "dot " << x << "," << y;
        }
    }
}

// Whether one upright printQR's transmissions show qrcodegen's symbol for the code, 4 x 4 dots a
// module, padded with white to whole bands.
void expectSymbol(const Transmissions& tx, const std::string& code, QrCode::ErrorCorrection level) {
    const qrcodegen::QrCode reference = qrcodegen::QrCode::encodeText(code.c_str(), ecc(level));
    const size_t dots = static_cast<size_t>(reference.getSize()) * 4;
    const Dots image = decodeImage(tx, false);
    // The height rounds up to whole bands and the width to whole bytes: 84 dots give 96 rows and
    // 88 columns.
    ASSERT_EQ(image.size(), (dots + 23) / 24 * 24) << code;
    ASSERT_EQ(image[0].size(), (dots + 7) / 8 * 8) << code;
    // One verdict for the whole image, so a wrong symbol is reported once instead of once per dot.
    bool same = true;
    for (size_t y = 0; y < image.size(); ++y)
        for (size_t x = 0; x < image[y].size(); ++x)
            same = same && image[y][x] == (x < dots && y < dots &&
                                           reference.getModule(static_cast<int>(x / 4),
                                                               static_cast<int>(y / 4)));
    EXPECT_TRUE(same) << code << " level " << level;
}

TEST(EscPosQr, ErrorCorrectionAndLargerVersions) {
    const std::string longText(120, 'q');
    // A numeric code, a URL at Quartile, and 120 bytes at High and at Low, all needing versions
    // above 1.
    const std::vector<std::pair<std::string, QrCode::ErrorCorrection>> cases = {
        {"12345", QrCode::Medium},
        {"https://example.com/receipt/0042", QrCode::Quartile},
        {longText, QrCode::High},
        {longText, QrCode::Low},
    };
    for (const auto& [code, level] : cases) {
        RecordingDriver driver(1024, 12, 8, 576);
        setUpright(driver);
        driver.printQR(QrCode(code, level));
        expectSymbol(driver.mTransmissions, code, level);
    }
}

// One driver prints a code again, the same code at another level, another code, and a code
// that fits no symbol: the kept symbol never stands in for a different request.
TEST(EscPosQr, RepeatedAndChangedCodesOnOneDriver) {
    const std::string url = "https://example.com/receipt/0042?total=12.50";
    const std::vector<std::pair<std::string, QrCode::ErrorCorrection>> cases = {
        {url, QrCode::Medium},   {url, QrCode::Medium}, {url, QrCode::High},
        {"12345", QrCode::High}, {url, QrCode::Medium},
    };
    RecordingDriver driver(1024, 12, 8, 576);
    setUpright(driver);
    Transmissions first;
    // first keeps the transmissions of the first url/Medium print. The repeat and the final case
    // must match it byte for byte, while the High and 12345 cases between them must each show
    // their own symbol.
    for (const auto& [code, level] : cases) {
        driver.mTransmissions.clear();
        driver.printQR(QrCode(code, level));
        expectSymbol(driver.mTransmissions, code, level);
        if (first.empty()) {
            first = driver.mTransmissions;
        } else if (code == url && level == QrCode::Medium) {
            EXPECT_EQ(driver.mTransmissions, first);
        }
    }
    driver.mTransmissions.clear();
    // The too-long code must throw before sending anything, and the url/Medium print after it must
    // still match first.
    EXPECT_THROW(driver.printQR(QrCode(std::string(8000, 'x'), QrCode::Medium)),
                 std::invalid_argument);
    EXPECT_TRUE(driver.mTransmissions.empty());
    driver.printQR(QrCode(url, QrCode::Medium));
    EXPECT_EQ(driver.mTransmissions, first);
}

TEST(EscPosQr, TooLongForAnyVersionSendsNothing) {
    RecordingDriver driver;
    try {
        // 8000 bytes is more than any QR version holds, even at Low.
        driver.printQR(QrCode(std::string(8000, 'x'), QrCode::Low));
        ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "QR code data too long");
    }
    // Nothing transmitted or pending: the failure comes before any byte is buffered.
    EXPECT_TRUE(driver.mTransmissions.empty());
    EXPECT_TRUE(driver.pending().empty());
}

} // namespace
