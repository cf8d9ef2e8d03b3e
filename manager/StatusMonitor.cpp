// PrinterManager's status monitor: one tick of the periodic status timer.
#include "PrinterManager.h"

#include "metrics/Counters.h"

namespace zelvo::PrinterManager {

namespace {

// How long a tick waits for a construction it found under way before it leaves it to a later
// tick.
constexpr std::chrono::milliseconds QuickBuild{100};

} // namespace

// Runs on the timer's thread. Exceptions (a driver constructor, getStatus, a slot) are logged
// here so that the monitor keeps ticking; a failure that repeats on every tick (a device that
// stays busy, say) is logged once, and again only when its text changes.
void PrinterManager::statusFunction(void* manager) {
    auto* self = static_cast<PrinterManager*>(manager);
    std::string failure;
    try {
        self->statusFunction();
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown exception";
    }
    if (!failure.empty() && failure != self->mLastMonitorFailure)
        log(Log::Error, "Status monitor: %s", failure.c_str());
    self->mLastMonitorFailure = failure;
}

// Without a driver, a tick starts a construction on its own thread (at most one at a time) and
// a later tick installs its driver; the lock is never held while a constructor waits. A
// construction that ends quickly is installed within the same tick, so a printer plugged in is
// found within one period.
void PrinterManager::statusFunction() {
    if (const std::shared_ptr<DriverBuild> building = statusTick(true))
        if (building->wait(QuickBuild))
            statusTick(false);
}

std::shared_ptr<DriverBuild> PrinterManager::statusTick(bool mayBuild) {
    std::unique_lock<std::mutex> lock(mDriverMutex, std::try_to_lock);
    if (!lock.owns_lock())
        return nullptr;
    // A tick that was already under way when the manager stopped must not detect a printer.
    if (!mMonitoring)
        return nullptr;
    if (!mDriver) {
        if (mBuild && mBuild->wait(std::chrono::milliseconds(0)))
            installBuilt();
        if (!mDriver) {
            mPreviousStatus.reset();
            if (mBuild || !mayBuild)
                return mBuild;
            return beginBuild();
        }
    }
    Types::Status status;
    {
        // Status requests are no print: counted, but not shown to the sink.
        const Metrics::SentBytesScope bytes(nullptr, mCounted);
        status = mDriver->getStatus();
    }
    if (!status.active()) {
        replaceDriver(nullptr);
        // A driver that lost its printer may still carry the active bit (4) from its last
        // status message; the lost contact is published with it clear, so subscribers see it
        // and the first status of a printer plugged in again differs and is published too. It
        // is compared with what was published last, not with nothing: a printer without any
        // other condition bit set would otherwise vanish without a word.
        std::bitset<32> bits = status.toBitset();
        bits.reset(4);
        status.fromBitset(bits);
    }
    if (status.toBitset() == mPreviousStatus)
        return nullptr;
    mStatusSignal.emit(status);
    mCounters.printerStatus(static_cast<uint32_t>(status.toBitset().to_ulong()), status.active());
    mPreviousStatus = status.toBitset();
    return nullptr;
}

} // namespace zelvo::PrinterManager
