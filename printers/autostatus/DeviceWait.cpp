// AutoStatus::DeviceWait: poll() on a device descriptor and an eventfd.
#include "printers/autostatus/DeviceWait.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace zelvo::PrinterManager::Printers::AutoStatus {

namespace {

using Clock = std::chrono::steady_clock;

// poll()'s time-out in whole milliseconds, rounded up so that a wait never ends early.
int pollTimeout(std::optional<Clock::time_point> deadline) {
    if (!deadline)
        return -1;
    const auto left = *deadline - Clock::now();
    if (left <= Clock::duration::zero())
        return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

} // namespace

DeviceWait::DeviceWait() : mEvent(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (mEvent < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd() failed");
}

DeviceWait::~DeviceWait() {
    ::close(mEvent);
}

DeviceWait::Result DeviceWait::wait(int fd, std::optional<std::chrono::milliseconds> timeout) {
    if (fd < 0) {
        mError = EBADF;
        return Result::Failed;
    }
    return poll(fd, timeout);
}

bool DeviceWait::sleep(std::chrono::milliseconds duration) {
    return poll(-1, duration) == Result::Woken;
}

void DeviceWait::wake() {
    const uint64_t one = 1;
    // Fails only when the counter is near overflow, which leaves it readable anyway.
    [[maybe_unused]] const ssize_t written = ::write(mEvent, &one, sizeof one);
}

// A negative `fd` is ignored by poll(), which then waits for the event descriptor alone. A
// signal that interrupts the wait does not shorten it.
DeviceWait::Result DeviceWait::poll(int fd, std::optional<std::chrono::milliseconds> timeout) {
    std::optional<Clock::time_point> deadline;
    if (timeout)
        deadline = Clock::now() + *timeout;
    while (true) {
        struct pollfd fds[2] = {{mEvent, POLLIN, 0}, {fd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, pollTimeout(deadline));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            mError = errno;
            return Result::Failed;
        }
        if (ready == 0)
            return Result::TimedOut;
        if (fds[0].revents != 0) {
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t got = ::read(mEvent, &count, sizeof count);
            return Result::Woken;
        }
        return Result::Readable;
    }
}

} // namespace zelvo::PrinterManager::Printers::AutoStatus
