// Tests of lines that no code table of a printer can print whole: the line drawer (shaping,
// right-to-left order, fonts, alignment) and the drivers' drawn lines and their reports.
#include "printers/text/LineDrawer.h"

#include "Eventually.h"
#include "printers/custom/kpm54/Driver.h"
#include "printers/custom/mplus2/Driver.h"
#include "printers/text/Encoder.h"
#include "vprinter/Kpm54.h"
#include "vprinter/Mplus2.h"
#include "vprinter/PtyPair.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace zelvo::PrinterManager::Printers;
using namespace std::chrono_literals;

namespace {

const std::string DejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// A CJK font from a small Debian package (fonts-wqy-microhei).
const std::string CjkFont = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";

bool installed(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// Sets the drawers' font list for one test and restores the defaults after it.
class FontList {
public:
    explicit FontList(std::vector<std::string> files) { Text::LineDrawer::setFontFiles(files); }
    ~FontList() { Text::LineDrawer::setFontFiles({}); }
};

// The leftmost and rightmost black columns of a drawn line (-1, -1 when it is white), and the
// number of black dots.
struct Ink {
    long left = -1;
    long right = -1;
    long dots = 0;
};

Ink ink(const Text::DrawnLine& line) {
    Ink found;
    const unsigned long rowBytes = line.width / 8;
    for (unsigned long y = 0; y < line.height; ++y)
        for (unsigned long x = 0; x < line.width; ++x)
            if (line.bits[y * rowBytes + x / 8] & (0x80 >> (x % 8))) {
                const auto column = static_cast<long>(x);
                found.left = found.left < 0 ? column : std::min(found.left, column);
                found.right = std::max(found.right, column);
                ++found.dots;
            }
    return found;
}

// The x of the glyph standing for the character at `cluster`.
long glyphX(const Text::DrawnLine& line, unsigned cluster) {
    for (const Text::PlacedGlyph& glyph : line.glyphs)
        if (glyph.cluster == cluster)
            return glyph.x;
    ADD_FAILURE() << "no glyph for character " << cluster;
    return -1;
}

constexpr Text::DrawStyle Cell{384, 24};

TEST(LineDrawer, ArabicIsShapedAndRunsRightToLeftAtTheCellHeight) {
    if (!installed(DejaVu))
        GTEST_SKIP() << "DejaVu Sans (fonts-dejavu-core) is not installed";
    FontList fonts({DejaVu});
    Text::LineDrawer drawer;

    // "marhaban": five letters; the first logical one stands rightmost.
    const Text::DrawnLine hello = drawer.draw("\u0645\u0631\u062d\u0628\u0627", Cell);
    EXPECT_EQ(hello.height, 24u);
    EXPECT_EQ(hello.width, 384u);
    EXPECT_EQ(hello.bits.size(), 384u / 8 * 24);
    EXPECT_TRUE(hello.missing.empty());
    ASSERT_EQ(hello.glyphs.size(), 5u);
    for (unsigned i = 1; i < 5; ++i)
        EXPECT_LT(glyphX(hello, i), glyphX(hello, i - 1)) << "character " << i;
    EXPECT_GT(ink(hello).dots, 0);

    // Lam and alef join into one ligature glyph; a joined beh is not the isolated one.
    EXPECT_EQ(drawer.draw("\u0644\u0627", Cell).glyphs.size(), 1u);
    EXPECT_NE(drawer.draw("\u0628\u0628\u0628", Cell).bits,
              drawer.draw("\u0628 \u0628 \u0628", Cell).bits);

    // A left-to-right line keeps its Latin start on the left and turns the Arabic run.
    const Text::DrawnLine mixed = drawer.draw("ab \u0645\u0631", Cell);
    EXPECT_LT(glyphX(mixed, 0), glyphX(mixed, 1));
    EXPECT_LT(glyphX(mixed, 1), glyphX(mixed, 4));
    EXPECT_LT(glyphX(mixed, 4), glyphX(mixed, 3));
}

TEST(LineDrawer, AlignmentBoldAndSize) {
    if (!installed(DejaVu))
        GTEST_SKIP() << "DejaVu Sans (fonts-dejavu-core) is not installed";
    FontList fonts({DejaVu});
    Text::LineDrawer drawer;
    Text::DrawStyle style = Cell;

    const Ink left = ink(drawer.draw("Total", style));
    style.align = Text::DrawStyle::Right;
    const Ink right = ink(drawer.draw("Total", style));
    style.align = Text::DrawStyle::Center;
    const Ink center = ink(drawer.draw("Total", style));
    EXPECT_LT(left.left, 4);
    EXPECT_GT(right.right, 384 - 4);
    EXPECT_NEAR(center.left, 384 - 1 - center.right, 3);

    style.align = Text::DrawStyle::Left;
    style.bold = true;
    EXPECT_GT(ink(drawer.draw("Total", style)).dots, left.dots);

    style.bold = false;
    style.cellHeight = 48; // double size
    const Text::DrawnLine big = drawer.draw("Total", style);
    EXPECT_EQ(big.height, 48u);
    EXPECT_GT(ink(big).dots, 3 * left.dots);
}

struct CjkCase {
    const char* what;
    std::vector<std::string> fonts;
    std::u32string missing;
};

TEST(LineDrawer, CjkDrawsWithACjkFontAndIsMissingWithoutOne) {
    if (!installed(DejaVu))
        GTEST_SKIP() << "DejaVu Sans (fonts-dejavu-core) is not installed";
    const std::vector<CjkCase> cases = {
        {"DejaVu alone: both missing, drawn as ?", {DejaVu}, U"\u4f60\u597d"},
        {"with a CJK font", {DejaVu, CjkFont}, U""},
    };
    for (const CjkCase& c : cases) {
        if (!std::all_of(c.fonts.begin(), c.fonts.end(), installed)) {
            std::printf("skipped \"%s\": a font is not installed\n", c.what);
            continue;
        }
        FontList fonts(c.fonts);
        Text::LineDrawer drawer;
        const Text::DrawnLine line = drawer.draw("\u4f60\u597d 1", Cell);
        EXPECT_EQ(line.missing, c.missing) << c.what;
        EXPECT_EQ(line.glyphs.size(), 4u) << c.what;
        EXPECT_GT(ink(line).dots, 0) << c.what;
    }
}

TEST(LineDrawer, NoFontLeavesTheLineWhiteAndEveryCharacterMissing) {
    FontList fonts({"/nonexistent/font.ttf"});
    Text::LineDrawer drawer;
    EXPECT_FALSE(drawer.usable());
    const Text::DrawnLine line = drawer.draw("\u0645a", Cell);
    EXPECT_EQ(line.missing, U"\u0645a");
    EXPECT_EQ(ink(line).dots, 0);
}

// A KPM54 knows table 0 (437) only: Arabic and a character outside the BMP are drawn with the
// default fallback, "?" with "replace"; each line is reported once with its characters.
struct Reported {
    const char* what;
    nlohmann::json settings;
    const char* text;
    vprinter::Printed::Kind kind; // what the line prints as
    std::string warning;
};

TEST(TextFallback, DriversDrawOrReplaceAndReportTheLine) {
    if (!installed(DejaVu))
        GTEST_SKIP() << "DejaVu Sans (fonts-dejavu-core) is not installed";
    FontList fonts({DejaVu});
    const nlohmann::json replace = {{"textFallback", "replace"}};
    const std::vector<Reported> cases = {
        {"Arabic drawn", nullptr, "\u0645\u0631", vprinter::Printed::Kind::Raster,
         "\"\u0645\u0631\": drawn: \u0645 (U+0645), \u0631 (U+0631)"},
        {"Arabic replaced", replace, "\u0645\u0631", vprinter::Printed::Kind::Text,
         "\"\u0645\u0631\": printed as \"?\": \u0645 (U+0645), \u0631 (U+0631)"},
        {"no font has it: drawn as ?", nullptr, "a\U0001D11E", vprinter::Printed::Kind::Raster,
         "\"a\U0001D11E\": printed as \"?\": \U0001D11E (U+1D11E)"},
        {"ASCII: nothing to report", nullptr, "abc", vprinter::Printed::Kind::Text, ""},
    };
    for (const Reported& c : cases) {
        vprinter::PtyPair pty;
        vprinter::Kpm54 printer(pty);
        Custom::KPM54::Driver driver(pty.path());
        std::mutex mutex;
        std::vector<std::string> warnings;
        driver.mTextWarning.connect([&](const std::string& warning) {
            std::lock_guard<std::mutex> lock(mutex);
            warnings.push_back(warning);
        });
        if (!c.settings.is_null())
            driver.setConfig(c.settings);
        printer.clear();
        driver.printUtf8Line(c.text);
        ASSERT_TRUE(printer.waitForItem(c.kind, 5s)) << c.what;
        if (c.kind == vprinter::Printed::Kind::Raster) {
            const auto rasters = vprinter::ofKind(printer.printed(), c.kind);
            EXPECT_EQ(rasters.front().height, 24u) << c.what << ": one band, the cell's height";
            EXPECT_TRUE(vprinter::ofKind(printer.printed(), vprinter::Printed::Kind::Text).empty())
                << c.what;
        } else if (c.settings == replace) {
            EXPECT_EQ(vprinter::textLines(printer.printed()).back(), "??") << c.what;
        }
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(warnings, c.warning.empty() ? std::vector<std::string>{}
                                              : std::vector<std::string>{c.warning})
            << c.what;
    }
}

// The mPlus2 has an Arabic table (50, code page 1256), but its cells print left to right and
// unshaped: the line is drawn, and only "replace" takes the table's bytes.
TEST(TextFallback, RightToLeftTextFromAnotherTableIsDrawn) {
    if (!installed(DejaVu))
        GTEST_SKIP() << "DejaVu Sans (fonts-dejavu-core) is not installed";
    FontList fonts({DejaVu});
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "replace" : "raster");
        vprinter::PtyPair pty;
        vprinter::Mplus2 printer(pty);
        Custom::mPlus2::Driver driver(pty.path());
        if (replace)
            driver.setConfig({{"textFallback", "replace"}});
        printer.clear();
        driver.printUtf8Line("\u0645\u0631");
        const auto kind = replace ? vprinter::Printed::Kind::Text : vprinter::Printed::Kind::Raster;
        ASSERT_TRUE(printer.waitForItem(kind, 5s));
        if (replace) {
            const vprinter::Printed line =
                vprinter::ofKind(printer.printed(), vprinter::Printed::Kind::Text).back();
            EXPECT_EQ(vprinter::hex(line.bytes), "e3 d1"); // 1256's meem and reh
            EXPECT_EQ(line.tables, (std::vector<int>{50, 50}));
        }
    }
}

} // namespace
