// SII::LinkedDriver: the ESC/POS driver base of the models reached through the SII device layer
// and read by an auto-status link (the device, its reader, status, waits and messages).
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "Log.h"
#include "printers/autostatus/Link.h"
#include "printers/escpos/Driver.h"
#include "printers/sii/LinkedDevice.h"
#include "types/Status.h"

namespace zelvo::PrinterManager::Printers::SII {

// Owns the device handle (through the SII device layer) and the auto-status link with its
// reader thread, from openDevice() until closeDevice() or destruction. A model derives from it,
// describes its link (framer, decoding, requests) and keeps only its own bytes and rules.
//
// Threads: the caller's (one call at a time, under the printer manager's driver lock) and the
// link's reader, started by startLink() and joined by closeDevice() (also when construction
// fails). Everything that writes to the printer runs on the caller's thread, the platen-closed
// reset included (see AutoStatus::Link), so the transmit buffer and the style have one owner.
// A model that runs threads of its own documents their locks.
class LinkedDriver : public Protocol::EscPos::Driver {
public:
    // closeDevice(). The reader touches only the link and mStatusChanged, never the model's
    // members, so a model without threads of its own needs no destructor.
    ~LinkedDriver() override;

    // The last status; first runs what the reader left for the caller's side (the reset after
    // the platen was closed, a status request for an error status gone stale).
    Types::Status getStatus() override;
    // Waits up to 10 s for the print run to end; throws std::runtime_error "ERROR: 0x..." on an
    // error status.
    void verify() override;
    // USB, as every model on the layer reports it.
    ConnectionType getConnectionType() const override;
    // What the model set during construction (from the printer's answers or its own data).
    std::string getModel() const override;
    std::string getFirmwareVersion() const override;
    std::string getManufacturer() const override;

protected:
    using Bytes = AutoStatus::Bytes;

    // The base's geometry, and `tag`, the static text that prefixes every message of the model
    // and of its link.
    LinkedDriver(unsigned long bufferSize, unsigned long fontADots, unsigned long fontBDots,
                 unsigned long maxDots, const char* tag);

    // Opens `path` (throws std::runtime_error when it cannot) with the link described by
    // `model`, not started yet. The link sends through append() and transmit(); its reset is
    // this driver's reset() unless `model` brings one; its status changes emit mStatusChanged.
    void openDevice(const std::string& path, AutoStatus::LinkModel model);
    // Starts the link's reader on the device opened from `path`.
    void startLink(const std::string& path);
    // Stops the reader, then closes the device. Idempotent; a model with threads that use the
    // device calls it from its destructor once they have ended.
    void closeDevice();

    // After the model sent a cut: waits for the print run to end and for an error. An
    // autocutter error gets one reset and one GS V cut; throws std::runtime_error
    // "ERROR: 0x..." when an error remains.
    void awaitCut(bool full);

    // Appends the bytes to the transmit buffer (transmitting as write() does).
    void append(const Bytes& bytes);
    // "ERROR: 0x..." with the status word.
    static std::string errorText(const Types::Status& status);
    // The tag + the message, handed to Log.
    void log(Log::Level level, const char* format, ...) const __attribute__((format(printf, 3, 4)));

    const char* const mTag;                     // static text
    std::unique_ptr<SII::LinkedDevice> mDevice; // the device and its reader; null when closed
    std::string mModelName;                     // fixed after construction
    std::string mFirmwareVersion;               // fixed after construction
    std::string mManufacturer;                  // fixed after construction
};

} // namespace zelvo::PrinterManager::Printers::SII
