// Resetting a device in the SII device layer, one function per handle type.
#include "printers/sii/Internal.h"

#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>

namespace zelvo::PrinterManager::Printers::SII {

namespace {

// USB printer class soft reset (LPIOC_SOFT_RESET).
constexpr unsigned long kUsbSoftReset = 0x5007;
// Line printer driver: the probe for its interrupt line (LPGETIRQ) and its reset (LPRESET).
constexpr unsigned long kLpGetIrq = 0x0606;
constexpr unsigned long kLpReset = 0x060C;
// The request sent instead when the node does not know the line printer probe.
constexpr unsigned long kOtherParallelReset = 12;

using ResetFunction = int32_t (*)(sii_handle*);
constexpr ResetFunction reset_device[] = {reset_device_usb, reset_device_ser, reset_device_par};

} // namespace

int32_t reset_device_usb(sii_handle* handle) {
    return ::ioctl(handle->fd, kUsbSoftReset, 0) < 0 ? SII_ERR_RESET : SII_SUCCESS;
}

int32_t reset_device_ser(sii_handle* handle) {
    return ::tcsendbreak(handle->fd, 0) < 0 ? SII_ERR_RESET : SII_SUCCESS;
}

// The settings calls may fail on a node that is no terminal; only the reset request counts.
int32_t reset_device_par(sii_handle* handle) {
    termios saved{};
    const bool haveSettings = ::tcgetattr(handle->fd, &saved) == 0;
    if (haveSettings) {
        termios quiet = saved;
        quiet.c_lflag &= ~(ISIG | ICANON | ECHO);
        ::tcsetattr(handle->fd, TCSANOW, &quiet);
    }
    int irq = 0;
    const bool lineprinter = ::ioctl(handle->fd, kLpGetIrq, &irq) == 0 || errno != EINVAL;
    const int result = ::ioctl(handle->fd, lineprinter ? kLpReset : kOtherParallelReset, 0);
    const int error = errno;
    if (haveSettings)
        ::tcsetattr(handle->fd, TCSANOW, &saved);
    errno = error;
    return result < 0 ? SII_ERR_RESET : SII_SUCCESS;
}

} // namespace zelvo::PrinterManager::Printers::SII

using namespace zelvo::PrinterManager::Printers::SII;

int32_t sii_api_reset_device(sii_handle* handle) {
    if (handle == nullptr)
        return SII_ERR_NULL_ARGUMENT;
    if (handle->type < SII_TYPE_USB || handle->type > SII_TYPE_PARALLEL)
        return SII_ERR_OUT_OF_RANGE;
    return reset_device[handle->type](handle);
}
