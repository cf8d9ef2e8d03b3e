// Opening and closing devices in the SII device layer: the kind chosen by the path, the USB
// device-ID request, the serial line set-up and its restore.
#include "printers/sii/Internal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>

namespace zelvo::PrinterManager::Printers::SII {

namespace {

// USB printer class: the IEEE 1284 device ID into a 1024-byte buffer (LPIOC_GET_DEVICE_ID).
constexpr unsigned long kUsbGetDeviceId = 0x84005001;
constexpr size_t kDeviceIdSize = 1024;
// The serial line's control flags: 115200 baud, 8 data bits, no parity, 1 stop bit, receiver
// on, modem lines ignored, hardware flow control.
constexpr tcflag_t kSerialControl = B115200 | CS8 | CREAD | CLOCAL | CRTSCTS;

// The settings the most recently opened serial line had before the layer changed them;
// restored when a serial handle is closed. One record for the process; the mutex only keeps
// concurrent opens and closes from tearing it.
termios initialSettings{};
std::mutex initialSettingsMutex;

// The result code for the errno of a failed open step.
int32_t openError(int error) {
    switch (error) {
    case EBUSY:
        return SII_ERR_BUSY;
    case EACCES:
        return SII_ERR_ACCESS_MODE;
    case ENXIO:
        return SII_ERR_INVALID_DEVICE;
    default:
        return SII_ERR_OPEN;
    }
}

// Reports a failed step, closes the descriptor and chooses the result from errno.
int32_t failOpen(sii_handle* handle, const char* format) {
    const int error = errno;
    debugPrint(format, error, std::strerror(error));
    if (handle->fd >= 0)
        ::close(handle->fd);
    handle->fd = -1;
    return openError(error);
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

} // namespace

// The ID is not used: an answer proves that a printer sits behind the node.
int32_t open_device_usb(sii_handle* handle, const char* path) {
    debugPrint("[SII] Opening USB device %s.\n", path);
    handle->type = SII_TYPE_USB;
    handle->fd = ::open(path, O_RDWR | O_EXCL);
    if (handle->fd < 0)
        return failOpen(handle, "[SII] ERROR: open() failed (%d) - %s\n");
    unsigned char deviceId[kDeviceIdSize] = {};
    if (::ioctl(handle->fd, kUsbGetDeviceId, deviceId) < 0)
        return failOpen(handle, "[SII] ERROR: ioctl() failed (%d) - %s\n");
    return SII_SUCCESS;
}

int32_t open_device_ser(sii_handle* handle, const char* path) {
    debugPrint("[SII] Opening SERIAL device %s.\n", path);
    handle->type = SII_TYPE_SERIAL;
    handle->fd = ::open(path, O_RDWR | O_EXCL | O_NOCTTY);
    if (handle->fd < 0)
        return failOpen(handle, "[SII] ERROR: open() failed (%d) - %s\n");
    termios settings{};
    {
        std::lock_guard lock(initialSettingsMutex);
        if (::tcgetattr(handle->fd, &initialSettings) < 0)
            return failOpen(handle, "[SII] ERROR: tcgetattr() failed (%d) %s.\n");
        settings = initialSettings;
    }
    settings.c_iflag = IGNPAR;
    settings.c_oflag = 0;
    settings.c_cflag = kSerialControl;
    settings.c_lflag &= ~(ISIG | ICANON | ECHO | ECHOE);
    settings.c_cc[VTIME] = 0;
    settings.c_cc[VMIN] = 0;
    if (::tcflush(handle->fd, TCIFLUSH) < 0)
        return failOpen(handle, "[SII] ERROR: tcflush() failed (%d) %s.\n");
    if (::tcsetattr(handle->fd, TCSANOW, &settings) < 0)
        return failOpen(handle, "[SII] ERROR: tcsetattr() failed (%d) %s.\n");
    if (::ioctl(handle->fd, TIOCEXCL) < 0)
        return failOpen(handle, "[SII] ERROR: ioctl() failed (%d) %s.\n");
    return SII_SUCCESS;
}

int32_t open_device_par(sii_handle* handle, const char* path) {
    debugPrint("[SII] Opening PARALLEL device %s.\n", path);
    handle->type = SII_TYPE_PARALLEL;
    handle->fd = ::open(path, O_RDWR | O_EXCL | O_NONBLOCK);
    if (handle->fd < 0)
        return failOpen(handle, "[SII] ERROR: open() failed (%d) - %s\n");
    return SII_SUCCESS;
}

} // namespace zelvo::PrinterManager::Printers::SII

using namespace zelvo::PrinterManager::Printers::SII;

int32_t sii_api_open_device(sii_handle** handle, const char* path) {
    if (handle == nullptr || path == nullptr)
        return SII_ERR_NULL_ARGUMENT;
    auto* fresh = new (std::nothrow) sii_handle{};
    if (fresh == nullptr)
        return SII_ERR_MEMORY;
    fresh->fd = -1;
    const std::string_view kind(path);
    int32_t result;
    if (startsWith(kind, "/dev/usb"))
        result = open_device_usb(fresh, path);
    else if (startsWith(kind, "/dev/ttyS"))
        result = open_device_ser(fresh, path);
    else if (startsWith(kind, "/dev/lp") || startsWith(kind, "/dev/par"))
        result = open_device_par(fresh, path);
    else
        result = open_device_ser(fresh, path);
    if (result < 0) {
        delete fresh;
        return result;
    }
    *handle = fresh;
    return SII_SUCCESS;
}

int32_t sii_api_close_device(sii_handle* handle) {
    if (handle == nullptr)
        return SII_ERR_NULL_ARGUMENT;
    if (handle->type == SII_TYPE_SERIAL) {
        ::ioctl(handle->fd, TIOCNXCL);
        debugPrint("[SII] Restoring initial conf of SERIAL device.\n");
        std::lock_guard lock(initialSettingsMutex);
        ::tcsetattr(handle->fd, TCSANOW, &initialSettings);
    }
    if (::close(handle->fd) < 0)
        return SII_ERR_CLOSE;
    debugPrint("[SII] Device closed.\n");
    delete handle;
    return SII_SUCCESS;
}
