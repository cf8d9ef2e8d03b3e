// Hengstler::XPM80::Driver: the Hengstler XPM80 kiosk ticket printer (presenter, two paper rolls
// with feeders, fixed-size status exchanges, end of print with a print index).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Signal.h"
#include "printers/autostatus/Link.h"
#include "printers/hengstler/xpm80/Config.h"
#include "printers/sii/LinkedDriver.h"
#include "types/Status.h"

namespace zelvo::PrinterManager::Printers::Hengstler::XPM80 {

// The answer to a printer status request that the driver keeps.
struct PrinterStatusPacket {
    uint8_t index = 0; // the last print index the printer completed
};

// The answer to a ticket monitoring request.
struct TicketMonitorPacket {
    uint8_t ticketId = 0;
    bool busy = false;
    bool failed = false;
    bool completed = false;
    bool rejected = false;
    bool ejected = false;
    int16_t printedLength = 0;
};

// The action of pathControl; the driver uses only Default, with path 4 (automatic).
enum class PathControlAction : uint8_t { Default = 0 };

// Opens the device through the SII device layer (see SII::LinkedDriver). A reader thread (the
// shared AutoStatus::Link, without status frames: this printer only answers requests) hands the
// answers to the pending request, joined up to the expected length; a polling thread refreshes
// the status (printer, sensor and feeder status, automatic path control) every second, or at
// once when getStatus() finds the last refresh older than a quarter second, so that the status
// monitor's ticks pace it.
//
// Threads: the caller's (one call at a time, under the printer manager's driver lock), the
// reader and the poller, both started by the constructor and joined by the destructor (or by
// the constructor when it fails).
//
// Locks, in the order they nest: mMutex (the driver lock: the transmit buffer, the style, the
// configuration, the print index, the feeder and platen memory; held by every printing
// operation, verify and each polling cycle), then the link's request lock (one exchange), then
// mStatusMutex (mStatus only, taken last and alone).
class Driver : public SII::LinkedDriver {
public:
    using Bytes = std::vector<unsigned char>;

    // Opens `path`, starts the reader, reads the firmware version, resets the printer, sends
    // the defaults and the style, and starts the poller. Throws the SII layer's error when the
    // device cannot be opened, and "Could not get firmware version of printer" when the printer
    // does not answer; no thread is left running then.
    explicit Driver(std::string path);
    // Stops the poller and the reader promptly, then closes the device.
    ~Driver() override;

    // ESC @.
    void reset() override;
    // ESC a 0, margin, reverse off, code table, font, ESC V.
    void setDefaults() override;
    // A copy of the last known status; active false while contact is lost. Asks the poller for
    // a new cycle when the last one is not recent (without waiting for it).
    Types::Status getStatus() override;
    nlohmann::json getConfig() override;
    // Merges the section, then GS B 0 and ESC % <code table>.
    void setConfig(nlohmann::json config) override;
    // Waits for the current print run (10 s); throws when it ends in an error.
    void verify() override;

    // ESC ! always, then the attributes that changed (ESC A, ESC a, ESC E, ESC -, ESC V).
    void setStyle(const Types::Style& style) override;
    // End of print with the next print index (mode 2 full, 1 partial), then waits for the
    // printer to confirm that index (10 s). Throws "automatic ticket rejection" when the printer
    // rejected the ticket, "ERROR: 0x..." for any other error, "timeout" when the index is not
    // confirmed.
    void cut(bool full) override;
    void feed(unsigned long lines) override;
    void printString(const std::string& bytes) override;
    void printUtf8Line(const std::string& text) override;
    void printHex(const std::string& text) override;
    // The base's QR image, printed as raster lines.
    void printQR(const Types::QrCode& qr) override;
    // One raster line (1B F0 02 n) per row, margins for centred and right-aligned images.
    void printImgBuffer(const std::vector<unsigned char>& bits, unsigned long width,
                        unsigned long height) override;
    // Throws std::invalid_argument "Barcode data too long" for more than 255 bytes of code
    // (the length byte cannot describe them); nothing is sent then.
    void printBarcode(const Types::Barcode& barcode) override;
    // Writes and empties the buffer (five attempts). Throws "Incomplete write (<n> of <m>)".
    void transmit() override;

private:
    friend struct DriverTestAccess;
    using Clock = std::chrono::steady_clock;

    // Sends `request` and waits up to `timeout` for `expectedLength` bytes (pieces are joined);
    // their count, or 0 on time-out or a wrong-sized answer (`response` unchanged then).
    unsigned long rpc(const Bytes& request, Bytes& response, size_t expectedLength,
                      std::chrono::milliseconds timeout);
    bool requestPrinterStatus(PrinterStatusPacket& packet);
    bool requestSensorStatus();
    bool requestFeederStatus();
    bool requestTicketMonitoring(TicketMonitorPacket& packet);
    void pathControl(size_t path, PathControlAction action);
    void pathControlAuto();
    // 1B F0 06 02 mode index with the next print index.
    void endOfPrint(int kind);
    Types::Status waitForPrintRunEnd(std::chrono::milliseconds timeout);
    // The polling cycle's requests, with mMutex held by the caller.
    void checkStatus();
    void pollFunction();
    // A status built by a request that differs from mStatus; runs on the requesting thread with
    // mMutex held. A platen closed again makes the reset due (run by the poller, see .cpp).
    void onAutoStatusReceived(const Types::Status& status);
    // With mMutex held.
    void resetLocked();
    void printStringUnLocked(const std::string& bytes);
    // ESC % n.
    void selectCodeTable(unsigned char table) override;
    // printImgBufferLocked: the text path holds mMutex.
    void printTextImage(const std::vector<unsigned char>& bits, unsigned long width,
                        unsigned long height) override;
    void printImgBufferLocked(const std::vector<unsigned char>& bits, unsigned long width,
                              unsigned long height);
    void printRasterLine(const unsigned char* bits, unsigned long width);
    // Throws the error of a status that has one (see cut).
    void throwOnError(const Types::Status& status) const;
    // A status with this model's four flags and `bits`.
    Types::Status makeStatus(const std::bitset<32>& bits) const;
    Types::Status status() const;
    void storeStatus(const Types::Status& status);
    // Stops the poller and the reader, then closes the device.
    void stop();

    // Emitted by the status requests with a status that differs from mStatus.
    Signal<const Types::Status&> mAutoStatusReceived;
    Config mConfig;                  // mMutex
    mutable std::mutex mStatusMutex; // guards mStatus; a leaf lock
    Types::Status mStatus;           // last known status (active: see getStatus)
    std::atomic<bool> mRunning{false};
    std::thread mPollThread;
    AutoStatus::DeviceWait mPollWait; // the poller's sleep; woken by stop() and getStatus()
    // When the poller's last cycle began (steady clock ticks); written by the poller only.
    std::atomic<Clock::rep> mPollStartedAt{0};
    std::mutex mMutex;                         // the driver lock, see above
    uint8_t mPrintIndex = 8;                   // mMutex; the index of the last end of print
    bool mFeederAEmpty = false;                // mMutex
    bool mFeederBEmpty = false;                // mMutex
    bool mPlatenOpen = false;                  // mMutex; as the last status change showed it
    std::optional<Clock::time_point> mResetAt; // mMutex; the platen-closed reset is due then
    // Fixed after construction (test seams).
    std::chrono::milliseconds mRequestTimeout{5000};
    std::chrono::milliseconds mPrintRunTimeout{10000};
    std::chrono::milliseconds mPollPeriod{1000}; // mMutex
};

} // namespace zelvo::PrinterManager::Printers::Hengstler::XPM80
