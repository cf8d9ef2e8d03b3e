// UsbPrinterIoctl: answers the USB printer class requests on umockdev testbed nodes, as the
// kernel's usblp driver would: the IEEE 1284 device ID (request 0x84005001, a 1024-byte buffer)
// and the soft reset (request 0x5007). Every other request is passed through to the node (so
// termios and TIOCEXCL also work on a tty node it is attached to).
//
// umockdev serves an attached handler from the GLib main context that was current where it
// was attached, so the object runs its own context on a thread of its own and attaches there.
// It answers only descriptors opened through the node's own path, not through a symbolic link
// to it.
//
// Threads: attach, setDeviceId and the counters may be used from any thread; the handler runs
// on the object's loop thread, which the destructor stops and joins (after detaching from every
// node it attached to). Destroy it before the Testbed.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Testbed.h"

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;

class UsbPrinterIoctl {
public:
    // The request numbers it answers.
    static constexpr unsigned long kGetDeviceId = 0x84005001;
    static constexpr unsigned long kSoftReset = 0x5007;

    // `deviceId` is the identification string answered (without its 2-byte length prefix).
    explicit UsbPrinterIoctl(std::string deviceId = "MFG:VOLTRIN;MDL:TEST;CMD:ESCPOS;");
    ~UsbPrinterIoctl();
    UsbPrinterIoctl(const UsbPrinterIoctl&) = delete;
    UsbPrinterIoctl& operator=(const UsbPrinterIoctl&) = delete;

    // Answers the requests on the testbed's node `node` ("/dev/usb/lp0") from now on. Throws
    // std::runtime_error when umockdev refuses.
    void attach(Testbed& testbed, const std::string& node);

    void setDeviceId(const std::string& deviceId);
    // How many device-ID requests and soft resets were answered so far.
    int deviceIdRequests() const { return mDeviceIdRequests; }
    int softResets() const { return mSoftResets; }

    // The handler's entry point (called on the loop thread by the GObject glue).
    bool handle(void* client);

private:
    GMainContext* mContext;      // owned; run by mThread
    GMainLoop* mLoop;            // owned
    UMockdevIoctlBase* mHandler; // owned reference; umockdev holds its own per node
    std::thread mThread;

    std::mutex mMutex; // guards mDeviceId and mAttached; a leaf lock
    std::string mDeviceId;
    std::vector<std::pair<Testbed*, std::string>> mAttached;
    std::atomic<int> mDeviceIdRequests{0};
    std::atomic<int> mSoftResets{0};
};
