// escpos::Decoder: a table of byte streams, each decoded whole, split at every position
// into two feeds, and fed one byte at a time; all three must give the same items.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "escpos/Decoder.h"

using escpos::Bytes;
using escpos::Decoder;
using escpos::Printed;

namespace {

// Takes `a` by value, so the caller's left operand is left as it was and the returned copy holds
// `a` followed by `b`.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Copies the characters with no terminating NUL, so `str("")` is an empty byte stream.
Bytes str(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Maps each decoded item to its `describe()` text in order, so whole runs can be compared as
// string vectors and a mismatch prints readably.
std::vector<std::string> describe(const std::vector<Printed>& items) {
    std::vector<std::string> out;
    for (const auto& item : items)
        out.push_back(item.describe());
    return out;
}

// An ESC * 33 band of 8 columns: column x has only row x (a diagonal) and row 23 set.
Bytes diagonalBand() {
    // ESC * with mode 33 and width bytes 08 00 declares 8 columns of 3 bytes (24 dots) each, so
    // the band is 5 header bytes plus 24 data bytes, 29 in all.
    Bytes b{0x1b, 0x2a, 0x21, 0x08, 0x00};
    for (int x = 0; x < 8; ++x) {
        unsigned char col[3] = {0, 0, 0x01}; // row 23: last bit of the third byte
        // Column x sets bit 0x80 >> x of its top byte: x = 0 gives 0x80 (row 0) and x = 7 gives
        // 0x01 (row 7), so the set dots run down a diagonal.
        col[0] |= static_cast<unsigned char>(0x80 >> x);
        b.insert(b.end(), col, col + 3);
    }
    return b;
}

// One case: a name for SCOPED_TRACE, the byte stream, and the describe() strings every way of
// feeding it must produce.
struct Row {
    const char* name;
    Bytes input;
    std::vector<std::string> expected;
};

const std::vector<Row>& rows() {
    // Built once on first call. Two-byte parameters are little-endian: GS L 12 00 gives 18 and GS
    // W 9c 01 gives 1*256+156 = 412. GS v 0 with width 01 00 and height 02 00 is one byte (8 dots)
    // wide and 2 rows high, hence 8x2. A bare LF still yields an empty TEXT item.
    static const std::vector<Row> table = {
        {"margins split anywhere",
         {0x1d, 0x4c, 0x12, 0x00, 0x1d, 0x57, 0x9c, 0x01},
         {"COMMAND GS L 18", "COMMAND GS W 412"}},
        {"raster band",
         Bytes{0x1b, 0x33, 0x18} + diagonalBand() + Bytes{0x1b, 0x64, 0x00, 0x1b, 0x32},
         {"COMMAND ESC 3 24", "RASTER 8x24 (ESC * 33)", "FEED 0", "COMMAND ESC 2"}},
        {"text with style changes",
         Bytes{0x1b, 0x45, 0x01} + str("Bold\n") + Bytes{0x1b, 0x45, 0x00, 0x1b, 0x61, 0x01} +
             str("Mid\n") + Bytes{0x1d, 0x21, 0x11, 0x1b, 0x4d, 0x01, 0x1b, 0x7b, 0x01} + str("\n"),
         {"STYLE ESC E 1 [bold]", "TEXT \"Bold\" [bold]", "STYLE ESC E 0 [plain]",
          "STYLE ESC a 1 [align=center]", "TEXT \"Mid\" [align=center]",
          "STYLE GS ! 17 [align=center size=2x2]", "STYLE ESC M 1 [align=center font=B size=2x2]",
          "STYLE ESC { 1 [align=center font=B size=2x2 upside-down]",
          "TEXT \"\" [align=center font=B size=2x2 upside-down]"}},
        {"CODE128 barcode and its trailing 00",
         Bytes{0x1d, 0x48, 0x02, 0x1d, 0x66, 0x00, 0x1d, 0x68, 0xa2, 0x1d, 0x77,
               0x02, 0x1d, 0x6b, 0x49, 0x05, 0x31, 0x32, 0x33, 0x34, 0x35, 0x00} +
             str("A\n"),
         {"COMMAND GS H 2", "COMMAND GS f 0", "COMMAND GS h 162", "COMMAND GS w 2",
          "BARCODE m=73 hri=2 \"12345\"", "TEXT \"A\" [plain]"}},
        {"NUL-terminated barcode (unknown type m = 0)",
         {0x1d, 0x6b, 0x00, 0x03, 0x41, 0x42, 0x43, 0x00},
         {"BARCODE m=0 hri=0 \"\\x03ABC\""}},
        {"cuts",
         {0x1b, 0x69, 0x1b, 0x6d, 0x1d, 0x56, 0x30, 0x1d, 0x56, 0x31, 0x1d, 0x56, 0x41, 0x03},
         {"CUT full (ESC i)", "CUT partial (ESC m)", "CUT full (GS V)", "CUT partial (GS V)",
          "CUT full (GS V)"}},
        {"pending line ended by a cut",
         str("ab") + Bytes{0x1b, 0x69},
         {"TEXT \"ab\" [plain] (no LF)", "CUT full (ESC i)"}},
        {"unknown bytes",
         Bytes{0x1b, 0x99} + str("A\n") + Bytes{0x01, 0x1d, 0x01, 0x0a},
         {"UNKNOWN 1b 99", "TEXT \"A\" [plain]", "UNKNOWN 01", "UNKNOWN 1d 01",
          "TEXT \"\" [plain]"}},
        {"TL60 commands",
         {0x10, 0x04, 0x14, 0x1d, 0xe0, 0x0f, 0x1c, 0xea, 0x52, 0x1b, 0x78, 0x02,
          0x1c, 0x25, 0x00, 0x1b, 0x74, 0x13, 0x1b, 0x40, 0x1b, 0x64, 0x03},
         {"COMMAND DLE EOT 20", "COMMAND GS E0 15", "COMMAND FS EA 82", "COMMAND ESC x 2",
          "COMMAND FS % 0", "STYLE ESC t 19 [table=19]", "COMMAND ESC @", "FEED 3"}},
        {"GS v 0 raster",
         {0x1d, 0x76, 0x30, 0x00, 0x01, 0x00, 0x02, 0x00, 0xf0, 0x0f},
         {"RASTER 8x2 (GS v 0 0)"}},
        {"CR and code-page bytes",
         Bytes{0x41, 0x0d, 0x80, 0xff, 0x0a},
         {"COMMAND CR", "TEXT \"A\\x80\\xff\" [plain]"}},
    };
    return table;
}

// Splits `input` after `at` bytes and feeds both parts to one decoder. At 0 the first feed is
// empty, and at input.size() the second one is.
std::vector<std::string> feedSplit(const Bytes& input, std::size_t at) {
    Decoder d;
    auto items = d.feed(input.data(), at);
    // The second feed must resume whatever command or line the first feed left unfinished; the
    // items of both feeds are joined in order.
    auto rest = d.feed(input.data() + at, input.size() - at);
    items.insert(items.end(), rest.begin(), rest.end());
    // After the whole stream no command may still be waiting, or a split would have left bytes
    // held back.
    EXPECT_TRUE(d.idle()) << "split at " << at;
    return describe(items);
}

} // namespace

TEST(Decoder, TableWholeSplitAndBytewise) {
    for (const auto& row : rows()) {
        SCOPED_TRACE(row.name);
        Decoder whole;
        EXPECT_EQ(describe(whole.feed(row.input)), row.expected);
        // Every split point from 0 through size() inclusive is tried. ASSERT ends the whole test
        // at the first failing split, which keeps one broken row from producing hundreds of
        // failures.
        for (std::size_t at = 0; at <= row.input.size(); ++at)
            ASSERT_EQ(feedSplit(row.input, at), row.expected) << "split at " << at;
        Decoder bytewise;
        std::vector<Printed> items;
        // Feeding one byte at a time is the extreme split: every multi-byte command arrives in
        // pieces.
        for (unsigned char b : row.input) {
            auto got = bytewise.feed(&b, 1);
            items.insert(items.end(), got.begin(), got.end());
        }
        EXPECT_EQ(describe(items), row.expected);
    }
}

// With 8 columns each row packs into one byte, so row y < 8 holds only column y's bit, 0x80 >> y.
// Rows 8 to 22 are empty, and row 23 is set in all 8 columns, giving 0xff.
TEST(Decoder, RasterBandBitsAreRowMajor) {
    Decoder d;
    auto items = d.feed(diagonalBand());
    ASSERT_EQ(items.size(), 1u);
    const auto& r = items[0];
    ASSERT_EQ(r.bits.size(), 24u); // 1 byte per row, 24 rows
    for (int y = 0; y < 8; ++y)
        EXPECT_EQ(r.bits[y], 0x80 >> y) << "row " << y;
    for (int y = 8; y < 23; ++y)
        EXPECT_EQ(r.bits[y], 0) << "row " << y;
    EXPECT_EQ(r.bits[23], 0xff);
    EXPECT_EQ(r.raw.size(), 5u + 24u);
}

TEST(Decoder, IncompleteCommandWaitsAndFlushEndsPendingLine) {
    Decoder d;
    // ESC * 33 with nL but no nH yet is incomplete: nothing is emitted and all 4 bytes stay
    // pending.
    EXPECT_TRUE(d.feed(Bytes{0x1b, 0x2a, 0x21, 0x08}).empty());
    EXPECT_EQ(d.pending().size(), 4u);
    // An empty feed cannot complete the held command, so it must not emit anything either.
    EXPECT_TRUE(d.feed(str("")).empty());
    Decoder t;
    EXPECT_TRUE(t.feed(str("abc")).empty());
    EXPECT_FALSE(t.idle());
    // Text with no LF stays buffered until flush(), which emits it as a line with lineFeed false
    // and leaves the decoder idle.
    auto items = t.flush();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].text(), "abc");
    EXPECT_FALSE(items[0].lineFeed);
    EXPECT_TRUE(t.idle());
}

