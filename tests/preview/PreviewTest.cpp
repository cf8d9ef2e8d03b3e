// Tests of ticket previews: tickets printed by the real TL60 driver on the virtual TL60, drawn,
// then read back (zbar for the codes, dot comparisons for the logo, ink boxes for the text).
#include "preview/Preview.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ImageFiles.h"
#include "Zbar.h"
#include "printers/Image.h"
#include "printers/custom/tl60/Driver.h"
#include "types/Barcode.h"
#include "types/QrCode.h"
#include "types/Style.h"
#include "vprinter/Printed.h"
#include "vprinter/PtyPair.h"
#include "vprinter/Tl60.h"
#include "preview/Glyphs.h"

namespace {

using namespace std::chrono_literals;
using preview::Bitmap;
using vprinter::Printed;
using zelvo::PrinterManager::Printers::Custom::TL60::Driver;
using zelvo::PrinterManager::Types::Barcode;
using zelvo::PrinterManager::Types::QrCode;
using zelvo::PrinterManager::Types::Style;

constexpr auto Patience = 5s;
const std::string QrData = "https://voltrin.example/t/42";
const std::string BarcodeData = "VPR-2024";
const std::string Word = "VOLTRIN";
constexpr int LogoWidth = 64;
constexpr int LogoHeight = 40;
constexpr int Margin = 18; // the TL60 driver's left margin (GS L)

// An asymmetric logo: a mirrored or turned copy does not match it.
bool logoInk(int x, int y) {
    return x < 6 || (y < 5 && x < 40) || x - y == 20 || (y > 30 && x > 50);
}

// Skips the test when the preview's fonts are missing.
#define REQUIRE_FONTS()                                                                            \
    do {                                                                                           \
        try {                                                                                      \
            preview::Glyphs probe;                                                                \
        } catch (const std::runtime_error& e) {                                                    \
            GTEST_SKIP() << "no preview fonts (fonts-dejavu-core): " << e.what();                  \
        }                                                                                          \
    } while (0)

// Rows of ink separated by blank rows: (first row, last row) of each band, top first.
std::vector<std::pair<int, int>> inkBands(const Bitmap& image) {
    std::vector<std::pair<int, int>> bands;
    bool inBand = false;
    for (int y = 0; y < image.height(); ++y) {
        bool ink = false;
        for (int x = 0; x < image.width() && !ink; ++x)
            ink = image.at(x, y);
        if (ink && !inBand)
            bands.emplace_back(y, y);
        if (ink)
            bands.back().second = y;
        inBand = ink;
    }
    return bands;
}

// The part of `image` between rows `band.first` and `band.second`.
Bitmap rows(const Bitmap& image, std::pair<int, int> band) {
    Bitmap out(image.width(), band.second - band.first + 1);
    for (int y = band.first; y <= band.second; ++y)
        for (int x = 0; x < image.width(); ++x)
            out.set(x, y - band.first, image.at(x, y));
    return out;
}

int inkCount(const Bitmap& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += image.at(x, y);
    return n;
}

// The logo's rows, from a PNG file read by the printers' image front end.
std::vector<unsigned char> logoRaster(const ImageFiles::TempDir& dir) {
    std::vector<unsigned> samples;
    for (int y = 0; y < LogoHeight; ++y)
        for (int x = 0; x < LogoWidth; ++x)
            samples.push_back(logoInk(x, y) ? 0 : 255);
    const std::string path = dir.file("logo.png");
    EXPECT_TRUE(ImageFiles::writePng(
        path, ImageFiles::Png(LogoWidth, LogoHeight, PNG_COLOR_TYPE_GRAY, 8, samples)));
    zelvo::PrinterManager::Printers::Image image;
    EXPECT_EQ(zelvo::PrinterManager::Printers::Image_open(path.c_str(), &image), 0);
    std::vector<unsigned char> bits(image.data, image.data + (image.width + 7) / 8 * image.height);
    zelvo::PrinterManager::Printers::Image_close(&image);
    return bits;
}

// The steps of one ticket, in reading order: the word plain and left, bold and centred, BIG
// at double size and centred, the logo, the QR code, the CODE128 barcode.
std::vector<std::function<void(Driver&)>> ticketSteps(const std::vector<unsigned char>& logo) {
    auto styled = [](Driver& d, auto change) {
        Style s = d.getStyle();
        change(s);
        d.setStyle(s);
    };
    auto plain = [styled](Driver& d) {
        styled(d, [](Style& s) {
            s.setAlign(Style::Left);
            s.setBold(false);
            s.setSize(0);
        });
    };
    return {
        [=](Driver& d) {
            plain(d);
            d.printUtf8Line(Word);
        },
        [=](Driver& d) {
            styled(d, [](Style& s) {
                s.setAlign(Style::Center);
                s.setBold(true);
            });
            d.printUtf8Line(Word);
            plain(d);
        },
        [=](Driver& d) {
            styled(d, [](Style& s) {
                s.setAlign(Style::Center);
                s.setSize(1);
            });
            d.printUtf8Line("BIG");
            plain(d);
        },
        [=](Driver& d) { d.printImgBuffer(logo, LogoWidth, LogoHeight); },
        [](Driver& d) { d.printQR(QrCode(QrData, QrCode::Medium)); },
        [](Driver& d) { d.printBarcode(Barcode(BarcodeData, Barcode::CODE128, Barcode::Under)); },
    };
}

// Prints the ticket twice on one TL60: upside down (the driver's default; steps last first, as
// an application printing upside down must, so the ticket reads in order once turned) and
// upright. Returns the two previews, in that order.
std::vector<Bitmap> printBothWays() {
    ImageFiles::TempDir dir;
    const auto steps = ticketSteps(logoRaster(dir));
    vprinter::PtyPair pty;
    vprinter::Tl60 printer(pty);
    {
        Driver driver(pty.path());
        for (auto step = steps.rbegin(); step != steps.rend(); ++step)
            (*step)(driver);
        driver.cut(true);
        driver.setConfig({{"reverse", false}});
        for (const auto& step : steps)
            step(driver);
        driver.cut(true);
    }
    EXPECT_TRUE(printer.waitFor(
        [](const vprinter::Tl60& p) {
            return vprinter::ofKind(p.printed(), Printed::Kind::Cut).size() >= 2;
        },
        Patience));
    preview::Preview preview(preview::Tl60Paper);
    return preview.add(printer.printed());
}

// Checks one upright-looking ticket: codes scan, the logo is there dot for dot, the text lines
// have their sizes, weights and alignment.
void checkReadable(const Bitmap& ticket, const std::string& which) {
    SCOPED_TRACE(which);
    EXPECT_EQ(ticket.width(), 448);

    auto symbols = Zbar::scan(ticket);
    std::sort(symbols.begin(), symbols.end());
    const std::vector<std::pair<std::string, std::string>> expected{{"CODE-128", BarcodeData},
                                                                    {"QR-Code", QrData}};
    EXPECT_EQ(symbols, expected);

    // The logo, left-aligned at the margin, somewhere down the ticket.
    bool logoFound = false;
    for (int top = 0; top + LogoHeight <= ticket.height() && !logoFound; ++top) {
        bool same = true;
        for (int y = 0; y < LogoHeight && same; ++y)
            for (int x = 0; x < LogoWidth && same; ++x)
                same = ticket.at(Margin + x, top + y) == logoInk(x, y);
        logoFound = same;
    }
    EXPECT_TRUE(logoFound) << "the logo's dots are not on the ticket";

    const auto bands = inkBands(ticket);
    ASSERT_GE(bands.size(), 3u);
    const Bitmap plain = rows(ticket, bands[0]);
    const Bitmap bold = rows(ticket, bands[1]);
    const Bitmap big = rows(ticket, bands[2]);
    int l, t, r, b;
    ASSERT_TRUE(plain.inkBox(l, t, r, b));
    EXPECT_GE(l, Margin);
    EXPECT_LE(l, Margin + 4) << "the plain line is left-aligned at the margin";
    const int plainWidth = r - l + 1;
    for (const auto& [name, line] : {std::pair{"bold", &bold}, std::pair{"big", &big}}) {
        ASSERT_TRUE(line->inkBox(l, t, r, b)) << name;
        const int leftSpace = l;
        const int rightSpace = ticket.width() - 1 - r;
        EXPECT_NEAR(leftSpace, rightSpace, 4) << name << " line is not centred";
    }
    EXPECT_GT(inkCount(bold), inkCount(plain) * 6 / 5) << "bold is not heavier";
    ASSERT_TRUE(big.inkBox(l, t, r, b));
    EXPECT_GE(big.height(), plain.height() * 17 / 10) << "double height";
    EXPECT_GE((r - l + 1) * Word.size(), plainWidth * 3 * 17 / 10) << "double width";
}

TEST(PreviewOfTl60Tickets, ReadBackUprightAndUpsideDownAlike) {
    REQUIRE_FONTS();
    const auto tickets = printBothWays();
    ASSERT_EQ(tickets.size(), 2u);
    const Bitmap& upsideDown = tickets[0];
    const Bitmap& upright = tickets[1];

    // Upside down, the paper is drawn as it leaves the printer: the text only reads once the
    // whole ticket is turned, and then it is the upright ticket dot for dot.
    checkReadable(upright, "upright");
    checkReadable(upsideDown.rotated180(), "upside down, turned");
    EXPECT_TRUE(upsideDown.rotated180().grey() == upright.grey())
        << "the turned upside-down ticket differs from the upright one";
    const auto bands = inkBands(upsideDown);
    ASSERT_FALSE(bands.empty());
    int l, t, r, b;
    ASSERT_TRUE(rows(upsideDown, bands.back()).inkBox(l, t, r, b));
    EXPECT_GT(l, 448 / 2) << "the last band of the unturned ticket is the plain line, at the right";
}

// Hand-made items, no driver: the code table in force picks the character a byte stands for.
TEST(PreviewOfItems, CodeTableSelectsTheCharacter) {
    REQUIRE_FONTS();
    struct Case {
        int table;
        unsigned char byte;
        char32_t expected;
    };
    // 0xD5 is the euro sign in code page 858 (TL60 table 19) and a box drawing in 437 (table 0).
    for (const Case c : {Case{19, 0xD5, U'€'}, Case{0, 0xD5, U'\u2552'}, Case{0, 'A', U'A'}}) {
        SCOPED_TRACE(c.table);
        Printed line;
        line.kind = Printed::Kind::Text;
        line.bytes = {c.byte};
        line.style.codeTable = c.table;
        Printed cut;
        cut.kind = Printed::Kind::Cut;
        preview::Preview preview(preview::Tl60Paper);
        const auto tickets = preview.add({line, cut});
        ASSERT_EQ(tickets.size(), 1u);
        preview::Glyphs glyphs;
        const Bitmap& cell = glyphs.cell(c.expected, 12, 24, false);
        ASSERT_GT(inkCount(cell), 0);
        Bitmap drawn(12, 24);
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 12; ++x)
                drawn.set(x, y, tickets[0].at(x, y));
        EXPECT_TRUE(drawn.grey() == cell.grey()) << "another character was drawn";
    }
}

