// End-to-end tests of the manager with real detection: a TL60 presented through a umockdev
// testbed, found by libudev, driven by its real driver, answered by the virtual TL60.
#include "Expect.h"
#include "ManagerRig.h"
#include "vprinter/Printed.h"
#include "vprinter/Tl60.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

using namespace zelvo::PrinterManager;
using namespace std::chrono_literals;

namespace {

// Bits of the status word the manager publishes; the paper-out status is 0x10 | 0x40000, which is
// 0x00040010.
constexpr uint32_t kActive = 1u << 4;
constexpr uint32_t kOutOfPaper = 1u << 18;

// A TL60 on USB.
class EndToEndTest : public ManagerRig<vprinter::Tl60> {
protected:
    // The manufacturer and product attributes are what detection reads to pick the TL60 driver for
    // this USB node.
    std::string device(int port) override {
        return Testbed::usbPrinter(port,
                                   "A: manufacturer=CUSTOM Engineering S.p.A.\nA: product=TL60\n",
                                   "A: bInterfaceNumber=00\nA: bInterfaceProtocol=02\n");
    }
    std::unique_ptr<vprinter::Tl60> printerOn(int fd) override {
        return std::make_unique<vprinter::Tl60>(fd);
    }
};

} // namespace

TEST_F(EndToEndTest, DetectedTl60PrintsUtf8InItsCodePage) {
    mManager->start();
    ASSERT_TRUE(mManager->active());
    EXPECT_EQ(mManager->getModel(), "Custom TL60");
    EXPECT_EQ(mManager->getType(), "USB");

    mPrinter->clear();
    // "café 5€" in UTF-8, two and three bytes for the accented letter and the euro sign, must
    // reach the printer as one code-page byte each, 0x82 and 0xD5 as the check below expects.
    mManager->printUtf8Line("caf\xC3\xA9 5\xE2\x82\xAC");
    ASSERT_TRUE(mPrinter->waitFor(
        [](const vprinter::Tl60& p) { return !vprinter::textLines(p.printed()).empty(); }, 5s));
    const auto lines = vprinter::textLines(mPrinter->printed());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "caf\x82 5\xD5");
}

TEST_F(EndToEndTest, PaperOutIsPublishedOnceAndBlocksPrinting) {
    mManager->start();
    ASSERT_TRUE(eventually([&] { return !published().empty(); }));
    mPrinter->setPaperOut(true);
    ASSERT_TRUE(eventually([&] { return published().back() == (kActive | kOutOfPaper); }));
    // With a 50 ms status period, 200 ms spans several polls of the same paper-out state, and none
    // of them may publish it again.
    std::this_thread::sleep_for(200ms);
    const auto all = published();
    EXPECT_EQ(std::count(all.begin(), all.end(), kActive | kOutOfPaper), 1);

    mPrinter->clear();
    // The refusal names the status word in hex: kOutOfPaper | kActive.
    expectThrowWithText<std::runtime_error>([&] { mManager->printLine("ticket"); }, "0x00040010");
    // Gives a request that slipped through time to show up on the printer.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(vprinter::textLines(mPrinter->printed()).empty());
}

TEST_F(EndToEndTest, UnpluggedPrinterIsDroppedAndFoundAgain) {
    mManager->start();
    ASSERT_TRUE(eventually([&] { return !published().empty(); }));
    mPrinter->unplug();
    // The virtual printer goes silent first, then the testbed removes both the sysfs device and
    // its /dev node, as a real unplug would.
    mTestbed->unplug("/sys" + usbNode(0), "/dev/usb/lp0");
    ASSERT_TRUE(eventually([&] { return !mManager->active(); }));
    // The lost printer is published, without the active bit.
    ASSERT_TRUE(eventually([&] { return (published().back() & kActive) == 0; }));
    expectThrowWithText<std::invalid_argument>([&] { mManager->printLine("x"); },
                                               "Driver not active");

    // A fresh publication is required, not the last one from before the unplug.
    const size_t before = published().size();
    // A different port, so the printer is found as a new node behind the same /dev/printer link.
    plug(1);
    ASSERT_TRUE(eventually([&] { return mManager->active() && published().size() > before; }))
        << "active " << mManager->active() << ", publications " << published().size() << " (had "
        << before << ")";
    EXPECT_EQ(published().back() & kActive, kActive);
    mManager->printLine("again");
    ASSERT_TRUE(mPrinter->waitFor(
        [](const vprinter::Tl60& p) {
            const auto lines = vprinter::textLines(p.printed());
            return std::find(lines.begin(), lines.end(), "again") != lines.end();
        },
        5s));
}
