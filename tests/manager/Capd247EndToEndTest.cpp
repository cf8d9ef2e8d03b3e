// End-to-end tests of the manager with a Seiko CAPD247 on USB presented through a umockdev
// testbed: detected, driven through the SII layer and answered by the virtual CAPD247; an
// unplug in the middle of a long print and the re-detection after it.
#include "Detection.h"
#include "ManagerRig.h"
#include "printers/DeviceError.h"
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

// A CAPD247 on USB, its USB printer requests answered.
class Capd247EndToEndTest : public ManagerRig<vprinter::Capd247> {
protected:
    std::string device(int port) override {
        return Testbed::usbPrinter(
            port, "A: idVendor=0619\nA: idProduct=0116\nA: product=SII LTPDx47 Series.\n",
            "A: interface=Interface0 Bidirectional\nA: bInterfaceNumber=00\n"
            "A: bInterfaceProtocol=02\n");
    }
    std::unique_ptr<UsbPrinterIoctl> usbRequests() override {
        return std::make_unique<UsbPrinterIoctl>();
    }
    std::unique_ptr<vprinter::Capd247> printerOn(int fd) override {
        return std::make_unique<vprinter::Capd247>(fd);
    }
};

} // namespace

TEST_F(Capd247EndToEndTest, UnpluggedInALongPrintFailsAndIsFoundAgain) {
    mManager->start();
    ASSERT_TRUE(mManager->active());
    EXPECT_EQ(mManager->getModel(), "CAPD247/347");

    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += "line " + std::to_string(i) + "\n";
    // The printer reads at a line's pace (100 KB/s), so the driver is still writing when it is
    // pulled out, however the threads are scheduled.
    mPrinter->setBaud(1000000);
    std::thread unplug([&] {
        mPrinter->waitForBytes(4000, Patience);
        mPrinter->unplug();
        mTestbed->unplug("/sys" + usbNode(0), "/dev/usb/lp0");
    });
    // The SII layer reports the failed write as a device failure, and the manager drops the
    // driver before the request returns.
    EXPECT_THROW(mManager->printLine(text), Printers::DeviceError);
    unplug.join();
    EXPECT_FALSE(mManager->active());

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

// Port 02 of an FTDI quad serial adapter: detection builds the CAPD247 driver, which opens the
// tty through the SII layer as a serial line (its TIOCEXCL passed through to the node).
TEST(Capd247SerialDetection, Port2OfAQuadAdapter) {
    if (!Testbed::available())
        GTEST_SKIP() << "not running under umockdev-wrapper";
    Testbed testbed;
    const std::string usb = "/devices/pci0000:00/0000:00:14.0/usb1/1-9";
    const std::string intf = usb + "/1-9:1.2";
    testbed.add("P: " + intf +
                "/ttyUSB2/tty/ttyUSB2\nN: ttyUSB2\nE: DEVNAME=/dev/ttyUSB2\n"
                "E: SUBSYSTEM=tty\nE: MAJOR=188\nE: MINOR=2\nA: dev=188:2\n\n"
                "P: " +
                intf +
                "/ttyUSB2\nE: SUBSYSTEM=usb-serial\n\n"
                "P: " +
                intf +
                "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\n"
                "A: interface=Quad RS232-HS\nA: bInterfaceProtocol=ff\nA: bInterfaceNumber=02\n\n"
                "P: " +
                usb +
                "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: idVendor=0403\n"
                "A: idProduct=6011\nA: product=Quad RS232-HS\n");
    UsbPrinterIoctl passThrough;
    passThrough.attach(testbed, "/dev/ttyUSB2");
    vprinter::Capd247 printer(testbed.devFd("/dev/ttyUSB2"));

    const auto driver = detectDriver("/dev/ttyUSB2");
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(driver->getModel(), "CAPD247/347");
    EXPECT_EQ(driver->getFirmwareVersion(), "53");
    driver->printString("serial");
    EXPECT_TRUE(printer.waitFor(
        [](const vprinter::Capd247& p) {
            const auto lines = vprinter::textLines(p.printed());
            return std::find(lines.begin(), lines.end(), "serial") != lines.end();
        },
        Patience));
}
