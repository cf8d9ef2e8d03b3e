// API::Raw::Session: one raw connection served from its first byte to its last, as one ticket.
//
// The bytes are decoded as they arrive; status requests among them are answered at once from
// the daemon's status, and everything else is held until the printer can print it. While the
// printer cannot print (paper out, cover open, absent, in error) reading goes on until the held
// commands reach the buffer size; then reading stops, so the client's writes block as they do
// at a printer whose receive buffer is full. Once the printer is ready the held commands print,
// and reading goes on. The printer is held for the ticket (PrinterManager::holdTicket) from the
// first command printed to the connection's end, so nothing of another interface lands inside.
//
// A connection that sends nothing for the idle time-out, or more than the size limit, is closed
// with a log line; what it sent before still prints. Unknown commands are skipped and logged
// once per connection; commands declaring more data than an image of the widest paper and a
// long ticket are refused and skipped.
//
// Runs on the raw service's listener thread; no locks of its own.
#pragma once

#include "Log.h"
#include "api/raw/Translator.h"
#include "escpos/Decoder.h"
#include "manager/PrinterManager.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace zelvo::PrinterManager::API::Raw {

class Session {
public:
    struct Bounds {
        std::size_t bufferBytes = 64 * 1024;   // held commands before reading stops
        std::chrono::milliseconds idle{60000}; // without a byte before closing
        uint64_t maxBytes = 16ull << 20;       // bytes of one connection
    };

    // Serves `socket` (the caller closes it afterwards); `wake` readable ends the session.
    Session(PrinterManager& manager, int socket, int wake, const Bounds& bounds, std::string peer);

    // Serves the connection until it ended and everything it sent is printed. False when the
    // wake descriptor ended it first (the rest is dropped).
    bool run();

private:
    using Clock = std::chrono::steady_clock;

    // Reads what is there; false when the connection ended (end of file, error, a limit).
    void readSome(Clock::time_point now);
    void decode(const unsigned char* data, std::size_t size);
    void answer(const escpos::Printed& request);
    // Prints held commands for a while; on a failure of the printer, waits for it.
    void printSome();
    bool printerReady();
    void endInput(const char* why);
    void log(Log::Level level, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

    PrinterManager& mManager;
    const int mSocket;
    const int mWake;
    const Bounds mBounds;
    const std::string mPeer;
    escpos::Decoder mDecoder;
    PrintTargetOf<PrinterManager> mTarget;
    Translator mTranslator;
    std::deque<escpos::Printed> mHeld; // decoded, not printed yet
    std::size_t mHeldBytes = 0;        // their bytes as received
    uint64_t mReceived = 0;            // bytes of the connection so far
    bool mInputEnded = false;          // nothing more is read
    bool mFinished = false;            // the translator's collected bands are printed too
    bool mUnknownLogged = false;
    bool mWaiting = false; // the printer failed; retried at mRetryAt
    Clock::time_point mRetryAt{};
    Clock::time_point mLastByte{};
    // The printer's ticket, taken before the first command prints.
    std::optional<std::unique_lock<std::recursive_mutex>> mTicket;
    std::optional<Types::Style> mStyleBefore; // restored at the end when the client changed it
};

} // namespace zelvo::PrinterManager::API::Raw
