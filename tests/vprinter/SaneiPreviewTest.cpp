// Ticket previews of the virtual Sanei printers: what the real Sanei drivers print (raster bands
// ended by GS / 01, an empty line after each image, the code table of their own command) is
// drawn on paper of the model's width, and the codes in it scan.
#include "preview/Preview.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Zbar.h"
#include "printers/sanei/sk1211/Driver.h"
#include "printers/sanei/sk1311/Driver.h"
#include "types/Barcode.h"
#include "types/QrCode.h"
#include "vprinter/Printed.h"
#include "vprinter/PtyPair.h"
#include "vprinter/Sanei.h"
#include "preview/Glyphs.h"

namespace {

using namespace std::chrono_literals;
namespace Sanei = zelvo::PrinterManager::Printers::Sanei;
using zelvo::PrinterManager::Types::Barcode;
using zelvo::PrinterManager::Types::QrCode;

const std::string QrData = "https://voltrin.example/sanei/7";

// Prints a Greek line, a QR code and a barcode upright on the driver `Model`, cuts, and returns
// the previews of `paper`.
template <typename Model>
std::vector<preview::Bitmap> printTicket(vprinter::Sanei::Options options,
                                          const preview::PaperModel& paper) {
    vprinter::PtyPair pty;
    vprinter::Sanei printer(pty, std::move(options));
    {
        Model driver(pty.path());
        driver.setConfig({{"reverse", false}});
        driver.printUtf8Line("\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7");
        driver.printQR(QrCode(QrData, QrCode::Medium));
        driver.printBarcode(Barcode("SK-42", Barcode::CODE128, Barcode::None));
        driver.cut(true);
    }
    EXPECT_TRUE(printer.waitForItem(vprinter::Printed::Kind::Cut, 5s));
    preview::Preview preview(paper);
    return preview.add(printer.printed());
}

void checkTicket(const std::vector<preview::Bitmap>& tickets, int width) {
    ASSERT_EQ(tickets.size(), 1u);
    EXPECT_EQ(tickets[0].width(), width);
    const auto symbols = Zbar::scan(tickets[0]);
    EXPECT_NE(std::find(symbols.begin(), symbols.end(),
                        std::pair<std::string, std::string>{"QR-Code", QrData}),
              symbols.end());
    EXPECT_NE(std::find(symbols.begin(), symbols.end(),
                        std::pair<std::string, std::string>{"CODE-128", "SK-42"}),
              symbols.end());
}

class SaneiPreview : public ::testing::Test {
protected:
    void SetUp() override {
        try {
            preview::Glyphs probe;
        } catch (const std::runtime_error& e) {
            GTEST_SKIP() << "no preview fonts (fonts-dejavu-core): " << e.what();
        }
    }
};

} // namespace

TEST_F(SaneiPreview, Sk1311TicketIs576DotsWideAndScans) {
    checkTicket(
        printTicket<Sanei::SK1311::Driver>(vprinter::Sanei::sk1311(), preview::Sk1311Paper), 576);
}

TEST_F(SaneiPreview, Sk1211TicketIs448DotsWideAndScans) {
    checkTicket(
        printTicket<Sanei::SK1211::Driver>(vprinter::Sanei::sk1211(), preview::Sk1211Paper), 448);
}

// The code table command reaches the decoder: the Greek line is decoded with table 36.
TEST(SaneiDecoding, TheCodeTableCommandSetsTheTable) {
    vprinter::PtyPair pty;
    vprinter::Sanei printer(pty, vprinter::Sanei::sk1211());
    {
        Sanei::SK1211::Driver driver(pty.path());
        driver.printUtf8Line("\xCE\x9A");
    }
    ASSERT_TRUE(printer.waitForItem(vprinter::Printed::Kind::Text, 5s));
    const auto texts = vprinter::ofKind(printer.printed(), vprinter::Printed::Kind::Text);
    EXPECT_EQ(texts.back().style.codeTable, 36);
    const auto items = printer.printed();
    EXPECT_EQ(std::count_if(items.begin(), items.end(),
                            [](const vprinter::Printed& item) { return item.name == "ESC t"; }),
              1);
}
