// ManagerRig: a test fixture of the manager with real detection over a umockdev testbed, one
// model's USB printer on usb/lp<port> answered by its virtual printer, and every status the
// manager publishes. The model's fixture says what it presents and which virtual printer serves.
#pragma once

#include "Eventually.h"
#include "PrinterManager.h"
#include "StatusRecorder.h"
#include "Testbed.h"
#include "UsbPrinterIoctl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

template <typename Printer, typename Base = ::testing::Test> class ManagerRig : public Base {
protected:
    using PrinterManager = zelvo::PrinterManager::PrinterManager;

    // The node of the USB printer on port `port`, as Testbed::usbPrinter lays it out.
    static std::string usbNode(int port) {
        const std::string n = std::to_string(port);
        return "/devices/pci0000:00/0000:00:14.0/usb1/1-" + n + "/1-" + n + ":1.0/usbmisc/lp" + n;
    }

    // The model's testbed description of its printer on port `port` (Testbed::usbPrinter).
    virtual std::string device(int port) = 0;
    // The virtual printer on the printer's end `fd` of the node.
    virtual std::unique_ptr<Printer> printerOn(int fd) = 0;
    // What answers the node's USB printer requests (the device ID); none by default.
    virtual std::unique_ptr<UsbPrinterIoctl> usbRequests() { return nullptr; }

    void SetUp() override {
        if (!Testbed::available())
            GTEST_SKIP() << "not running under umockdev-wrapper";
        Log::open("voltrin-e2e", std::getenv("VOLTRIN_TEST_LOG") != nullptr, false);
        mTestbed = std::make_unique<Testbed>();
        mUsb = usbRequests();
        plug(0);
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

    // Presents the printer on usb/lp<port> with a virtual printer on its end, and points the
    // /dev/printer link at it, as a udev rule would.
    void plug(int port) {
        const std::string node = "/dev/usb/lp" + std::to_string(port);
        mTestbed->add(device(port));
        if (mUsb)
            mUsb->attach(*mTestbed, node);
        mPrinter = printerOn(mTestbed->devFd(node));
        mTestbed->addSymlink("/dev/printer", "usb/lp" + std::to_string(port));
    }

    std::vector<uint32_t> published() { return mStatuses->published(); }
    template <typename Pred>
    static bool eventually(Pred done,
                           std::chrono::milliseconds patience = std::chrono::seconds(10)) {
        return ::eventually(done, patience);
    }

    std::unique_ptr<Testbed> mTestbed;
    std::unique_ptr<UsbPrinterIoctl> mUsb; // null when the model has none
    std::unique_ptr<Printer> mPrinter;
    std::unique_ptr<PrinterManager> mManager;
    std::unique_ptr<StatusRecorder> mStatuses;
};
