// Metrics::Counters: what the daemon counts while it runs, shared by every interface, the
// manager and the job queue. Every update is one relaxed atomic operation: nothing on the
// request path takes a lock.
#pragma once

#include "metrics/Histogram.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

namespace zelvo::PrinterManager::Metrics {

// The interfaces whose requests are timed; the order of Names below.
enum class Interface { Tcp, Mqtt, Raw };
inline constexpr std::array<const char*, 3> InterfaceNames = {"tcp", "mqtt", "raw"};

// What went wrong: a request answered with an error, a device that failed under its driver, a
// print refused because of the printer's state, and a printer whose contact was lost.
enum class Error { Refused, Device, Rejected, Lost };
inline constexpr std::array<const char*, 4> ErrorNames = {"refused", "device", "rejected", "lost"};

class Counters {
public:
    // The one set of the process: every count starts at 0 when the daemon starts.
    static Counters& global();

    void ticketPrinted() { mTickets.fetch_add(1, std::memory_order_relaxed); }
    void linesPrinted(uint64_t lines) { mLines.fetch_add(lines, std::memory_order_relaxed); }
    void bytesSent(uint64_t bytes) { mBytesSent.fetch_add(bytes, std::memory_order_relaxed); }
    void error(Error kind) {
        mErrors[static_cast<std::size_t>(kind)].fetch_add(1, std::memory_order_relaxed);
    }
    void brokerConnected();
    void request(Interface interface, std::chrono::nanoseconds duration) {
        mRequests[static_cast<std::size_t>(interface)].observe(duration);
    }
    // The status the manager published: the condition bits and whether the printer is in
    // contact. Counts lost contacts and the contacts found again after one, and the time out of
    // paper. Called by the status monitor's thread.
    void printerStatus(uint32_t bits, bool connected);
    // The job queue's unfinished jobs by state, as its summary tells them.
    void jobs(int64_t queued, int64_t interrupted);

    uint64_t tickets() const { return mTickets.load(std::memory_order_relaxed); }
    uint64_t lines() const { return mLines.load(std::memory_order_relaxed); }
    uint64_t bytes() const { return mBytesSent.load(std::memory_order_relaxed); }
    uint64_t errors(Error kind) const {
        return mErrors[static_cast<std::size_t>(kind)].load(std::memory_order_relaxed);
    }
    uint64_t printerReconnects() const {
        return mPrinterReconnects.load(std::memory_order_relaxed);
    }
    uint64_t brokerReconnects() const { return mBrokerReconnects.load(std::memory_order_relaxed); }
    const Histogram& requests(Interface interface) const {
        return mRequests[static_cast<std::size_t>(interface)];
    }
    uint32_t statusBits() const { return mStatusBits.load(std::memory_order_relaxed); }
    bool connected() const { return mConnected.load(std::memory_order_relaxed); }
    // The time spent out of paper, the current stretch included.
    double paperOutSeconds() const;
    // Whether the job queue has told its size, and the size.
    bool jobsKnown() const { return mJobsKnown.load(std::memory_order_relaxed); }
    int64_t jobsQueued() const { return mJobsQueued.load(std::memory_order_relaxed); }
    int64_t jobsInterrupted() const { return mJobsInterrupted.load(std::memory_order_relaxed); }

    // Back to the state of a daemon just started (tests that share the process use it).
    void reset();

private:
    std::atomic<uint64_t> mTickets{0};
    std::atomic<uint64_t> mLines{0};
    std::atomic<uint64_t> mBytesSent{0};
    std::array<std::atomic<uint64_t>, ErrorNames.size()> mErrors{};
    std::atomic<uint64_t> mPrinterReconnects{0};
    std::atomic<uint64_t> mBrokerReconnects{0};
    std::array<Histogram, InterfaceNames.size()> mRequests;
    // The last published status; written by the status monitor's thread only.
    std::atomic<uint32_t> mStatusBits{0};
    std::atomic<bool> mConnected{false};
    // Whether the printer was ever in contact / the broker ever connected since the start.
    std::atomic<bool> mPrinterSeen{false};
    std::atomic<bool> mBrokerSeen{false};
    // Closed stretches out of paper, and the start of the current one (none: in paper). Only
    // the status monitor and readers take the lock, never a request. Taken alone.
    mutable std::mutex mPaperMutex;
    std::chrono::steady_clock::duration mPaperOut{};
    std::optional<std::chrono::steady_clock::time_point> mPaperOutSince;
    std::atomic<bool> mJobsKnown{false};
    std::atomic<int64_t> mJobsQueued{0};
    std::atomic<int64_t> mJobsInterrupted{0};
};

// Times one request of an interface from its construction to its destruction.
class Timed {
public:
    explicit Timed(Interface interface)
        : mInterface(interface), mStart(std::chrono::steady_clock::now()) {}
    ~Timed() { finish(); }
    Timed(const Timed&) = delete;
    Timed& operator=(const Timed&) = delete;

    // Counts the request now, before its answer leaves: whoever holds the answer finds the
    // request counted. Later calls, and the destructor after one, count nothing.
    void finish() {
        if (mFinished)
            return;
        mFinished = true;
        Counters::global().request(mInterface, std::chrono::steady_clock::now() - mStart);
    }

private:
    const Interface mInterface;
    const std::chrono::steady_clock::time_point mStart;
    bool mFinished = false;
};

} // namespace zelvo::PrinterManager::Metrics
