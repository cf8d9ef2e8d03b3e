// Seiko::CAPD247::Driver: the Seiko CAPD247 thermal printer mechanism (automatic status,
// configuration block, native QR codes, screening of dangerous commands).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "printers/seiko/capd247/Config.h"
#include "printers/sii/LinkedDriver.h"

namespace zelvo::PrinterManager::Printers::Seiko::CAPD247 {

// Where transmit() records the dangerous command sequences it finds (by default
// "/dev/shm/voltrin-dangerous-commands"). Process-wide; tests point it elsewhere.
void setDangerousCommandsRecord(const std::string& path);
std::string dangerousCommandsRecord();

// The printer sends a 4-byte status frame whenever its state changes; the link (see
// SII::LinkedDriver for the device, the reader and the threads) turns each into a Types::Status
// and the driver's waits listen for them.
class Driver : public SII::LinkedDriver {
public:
    // Opens `path` through the SII layer (throws std::runtime_error when it cannot), switches
    // automatic status on, starts the reader, reads the model and firmware IDs (500 ms each;
    // a silent printer is logged, not fatal; the firmware version is the ID byte in decimal,
    // "0" when the printer did not tell) and sends the defaults.
    explicit Driver(std::string path);
    // Drops the transmit buffer, resets the style and the device, sends upside-down mode.
    void reset() override;
    nlohmann::json getConfig() override;
    // Merges the section, writes the configuration block (automatic status forced on) and
    // reads it back into the settings.
    void setConfig(nlohmann::json config) override;

    // The base's, but font B is refused with the Greek code page (std::invalid_argument).
    void setStyle(const Types::Style& style) override;
    // GS V, then waits for the print run to end and for an error; an autocutter error gets one
    // reset and one more cut. Throws std::runtime_error "ERROR: 0x..." when an error remains.
    void cut(bool full) override;
    void printUtf8Line(const std::string& text) override;
    // The printer's own QR command. Throws std::invalid_argument "QR code data too long",
    // before anything is sent, for data no QR code can hold.
    void printQR(const Types::QrCode& qr) override;
    // Screens the buffer, then writes it. On failure throws std::runtime_error and keeps the
    // bytes not written yet, which go out first with the next transmit.
    void transmit() override;

private:
    // Test access to the request/response exchange and the waits.
    friend struct DriverTestAccess;

    void configWrite();
    void configRead();
    // Records the dangerous command sequences found in `bytes` (log and record file).
    void checkBuffer(const std::vector<unsigned char>& bytes) const;

    Config mConfig; // caller's thread only
};

} // namespace zelvo::PrinterManager::Printers::Seiko::CAPD247
