// SII::LinkedDevice: a printer opened through the SII device layer together with the
// auto-status link that reads it, as the drivers built on the layer hold them.
#pragma once

#include <memory>
#include <string>

#include "Signal.h"
#include "printers/autostatus/Link.h"
#include "printers/sii/SiiApi.h"

namespace zelvo::PrinterManager::Printers::SII {

// Owns the device handle and the link on its descriptor. The link is built but not started:
// the driver starts it once it is ready for what the reader calls. The handle stays open until
// close() (or destruction), which first stops the link, so the reader never reads a closed
// descriptor.
//
// Threads: constructed, closed and destroyed by the driver's caller's thread; handle() and
// link() as the driver's threads need them (the link documents its own).
class LinkedDevice {
public:
    // Opens `path` (throws std::runtime_error, as SII::attempt does, when it cannot) and sets up
    // the link with `model`, whose status changes are emitted on `statusChanged` (the driver's
    // mStatusChanged, which must outlive this); `tag` prefixes the link's messages and is static
    // text.
    LinkedDevice(const std::string& path, AutoStatus::LinkModel model, Signal<>& statusChanged,
                 const char* tag);
    // close().
    ~LinkedDevice();

    LinkedDevice(const LinkedDevice&) = delete;
    LinkedDevice& operator=(const LinkedDevice&) = delete;

    // Stops the link (its reader joined), then closes the device. Idempotent; a close the layer
    // refuses keeps the handle, to be tried again by the next call.
    void close();

    // Null once closed.
    sii_handle* handle() const { return mHandle; }
    AutoStatus::Link& link() { return *mLink; }

private:
    sii_handle* mHandle = nullptr;
    std::unique_ptr<AutoStatus::Link> mLink; // never null after construction
};

} // namespace zelvo::PrinterManager::Printers::SII
