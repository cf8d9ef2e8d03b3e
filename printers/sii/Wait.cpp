// Readiness waits with poll, which, unlike select, also serves descriptors numbered beyond
// FD_SETSIZE.
#include "printers/sii/Wait.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

namespace zelvo::PrinterManager::Printers::SII {

Ready waitReady(int fd, bool forWrite, std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    const short wanted = forWrite ? POLLOUT : POLLIN;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd entry{fd, wanted, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(std::max<long>(0, left.count())));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return Ready::Failed;
        if (ready == 0)
            return Ready::TimedOut;
        if (entry.revents & POLLNVAL) {
            errno = EBADF;
            return Ready::Failed;
        }
        if (entry.revents & wanted)
            return Ready::Yes;
        // A reader is also woken by a hang-up or an error: the read that follows reports it.
        if (!forWrite)
            return Ready::Yes;
        return Ready::NotReady;
    }
}

} // namespace zelvo::PrinterManager::Printers::SII
