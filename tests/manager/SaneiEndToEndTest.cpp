// End-to-end tests of the manager with real detection and the Sanei drivers: an SK1311 or
// SK1211 presented through a umockdev testbed (its IEEE 1284 identification in the device
// database, the device-ID request answered), found by libudev, driven by its real driver,
// answered by the virtual Sanei.
#include "Eventually.h"
#include "Expect.h"
#include "PrinterManager.h"
#include "StatusRecorder.h"
#include "Testbed.h"
#include "UsbPrinterIoctl.h"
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

class SaneiEndToEnd : public ::testing::TestWithParam<SaneiCase> {
protected:
    void SetUp() override {
        if (!Testbed::available())
            GTEST_SKIP() << "not running under umockdev-wrapper";
        Log::open("voltrin-sanei-e2e", getenv("VOLTRIN_TEST_LOG") != nullptr, false);
        mTestbed = std::make_unique<Testbed>();
        mTestbed->add(Testbed::usbPrinter(0, "A: product=SK1\n",
                                          std::string("A: ieee1284_id=") + GetParam().ieee1284Id +
                                              "\nA: bInterfaceNumber=00\n"
                                              "A: bInterfaceProtocol=02\n"));
        mUsb = std::make_unique<UsbPrinterIoctl>(GetParam().ieee1284Id);
        mUsb->attach(*mTestbed, "/dev/usb/lp0");
        mPrinter = std::make_unique<vprinter::Sanei>(mTestbed->devFd("/dev/usb/lp0"),
                                                     vprinter::VirtualPrinter::Ownership::Borrowed,
                                                     GetParam().options());
        mTestbed->addSymlink("/dev/printer", "usb/lp0");
        mManager =
            std::make_unique<PrinterManager>("/dev/printer", "/nonexistent/voltrin-e2e.json");
        mStatuses = std::make_unique<StatusRecorder>(*mManager);
        mManager->setConfig({{"statusPeriod", 50}});
    }
    void TearDown() override {
        if (mManager)
            mManager->stop();
        mStatuses.reset();
        mManager.reset();
        mPrinter.reset();
        mUsb.reset();
    }

    std::vector<uint32_t> published() { return mStatuses->published(); }
    template <typename Pred> static bool eventually(Pred done) { return ::eventually(done, 10s); }

    std::unique_ptr<Testbed> mTestbed;
    std::unique_ptr<UsbPrinterIoctl> mUsb;
    std::unique_ptr<vprinter::Sanei> mPrinter;
    std::unique_ptr<PrinterManager> mManager;
    std::unique_ptr<StatusRecorder> mStatuses;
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
