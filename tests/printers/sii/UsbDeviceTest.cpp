// The SII device layer on umockdev testbed nodes: the USB open with its device-ID request, the
// USB soft reset, and a serial adapter's tty node.
#include "OutputCapture.h"
#include "Testbed.h"
#include "UsbPrinterIoctl.h"
#include "printers/sii/SiiApi.h"

#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A umockdev record of a tty node below a USB interface. Only the serial test adds it, so in the
// other tests the printer node stands alone.
const char* kSerialAdapterPort =
    "P: /devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.2/ttyUSB0/tty/ttyUSB0\n"
    "N: ttyUSB0\nE: DEVNAME=/dev/ttyUSB0\nE: SUBSYSTEM=tty\nE: MAJOR=188\nE: MINOR=0\n"
    "A: dev=188:0\n";

class SiiUsb : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Testbed::available())
            GTEST_SKIP() << "needs umockdev-wrapper";
        // This is set before any open, because the tests compare the "[SII]" lines on stdout word
        // for word.
        sii_set_debug_enalbe(1);
        // Each test starts with this one USB printer node, which the tests open as /dev/usb/lp0.
        testbed.add(Testbed::usbPrinter(0, "A: product=Test\n", "A: bInterfaceProtocol=02\n"));
    }

    // Collects what the device side of `node` got. It stops at `count` bytes, at a poll that sees
    // nothing for 2 s, or at a read that ends or fails, so the result can be shorter than `count`.
    std::string received(const std::string& node, size_t count) {
        std::string bytes;
        const int fd = testbed.devFd(node);
        while (bytes.size() < count) {
            pollfd entry{fd, POLLIN, 0};
            // Each wait gets its own 2000 ms, so bytes that come in a trickle can stretch the
            // total past 2 s.
            if (::poll(&entry, 1, 2000) <= 0)
                break;
            char chunk[256];
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n <= 0)
                break;
            bytes.append(chunk, static_cast<size_t>(n));
        }
        return bytes;
    }

    Testbed testbed;
};

} // namespace

TEST_F(SiiUsb, OpenAsksForTheDeviceIdThenWritesAndResets) {
    UsbPrinterIoctl usb;
    // Attaching the handler makes the node answer the device-ID and soft-reset ioctls, and counts
    // each one.
    usb.attach(testbed, "/dev/usb/lp0");
    StdoutCapture out;
    sii_handle* handle = nullptr;
    ASSERT_EQ(0, sii_api_open_device(&handle, "/dev/usb/lp0"));
    EXPECT_EQ(SII_TYPE_USB, handle->type);
    // The open sends exactly one device-ID request and no more.
    EXPECT_EQ(1, usb.deviceIdRequests());

    const uint8_t text[] = {'O', 'K', '\n'};
    uint64_t written = 0;
    EXPECT_EQ(0, sii_api_write_device(handle, text, sizeof text, &written));
    EXPECT_EQ(3u, written);
    EXPECT_EQ("OK\n", received("/dev/usb/lp0", 3));

    EXPECT_EQ(0, sii_api_reset_device(handle));
    EXPECT_EQ(1, usb.softResets());
    EXPECT_EQ(0, sii_api_close_device(handle));
    // Only the open and the close print a line; the write and the reset succeed without output.
    EXPECT_EQ("[SII] Opening USB device /dev/usb/lp0.\n[SII] Device closed.\n", out.text());
}

// A node that does not answer the device-ID request is no printer.
TEST_F(SiiUsb, OpenFailsWithoutADeviceIdAnswer) {
    StdoutCapture out;
    sii_handle* handle = nullptr;
    // With no handler attached, the node's ioctl fails, so the open returns -11 and leaves the
    // handle null.
    EXPECT_EQ(-11, sii_api_open_device(&handle, "/dev/usb/lp0"));
    EXPECT_EQ(nullptr, handle);
    EXPECT_EQ("[SII] Opening USB device /dev/usb/lp0.\n"
              "[SII] ERROR: ioctl() failed (25) - Inappropriate ioctl for device\n",
              out.text());
}

// Exclusive use of a tty node needs its ioctls passed through to the pseudo-terminal behind it.
TEST_F(SiiUsb, SerialAdapterPortOpensAsASerialLine) {
    testbed.add(kSerialAdapterPort);
    {
        sii_handle* handle = nullptr;
        // Without pass-through the tty open fails the same way. The inner scope keeps this handle
        // apart from the later one.
        EXPECT_EQ(-11, sii_api_open_device(&handle, "/dev/ttyUSB0"));
    }
    UsbPrinterIoctl passThrough;
    passThrough.attach(testbed, "/dev/ttyUSB0");
    sii_handle* handle = nullptr;
    ASSERT_EQ(0, sii_api_open_device(&handle, "/dev/ttyUSB0"));
    // The node sits under a USB device but opens as serial, since it is a tty node.
    EXPECT_EQ(SII_TYPE_SERIAL, handle->type);
    const uint8_t text[] = {'h', 'i'};
    uint64_t written = 0;
    EXPECT_EQ(0, sii_api_write_device(handle, text, sizeof text, &written));
    EXPECT_EQ("hi", received("/dev/ttyUSB0", 2));
    EXPECT_EQ(0, sii_api_close_device(handle));
}
