// End-to-end tests of the manager with a Seiko CAPD247 on USB presented through a umockdev
// testbed: detected, driven through the SII layer and answered by the virtual CAPD247; an
// unplug in the middle of a long print and the re-detection after it.
#include "Eventually.h"
#include "PrinterManager.h"
#include "Testbed.h"
#include "UsbPrinterIoctl.h"
#include "vprinter/Capd247.h"
#include "vprinter/Printed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

using namespace zelvo::PrinterManager;
using namespace std::chrono_literals;

namespace {

constexpr auto Patience = 10s;

// The node of the USB CAPD247 on port `port`, as Testbed::usbPrinter lays it out.
std::string capd247Node(int port) {
    const std::string n = std::to_string(port);
    return "/devices/pci0000:00/0000:00:14.0/usb1/1-" + n + "/1-" + n + ":1.0/usbmisc/lp" + n;
}

class Capd247EndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Testbed::available())
            GTEST_SKIP() << "not running under umockdev-wrapper";
        mTestbed = std::make_unique<Testbed>();
        mUsb = std::make_unique<UsbPrinterIoctl>();
        plug(0);
        mManager =
            std::make_unique<PrinterManager>("/dev/printer", "/nonexistent/voltrin-e2e.json");
        mManager->setConfig({{"statusPeriod", 50}});
    }
    void TearDown() override {
        if (mManager)
            mManager->stop();
        mManager.reset();
        mPrinter.reset();
        mUsb.reset();
    }

    // A CAPD247 on usb/lp<port> with a virtual printer on its end, /dev/printer pointing at it.
    void plug(int port) {
        const std::string node = "/dev/usb/lp" + std::to_string(port);
        mTestbed->add(Testbed::usbPrinter(
            port, "A: idVendor=0619\nA: idProduct=0116\nA: product=SII LTPDx47 Series.\n",
            "A: interface=Interface0 Bidirectional\nA: bInterfaceNumber=00\n"
            "A: bInterfaceProtocol=02\n"));
        mUsb->attach(*mTestbed, node);
        mPrinter = std::make_unique<vprinter::Capd247>(mTestbed->devFd(node));
        mTestbed->addSymlink("/dev/printer", "usb/lp" + std::to_string(port));
    }

    std::unique_ptr<Testbed> mTestbed;
    std::unique_ptr<UsbPrinterIoctl> mUsb;
    std::unique_ptr<vprinter::Capd247> mPrinter;
    std::unique_ptr<PrinterManager> mManager;
};

} // namespace

TEST_F(Capd247EndToEndTest, UnpluggedInALongPrintFailsAndIsFoundAgain) {
    mManager->start();
    ASSERT_TRUE(mManager->active());
    EXPECT_EQ(mManager->getModel(), "CAPD247/347");

    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += "line " + std::to_string(i) + "\n";
    std::thread unplug([&] {
        mPrinter->waitForBytes(4000, Patience);
        mPrinter->unplug();
        mTestbed->unplug("/sys" + capd247Node(0), "/dev/usb/lp0");
    });
    EXPECT_THROW(mManager->printLine(text), std::runtime_error);
    unplug.join();
    ASSERT_TRUE(eventually([&] { return !mManager->active(); }, Patience));

    plug(1);
    ASSERT_TRUE(eventually([&] { return mManager->active(); }, Patience));
    mManager->printLine("again");
    EXPECT_TRUE(mPrinter->waitFor(
        [](const vprinter::Capd247& p) {
            const auto lines = vprinter::textLines(p.printed());
            return std::find(lines.begin(), lines.end(), "again") != lines.end();
        },
        Patience));
}
