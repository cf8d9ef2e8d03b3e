// SII::LinkedDevice: opening and closing a device and its auto-status link together.
#include "printers/sii/LinkedDevice.h"

#include <cstring>

#include "printers/sii/ErrorText.h"

namespace zelvo::PrinterManager::Printers::SII {

namespace {

constexpr size_t PathBufferSize = 1024; // the layer takes the path in a buffer of this size

} // namespace

LinkedDevice::LinkedDevice(const std::string& path, AutoStatus::LinkModel model,
                           Signal<>& statusChanged, const char* tag) {
    model.statusChanged = [&statusChanged] { statusChanged.emit(); };
    char device[PathBufferSize] = {};
    std::strncpy(device, path.c_str(), sizeof device - 1);
    sii_handle* handle = nullptr;
    attempt(sii_api_open_device(&handle, device)); // on failure the handle is not ours
    mHandle = handle;
    try {
        mLink = std::make_unique<AutoStatus::Link>(mHandle->fd, std::move(model), tag);
    } catch (...) {
        sii_api_close_device(mHandle);
        throw;
    }
}

LinkedDevice::~LinkedDevice() {
    close();
}

void LinkedDevice::close() {
    mLink->stop();
    if (mHandle != nullptr && sii_api_close_device(mHandle) == 0)
        mHandle = nullptr;
}

} // namespace zelvo::PrinterManager::Printers::SII
