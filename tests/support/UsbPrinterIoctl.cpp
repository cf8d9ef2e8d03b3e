// UsbPrinterIoctl: a umockdev ioctl handler subclass answering the USB printer class requests,
// run on its own GLib main context.
#include "UsbPrinterIoctl.h"

#include <umockdev.h>

#include <functional>
#include <future>
#include <stdexcept>
#include <vector>

// The GObject subclass of UMockdevIoctlBase whose handle_ioctl forwards to the owning
// UsbPrinterIoctl (kept as object data).
struct VoltrinUsbIoctl {
    // The parent instance comes first, so GObject casts between the two types line up.
    UMockdevIoctlBase parent;
};
struct VoltrinUsbIoctlClass {
    UMockdevIoctlBaseClass parent_class;
};

// Defines voltrin_usb_ioctl_get_type and ties in the class_init and init functions below.
G_DEFINE_TYPE(VoltrinUsbIoctl, voltrin_usb_ioctl, UMOCKDEV_TYPE_IOCTL_BASE)

namespace {

constexpr const char* kOwnerKey = "voltrin-owner";
constexpr size_t kDeviceIdBuffer = 1024;

// Once the destructor has cleared the owner, requests are no longer forwarded and FALSE is
// returned.
gboolean handleIoctl(UMockdevIoctlBase* base, UMockdevIoctlClient* client) {
    auto* owner = static_cast<UsbPrinterIoctl*>(g_object_get_data(G_OBJECT(base), kOwnerKey));
    return owner != nullptr && owner->handle(client) ? TRUE : FALSE;
}

// Runs `work` on `context`'s thread and waits for it.
void runOn(GMainContext* context, std::function<void()> work) {
    // The packaged_task carries any exception from `work` to done.get(). The task lives on the
    // caller's stack, which stays alive because the caller blocks until it has run.
    std::packaged_task<void()> task(std::move(work));
    auto done = task.get_future();
    g_main_context_invoke(
        context,
        [](gpointer data) -> gboolean {
            (*static_cast<std::packaged_task<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        &task);
    done.get();
}

} // namespace

static void voltrin_usb_ioctl_class_init(VoltrinUsbIoctlClass* klass) {
    // Overrides the base class's virtual handler with the forwarding function.
    UMOCKDEV_IOCTL_BASE_CLASS(klass)->handle_ioctl = handleIoctl;
}

static void voltrin_usb_ioctl_init(VoltrinUsbIoctl*) {}

UsbPrinterIoctl::UsbPrinterIoctl(std::string deviceId)
    : mContext(g_main_context_new()), mLoop(g_main_loop_new(mContext, FALSE)),
      mHandler(UMOCKDEV_IOCTL_BASE(g_object_new(voltrin_usb_ioctl_get_type(), nullptr))),
      mDeviceId(std::move(deviceId)) {
    // The owner pointer is set before the loop thread starts, so no request can find it missing.
    g_object_set_data(G_OBJECT(mHandler), kOwnerKey, this);
    mThread = std::thread([this] {
        // Making mContext the thread default here is what makes attachments done on this thread
        // bind to it.
        g_main_context_push_thread_default(mContext);
        g_main_loop_run(mLoop);
        g_main_context_pop_thread_default(mContext);
    });
}

UsbPrinterIoctl::~UsbPrinterIoctl() {
    // Detaching and clearing the owner on the loop thread means this cannot interleave with a
    // handle() call, which runs on the same thread.
    runOn(mContext, [this] {
        std::lock_guard lock(mMutex);
        for (const auto& [testbed, node] : mAttached)
            umockdev_testbed_detach_ioctl(testbed->handle(), node.c_str(), nullptr);
        g_object_set_data(G_OBJECT(mHandler), kOwnerKey, nullptr);
    });
    // The loop is stopped and joined before any of the objects it uses are released.
    g_main_loop_quit(mLoop);
    mThread.join();
    g_object_unref(mHandler);
    g_main_loop_unref(mLoop);
    g_main_context_unref(mContext);
}

void UsbPrinterIoctl::attach(Testbed& testbed, const std::string& node) {
    std::string failure;
    // The attachment runs on the loop thread so that umockdev serves the node from mContext.
    runOn(mContext, [&] {
        GError* error = nullptr;
        if (!umockdev_testbed_attach_ioctl(testbed.handle(), node.c_str(), mHandler, &error)) {
            // The message is copied into the string before the error is freed.
            failure = error != nullptr ? error->message : "unknown error";
            g_clear_error(&error);
        }
    });
    if (!failure.empty())
        throw std::runtime_error("cannot attach the USB printer handler to " + node + ": " +
                                 failure);
    std::lock_guard lock(mMutex);
    // Only successful attachments are recorded, for the destructor to detach.
    mAttached.emplace_back(&testbed, node);
}

void UsbPrinterIoctl::setDeviceId(const std::string& deviceId) {
    std::lock_guard lock(mMutex);
    mDeviceId = deviceId;
}

// The device ID goes out as usblp hands it over: a 2-byte big-endian length (counting itself)
// and the text, cut to the buffer.
bool UsbPrinterIoctl::handle(void* opaque) {
    auto* client = static_cast<UMockdevIoctlClient*>(opaque);
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    if (request == kGetDeviceId) {
        // The whole 1024-byte buffer is sent, zero-filled past the text.
        std::vector<guint8> answer(kDeviceIdBuffer, 0);
        {
            std::lock_guard lock(mMutex);
            // The length counts its own two bytes and is capped at the buffer size. For example,
            // the default 32-character ID gives 34, sent as 0x00 0x22; a 1500-character ID gives
            // 1024, with 1022 characters copied.
            const size_t length = std::min(mDeviceId.size() + 2, kDeviceIdBuffer);
            answer[0] = static_cast<guint8>(length >> 8);
            answer[1] = static_cast<guint8>(length & 0xFF);
            std::copy_n(mDeviceId.begin(), length - 2, answer.begin() + 2);
        }
        GError* error = nullptr;
        // The ioctl argument is resolved as a pointer to 1024 bytes of the caller's memory.
        UMockdevIoctlData* data = umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client),
                                                              0, kDeviceIdBuffer, &error);
        if (data == nullptr) {
            g_clear_error(&error);
            // An argument that cannot be resolved fails the call with EFAULT.
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return true;
        }
        umockdev_ioctl_data_update(data, 0, answer.data(), static_cast<gint>(answer.size()));
        g_object_unref(data);
        // A request is counted only once the answer has been written back.
        ++mDeviceIdRequests;
        umockdev_ioctl_client_complete(client, 0, 0);
        return true;
    }
    if (request == kSoftReset) {
        ++mSoftResets;
        umockdev_ioctl_client_complete(client, 0, 0);
        return true;
    }
    int error = 0;
    GError* failure = nullptr;
    // Any other request is run against the real node. If umockdev itself fails, the call fails
    // with EIO; otherwise the node's result and errno are passed through.
    const int result = umockdev_ioctl_client_execute(client, &error, &failure);
    if (failure != nullptr) {
        g_clear_error(&failure);
        umockdev_ioctl_client_complete(client, -1, EIO);
        return true;
    }
    umockdev_ioctl_client_complete(client, result, error);
    return true;
}
