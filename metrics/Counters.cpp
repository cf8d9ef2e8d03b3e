// Metrics::Counters: the process's counters and the transitions of the printer's status.
#include "metrics/Counters.h"

namespace zelvo::PrinterManager::Metrics {

namespace {

// The out-of-paper condition bit of the status word.
constexpr uint32_t OutOfPaperBit = 1u << 18;

} // namespace

Counters& Counters::global() {
    static Counters counters;
    return counters;
}

void Counters::brokerConnected() {
    if (mBrokerSeen.exchange(true, std::memory_order_relaxed))
        mBrokerReconnects.fetch_add(1, std::memory_order_relaxed);
}

// A printer that drops out of contact is counted lost; one that comes back after having been
// in contact once since the start is counted as a reconnection. A printer out of contact keeps
// its last paper state: the time out of paper runs on until a printer reports paper again.
void Counters::printerStatus(uint32_t bits, bool connected) {
    const bool was = mConnected.exchange(connected, std::memory_order_relaxed);
    if (was && !connected)
        error(Error::Lost);
    if (connected && !was && mPrinterSeen.exchange(true, std::memory_order_relaxed))
        mPrinterReconnects.fetch_add(1, std::memory_order_relaxed);
    if (!connected)
        bits =
            (mStatusBits.load(std::memory_order_relaxed) & OutOfPaperBit) | (bits & ~OutOfPaperBit);
    mStatusBits.store(bits, std::memory_order_relaxed);
    const bool out = (bits & OutOfPaperBit) != 0;
    std::lock_guard<std::mutex> lock(mPaperMutex);
    if (out && !mPaperOutSince) {
        mPaperOutSince = std::chrono::steady_clock::now();
    } else if (!out && mPaperOutSince) {
        mPaperOut += std::chrono::steady_clock::now() - *mPaperOutSince;
        mPaperOutSince.reset();
    }
}

void Counters::jobs(int64_t queued, int64_t interrupted) {
    mJobsQueued.store(queued, std::memory_order_relaxed);
    mJobsInterrupted.store(interrupted, std::memory_order_relaxed);
    mJobsKnown.store(true, std::memory_order_relaxed);
}

// Under the lock, so that a reader never sees a stretch both closed and running (a counter
// that went back would look like a restart to Prometheus).
double Counters::paperOutSeconds() const {
    std::lock_guard<std::mutex> lock(mPaperMutex);
    auto total = mPaperOut;
    if (mPaperOutSince)
        total += std::chrono::steady_clock::now() - *mPaperOutSince;
    return std::chrono::duration<double>(total).count();
}

void Counters::reset() {
    mTickets = 0;
    mLines = 0;
    mBytesSent = 0;
    for (auto& e : mErrors)
        e = 0;
    mPrinterReconnects = 0;
    mBrokerReconnects = 0;
    for (auto& h : mRequests)
        h.reset();
    mStatusBits = 0;
    mConnected = false;
    mPrinterSeen = false;
    mBrokerSeen = false;
    {
        std::lock_guard<std::mutex> lock(mPaperMutex);
        mPaperOut = {};
        mPaperOutSince.reset();
    }
    mJobsKnown = false;
    mJobsQueued = 0;
    mJobsInterrupted = 0;
}

} // namespace zelvo::PrinterManager::Metrics