// Decoded bytes: a table command inside a line changes the character of the bytes after it
// only, and the Windows pages have their euro sign.
TEST(PreviewOfItems, TableSwitchesInsideALineAndTheEuroSign) {
    REQUIRE_FONTS();
    struct Case {
        const char* what;
        const preview::PaperModel& paper;
        vprinter::Bytes bytes;
        std::u32string expected;
    };
    const Case cases[] = {
        {"TL60: 858, Greek from 737, 858 again",
         preview::Tl60Paper,
         {0x1B, 't', 19, 'A', 0x1B, 't', 14, 0x89, 0x98, 0x1B, 't', 19, 0xD5, 0x0A},
         U"A\u039a\u03b1\u20ac"},
        {"mPlus2: 1253's euro sign, u-umlaut from 437",
         preview::Mplus2Paper,
         {0x1B, 't', 47, 0x80, 0x1B, 't', 0, 0x81, 0x1B, 't', 47, 0xD9, 0x0A},
         U"\u20ac\u00fc\u03a9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vprinter::EscPosDecoder decoder;
        std::vector<Printed> items = decoder.feed(c.bytes);
        Printed cut;
        cut.kind = Printed::Kind::Cut;
        items.push_back(cut);
        preview::Preview preview(c.paper);
        const auto tickets = preview.add(items);
        ASSERT_EQ(tickets.size(), 1u);
        preview::Glyphs glyphs;
        for (size_t i = 0; i < c.expected.size(); ++i) {
            const Bitmap& cell = glyphs.cell(c.expected[i], 12, 24, false);
            ASSERT_GT(inkCount(cell), 0);
            Bitmap drawn(12, 24);
            for (int y = 0; y < 24; ++y)
                for (int x = 0; x < 12; ++x)
                    drawn.set(x, y, tickets[0].at(static_cast<int>(i) * 12 + x, y));
            EXPECT_TRUE(drawn.grey() == cell.grey()) << "character " << i;
        }
    }
}

TEST(PreviewOfItems, TicketsEndAtCutsAndEmptyCutsMakeNone) {
    REQUIRE_FONTS();
    Printed line;
    line.kind = Printed::Kind::Text;
    line.bytes = {'x'};
    Printed cut;
    cut.kind = Printed::Kind::Cut;
    preview::Preview preview(preview::Tl60Paper);
    EXPECT_EQ(preview.add({cut, line, cut, cut, line}).size(), 1u);
    EXPECT_TRUE(preview.pending());
    EXPECT_EQ(preview.finish().height(), preview::Tl60Paper.lineSpacing);
    EXPECT_FALSE(preview.pending());
    EXPECT_TRUE(preview.finish().empty());
}

} // namespace