TEST(Decoder, LineKeepsStyleOfItsFirstByteAndEscAtResets) {
    Decoder d;
    // ESC { 1 comes before 'A' and ESC E 1 only between 'A' and 'B', so the line takes the
    // upside-down style but not bold. The trailing ESC @ brings the style back to a default
    // TextStyle.
    auto items = d.feed(Bytes{0x1b, 0x7b, 0x01, 0x41, 0x1b, 0x45, 0x01, 0x42, 0x0a, 0x1b, 0x40});
    auto lines = escpos::ofKind(items, Printed::Kind::Text);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text(), "AB");
    EXPECT_TRUE(lines[0].style.upsideDown);
    EXPECT_FALSE(lines[0].style.bold);
    EXPECT_EQ(d.style(), escpos::TextStyle());
}

// With limits, a stream from outside cannot make the decoder keep more than its bounds, and one
// bad command costs at most its line: each row decoded whole and byte by byte.
TEST(Decoder, LimitsRefuseHugeCommandsAndDropTheLineOfUnknownOnes) {
    // With a 64-byte command cap and an 8-byte line cap, unknown sequences also discard the rest
    // of the current line.
    Decoder::Limits limits;
    limits.maxCommand = 64;
    limits.maxLine = 8;
    limits.unknownDropsLine = true;
    // GS v 0 declaring 16 x 100 bytes, of which all arrive and are skipped.
    Bytes hugeImage{0x1d, 0x76, 0x30, 0x00, 0x10, 0x00, 0x64, 0x00};
    // Width 16 times height 100 is 1600 data bytes, and with the 8 header bytes that makes the
    // 1608 reported. The filler is ESC, so it shows the data is skipped by count, not parsed.
    hugeImage.insert(hugeImage.end(), 1600, 0x1b);
    // In the QR row, pL 00 and pH 01 declare 256 bytes (3 given plus 253 'x'); with the 5 bytes of
    // GS ( k pL pH that is 261. The ten-digit line breaks after 8 bytes, leaving "89".
    const std::vector<Row> table = {
        {"huge image skipped whole, next line prints",
         hugeImage + str("ok\n"),
         {"REFUSED GS v 0 1608", "TEXT \"ok\" [plain]"}},
        {"huge QR data skipped",
         Bytes{0x1d, 0x28, 0x6b, 0x00, 0x01, 0x31, 0x50, 0x30} + Bytes(253, 'x') + str("ok\n"),
         {"REFUSED GS ( k 261", "TEXT \"ok\" [plain]"}},
        {"unknown sequence drops the rest of its line",
         Bytes{0x1b, 0x99} + str("lost\n") + str("kept\n"),
         {"UNKNOWN 1b 99", "TEXT \"kept\" [plain]"}},
        {"what came before an unknown sequence keeps its line",
         str("ab") + Bytes{0x1b, 0x99} + str("lost\n") + str("kept\n"),
         {"UNKNOWN 1b 99", "TEXT \"ab\" [plain]", "TEXT \"kept\" [plain]"}},
        {"unknown control byte is skipped alone",
         Bytes{0x01} + str("A\n"),
         {"UNKNOWN 01", "TEXT \"A\" [plain]"}},
        {"long line ended at the limit",
         str("0123456789\n"),
         {"TEXT \"01234567\" [plain] (no LF)", "TEXT \"89\" [plain]"}},
        {"barcode without its NUL is no barcode",
         Bytes{0x1d, 0x6b, 0x04} + Bytes(300, 'A') + str("\nok\n"),
         {"UNKNOWN 1d 6b", "TEXT \"ok\" [plain]"}},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        Decoder whole;
        whole.setLimits(limits);
        EXPECT_EQ(describe(whole.feed(row.input)), row.expected);
        EXPECT_TRUE(whole.idle());
        Decoder bytewise;
        bytewise.setLimits(limits);
        std::vector<Printed> items;
        for (unsigned char b : row.input) {
            auto got = bytewise.feed(&b, 1);
            items.insert(items.end(), got.begin(), got.end());
            // After any single byte, the held-back command never grows past maxCommand.
            EXPECT_LE(bytewise.pending().size(), limits.maxCommand);
        }
        EXPECT_EQ(describe(items), row.expected);
    }
}
