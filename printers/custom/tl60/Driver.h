// Custom::TL60::Driver: the Custom TL60 USB ticket printer (auto-status, serial number, margins).
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "Log.h"
#include "printers/autostatus/Link.h"
#include "printers/custom/tl60/Config.h"
#include "printers/escpos/Driver.h"
#include "types/Status.h"

namespace zelvo::PrinterManager::Printers::Custom::TL60 {

// Owns the device descriptor and the shared auto-status link that reads it (its reader thread
// takes the 6-byte auto-status frames, put back together when a read splits them, and hands the
// bytes outside frames to the waiting request). The TL60's part is data: its frame rule and
// decoding, its status request and its timings. Device writes go directly to the non-blocking
// descriptor, through a POSIX AIO request while the printer's input is full.
//
// Threads: the caller's (one call at a time, under the printer manager's driver lock) and the
// link's reader, started by the constructor and joined by the destructor (or by the constructor
// when it fails).
class Driver : public Protocol::EscPos::Driver {
public:
    // Opens `path`, starts the reader, then requests the status, enables auto-status, reads the
    // serial number and brings the printer to the defaults and the stored configuration. Takes
    // about one second. An unopenable device makes the first write (and so the constructor)
    // throw DeviceError.
    explicit Driver(std::string path);
    // Stops and joins the reader thread, then closes the device.
    ~Driver() override;

    // Throws std::invalid_argument "Operation not supported.".
    void reset() override;
    // The base's defaults, the margins, then ESC t <code table> (left in the buffer).
    void setDefaults() override;
    // A copy of the last known status; active false once contact is lost. While that status
    // shows an error and the printer has sent no frame for a while, asks it for its status again
    // (without waiting for the answer), so an error that has gone is not kept for ever.
    Types::Status getStatus() override;
    nlohmann::json getConfig() override;
    // Merges the section, then sends upside-down mode, code table and font, and the margins.
    void setConfig(nlohmann::json config) override;

    std::string getModel() const override;
    ConnectionType getConnectionType() const override;
    std::string getFirmwareVersion() const override;
    std::string getManufacturer() const override;
    // Read once at construction; empty when the printer did not answer.
    std::string getSerialNumber() const override;

    // The base's setStyle, then the margins and ESC x 02.
    void setStyle(const Types::Style& style) override;
    // ESC i (full) or ESC m (partial), then waits for the print run to end (up to 10 s; without
    // an ending frame the printer is asked for its status, and silence marks the contact lost)
    // and for an error report (500 ms). Returns normally whatever status arrives.
    void cut(bool full) override;
    // UTF-8 to the configured code page, then printString.
    void printUtf8Line(const std::string& text) override;
    // Writes and empties the buffer. Throws DeviceError "Incomplete write (<written> of
    // <buffered>)" when not every byte reached the device, or the AIO error texts.
    void transmit() override;

private:
    // Test access: stops the link's reader so that writes can be observed with it stopped.
    friend struct DriverTestAccess;

    // All of `size` bytes to the device; throws DeviceError when they do not all get there.
    void writeAll(const unsigned char* data, size_t size);
    // One write of at most 2048 bytes under mWriteMutex; the number of bytes written, 0 when
    // the link is not running.
    unsigned long write_device(int fd, const char* data, unsigned long size);
    void readSerialNumber();
    // Sleeps `duration` during construction; throws std::runtime_error when the construction
    // has been given up (Printers::constructionCancelled), at once or during the sleep.
    void startUpPause(std::chrono::milliseconds duration);
    void reqStatus();
    void activateAutoStatus();
    // Left margin 18 dots and printing area 412 dots, transmitted.
    void increaseMargins();
    // ESC t with the low 8 bits of the configured code table.
    void writeCodeTable();
    // Stops the link (its reader joined) and closes the device.
    void stop();

    // "[Customm::TL60::Driver] " + the message, handed to Log.
    void log(Log::Level level, const char* format, ...) const __attribute__((format(printf, 3, 4)));

    // Locks: mWriteMutex (one device write) is taken inside the link's request lock when a
    // request is sent, and never around a call into the link.
    int mFd;                                 // device descriptor, -1 when opening failed
    Config mConfig;                          // caller's thread only
    std::string mSerialNumber;               // fixed after construction
    std::mutex mWriteMutex;                  // held for one device write
    std::unique_ptr<AutoStatus::Link> mLink; // the reader and the waits; set by the constructor
};

} // namespace zelvo::PrinterManager::Printers::Custom::TL60
