// End-to-end tests of the manager with real detection and the Sanei drivers: an SK1311 or
// SK1211 presented through a umockdev testbed (its IEEE 1284 identification in the device
// database, the device-ID request answered), found by libudev, driven by its real driver,
// answered by the virtual Sanei.
#include "Expect.h"
#include "ManagerRig.h"
#include "vprinter/Printed.h"
#include "vprinter/Sanei.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

using namespace zelvo::PrinterManager;
using namespace std::chrono_literals;

namespace {

struct SaneiCase {
    const char* name;
    const char* ieee1284Id;
    vprinter::Sanei::Options (*options)();
};

void PrintTo(const SaneiCase& c, std::ostream* out) {
    *out << c.name;
}

const SaneiCase Cases[] = {
    {"SK1311", "MFG:SANEI;MDL: SK Series;CMD:ESCPOS;CLS:Printers;DES:3inch Printe",
     &vprinter::Sanei::sk1311},
    {"SK1211", "MFG:SANEI;MDL: SK1-21 Series;CMD:ESCPOS;CLS:Printers;DES:2inch Printe",
     &vprinter::Sanei::sk1211},
};

constexpr uint32_t kActive = 1u << 4;
constexpr uint32_t kOutOfPaper = 1u << 18;

// The case's model on USB, its device-ID request answered.
class SaneiEndToEnd : public ManagerRig<vprinter::Sanei, ::testing::TestWithParam<SaneiCase>> {
protected:
    std::string device(int port) override {
        return Testbed::usbPrinter(port, "A: product=SK1\n",
                                   std::string("A: ieee1284_id=") + GetParam().ieee1284Id +
                                       "\nA: bInterfaceNumber=00\n"
                                       "A: bInterfaceProtocol=02\n");
    }
    std::unique_ptr<UsbPrinterIoctl> usbRequests() override {
        return std::make_unique<UsbPrinterIoctl>(GetParam().ieee1284Id);
    }
    std::unique_ptr<vprinter::Sanei> printerOn(int fd) override {
        return std::make_unique<vprinter::Sanei>(fd, vprinter::VirtualPrinter::Ownership::Borrowed,
                                                 GetParam().options());
    }
};

} // namespace

// Greek text leaves in code page 1253, the Sanei's default table.
TEST_P(SaneiEndToEnd, DetectedAndPrintsUtf8InItsCodePage) {
    mManager->start();
    ASSERT_TRUE(mManager->active());
    EXPECT_EQ(mManager->getType(), "USB");
    EXPECT_EQ(1, mUsb->deviceIdRequests());

    mPrinter->clear();
    mManager->printUtf8Line("\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7");
    ASSERT_TRUE(mPrinter->waitFor(
        [](const vprinter::Sanei& p) { return !vprinter::textLines(p.printed()).empty(); }, 5s));
    const auto lines = vprinter::textLines(mPrinter->printed());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "\xCA\xE1\xEB\xE7");
}

TEST_P(SaneiEndToEnd, PaperOutIsPublishedAndBlocksPrinting) {
    mManager->start();
    ASSERT_TRUE(eventually([&] { return !published().empty(); }));
    mPrinter->setPaperOut(true);
    ASSERT_TRUE(eventually([&] { return published().back() == (kActive | kOutOfPaper); }));

    mPrinter->clear();
    expectThrowWithText<std::runtime_error>([&] { mManager->printLine("ticket"); }, "0x00040010");
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(vprinter::textLines(mPrinter->printed()).empty());
}

INSTANTIATE_TEST_SUITE_P(BothModels, SaneiEndToEnd, ::testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.name); });
