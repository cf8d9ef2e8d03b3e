// Seiko::CAPD247::Driver: the Seiko CAPD247 thermal printer mechanism (automatic status,
// configuration block, native QR codes, screening of dangerous commands).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Log.h"
#include "printers/autostatus/Link.h"
#include "printers/escpos/Driver.h"
#include "printers/seiko/capd247/Config.h"
#include "printers/sii/LinkedDevice.h"
#include "types/Status.h"

namespace zelvo::PrinterManager::Printers::Seiko::CAPD247 {

// Where transmit() records the dangerous command sequences it finds (by default
// "/dev/shm/voltrin-dangerous-commands"). Process-wide; tests point it elsewhere.
void setDangerousCommandsRecord(const std::string& path);
std::string dangerousCommandsRecord();

// Owns the device handle (through the SII device layer) and the auto-status link with its
// reader thread. The printer sends a 4-byte status frame whenever its state changes; the link
// turns each into a Types::Status and the driver's waits listen for them.
//
// Threads: the caller's (one call at a time, under the printer manager's driver lock) and the
// link's reader, started by the constructor and joined by the destructor (or by the
// constructor when it fails). Everything that writes to the printer runs on the caller's
// thread, the platen-closed reset included (see AutoStatus::Link), so the transmit buffer and
// the style have one owner and need no lock.
class Driver : public Protocol::EscPos::Driver {
public:
    // Opens `path` through the SII layer (throws std::runtime_error when it cannot), switches
    // automatic status on, starts the reader, reads the model and firmware IDs (500 ms each;
    // a silent printer is logged, not fatal) and sends the defaults.
    explicit Driver(std::string path);
    // Stops the reader, then closes the device.
    ~Driver() override;

    // Drops the transmit buffer, resets the style and the device, sends upside-down mode.
    void reset() override;
    // The last status; first runs what the reader left for the caller's side (the reset after
    // the platen was closed, a status request for an error status gone stale).
    Types::Status getStatus() override;
    nlohmann::json getConfig() override;
    // Merges the section, writes the configuration block (automatic status forced on) and
    // reads it back into the settings.
    void setConfig(nlohmann::json config) override;
    // Waits for the print run to end; throws std::runtime_error "ERROR: 0x..." on an error.
    void verify() override;

    std::string getModel() const override;
    ConnectionType getConnectionType() const override;
    // The firmware ID byte in decimal ("0" when the printer did not tell).
    std::string getFirmwareVersion() const override;
    std::string getManufacturer() const override;

    // The base's, but font B is refused with the Greek code page (std::invalid_argument).
    void setStyle(const Types::Style& style) override;
    // GS V, then waits for the print run to end and for an error; an autocutter error gets one
    // reset and one more cut. Throws std::runtime_error "ERROR: 0x..." when an error remains.
    void cut(bool full) override;
    void printUtf8Line(const std::string& text) override;
    // The printer's own QR command. Throws std::invalid_argument "QR code data too long",
    // before anything is sent, for data no QR code can hold.
    void printQR(const Types::QrCode& qr) override;
    void printImgBuffer(const std::vector<unsigned char>& bits, unsigned long width,
                        unsigned long height) override;
    void printBarcode(const Types::Barcode& barcode) override;
    // Screens the buffer, then writes it. On failure throws std::runtime_error and keeps the
    // bytes not written yet, which go out first with the next transmit.
    void transmit() override;

private:
    // Test access to the request/response exchange and the waits.
    friend struct DriverTestAccess;

    using Bytes = AutoStatus::Bytes;

    // Sends `request` and waits for its answer (`expected` bytes, 0: the first data); the size
    // of the answer, 0 on time-out.
    unsigned long rpc(const Bytes& request, Bytes& response, std::chrono::milliseconds timeout,
                      size_t expected);
    void configWrite();
    void configRead();
    // Records the dangerous command sequences found in `bytes` (log and record file).
    void checkBuffer(const std::vector<unsigned char>& bytes) const;
    void append(const Bytes& bytes);

    void log(Log::Level level, const char* format, ...) const __attribute__((format(printf, 3, 4)));

    Config mConfig;                             // caller's thread only
    std::unique_ptr<SII::LinkedDevice> mDevice; // the device and its reader, from construction on
    uint64_t mFirmwareId = 0;                   // fixed after construction
};

} // namespace zelvo::PrinterManager::Printers::Seiko::CAPD247
