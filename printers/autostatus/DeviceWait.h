// AutoStatus::DeviceWait: a reader thread's wait for its device descriptor that other threads
// can cut short, so that the reader blocks instead of polling on a timer.
#pragma once

#include <chrono>
#include <optional>

namespace zelvo::PrinterManager::Printers::AutoStatus {

// An event descriptor beside the device's: wait() blocks in poll() on both, wake() ends it. A
// wake-up that comes while nobody waits is kept for the next wait, so a flag set before wake()
// (a stop request, say) is always seen by a reader that checks it after each wait.
//
// Threads: one waiter (the reader) at a time; wake() from any thread.
class DeviceWait {
public:
    enum class Result {
        Readable, // the descriptor has bytes, hung up or is in error: read it to tell
        Woken,    // wake() was called (the wake-up is used up)
        TimedOut,
        Failed // poll() failed; see error()
    };

    // Throws std::system_error when no event descriptor can be made.
    DeviceWait();
    ~DeviceWait();
    DeviceWait(const DeviceWait&) = delete;
    DeviceWait& operator=(const DeviceWait&) = delete;

    // Waits for `fd` (a negative one fails with EBADF), a wake-up or the end of `timeout`
    // (none: no limit).
    Result wait(int fd, std::optional<std::chrono::milliseconds> timeout);
    // Waits for a wake-up at most `duration`; true when woken.
    bool sleep(std::chrono::milliseconds duration);
    // Ends the current or the next wait.
    void wake();

    // The errno of the last Failed result.
    int error() const { return mError; }

private:
    Result poll(int fd, std::optional<std::chrono::milliseconds> timeout);

    int mEvent = -1; // the eventfd, fixed after construction
    int mError = 0;  // waiter's thread only
};

} // namespace zelvo::PrinterManager::Printers::AutoStatus
