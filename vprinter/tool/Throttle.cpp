// vprinter::tool::Throttle: a byte-rate-limited relay between two pseudo-terminals.
#include "vprinter/tool/Throttle.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

namespace vprinter::tool {

namespace {

constexpr auto BurstEnd = std::chrono::seconds(1);   // idle this long ends a burst
constexpr auto Slice = std::chrono::milliseconds(5); // bytes read at once: this much line time
// Line time taken ahead of the wire, as a serial adapter's transmit FIFO holds it (an FT4232H
// keeps 2 KB a channel, about 180 ms at 115 200 baud): long enough that the relay thread's own
// wake-up delays on a loaded machine do not idle the line.
constexpr auto Fifo = std::chrono::milliseconds(100);
// A few bytes on a line quiet for this long are a status request of a polled printer: carried,
// but not counted, so that polls every status period neither keep a burst open nor start one.
constexpr auto PollQuiet = std::chrono::milliseconds(20);
constexpr size_t PollBytes = 8;

// Writes all of `data` to the non-blocking `fd`, waiting while it is full; false when the
// descriptor fails (the other side went away: the bytes are dropped).
bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd out = {fd, POLLOUT, 0};
            poll(&out, 1, 100);
            continue;
        }
        return false;
    }
    return true;
}

} // namespace

Throttle::Throttle(int driverMaster, const std::string& printerSlave, unsigned long baud,
                   std::function<void(const std::string&)> report)
    : mDriverMaster(driverMaster), mBytesPerSecond(static_cast<double>(baud) / 10.0),
      mReport(std::move(report)) {
    mPrinterSlave = ::open(printerSlave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (mPrinterSlave < 0)
        throw std::system_error(errno, std::generic_category(), "open " + printerSlave);
    if (pipe2(mWake, O_CLOEXEC | O_NONBLOCK) != 0) {
        const int error = errno;
        ::close(mPrinterSlave);
        throw std::system_error(error, std::generic_category(), "pipe");
    }
    mThread = std::thread(&Throttle::run, this);
}

Throttle::~Throttle() {
    const char stop = 1;
    [[maybe_unused]] const ssize_t n = ::write(mWake[1], &stop, 1);
    mThread.join();
    ::close(mWake[0]);
    ::close(mWake[1]);
    ::close(mPrinterSlave);
}

void Throttle::run() {
    const auto sliceBytes = std::max<size_t>(
        1, static_cast<size_t>(mBytesPerSecond * std::chrono::duration<double>(Slice).count()));
    std::vector<char> buffer(std::max<size_t>(sliceBytes, 4096));
    Clock::time_point lineFree = Clock::now(); // the line has sent everything before this
    bool inBurst = false;
    Clock::time_point burstStart;
    Clock::time_point burstEnd; // the line has carried the burst's last byte
    unsigned long burstBytes = 0;

    for (;;) {
        const auto now = Clock::now();
        if (inBurst && now - burstEnd >= BurstEnd) {
            const double seconds = std::chrono::duration<double>(burstEnd - burstStart).count();
            const double busy = burstBytes / mBytesPerSecond / seconds * 100.0;
            char line[128];
            std::snprintf(line, sizeof line, "Link: %lu bytes in %.3f s, busy %.1f%%", burstBytes,
                          seconds, std::min(busy, 100.0));
            mReport(line);
            inBurst = false;
        }
        // Bytes for the printer are taken while the line has less than the FIFO left to send.
        // The wait blocks until there is something to do: bytes on either side, the line
        // ready for more, or a burst's report due; with none of these, for as long as it takes.
        const bool lineReady = now + Fifo >= lineFree;
        int timeout = -1;
        if (!lineReady)
            timeout = static_cast<int>(
                std::chrono::ceil<std::chrono::milliseconds>(lineFree - Fifo - now).count());
        else if (inBurst)
            timeout = static_cast<int>(
                std::chrono::ceil<std::chrono::milliseconds>(burstEnd + BurstEnd - now).count());
        pollfd fds[3] = {{mWake[0], POLLIN, 0},
                         {mPrinterSlave, POLLIN, 0},
                         {lineReady ? mDriverMaster : -1, POLLIN, 0}};
        if (poll(fds, 3, timeout) < 0 && errno != EINTR)
            return;
        if (fds[0].revents)
            return;
        if (fds[1].revents & POLLIN) {
            const ssize_t n = ::read(mPrinterSlave, buffer.data(), buffer.size());
            if (n > 0)
                writeAll(mDriverMaster, buffer.data(), static_cast<size_t>(n));
        }
        if (fds[2].revents & POLLIN) {
            const ssize_t n = ::read(mDriverMaster, buffer.data(), sliceBytes);
            if (n > 0) {
                const auto at = Clock::now();
                const bool poll = static_cast<size_t>(n) <= PollBytes && at - lineFree >= PollQuiet;
                lineFree = std::max(lineFree, at) +
                           std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(n / mBytesPerSecond));
                if (!poll) {
                    if (!inBurst) {
                        inBurst = true;
                        burstStart = at;
                        burstBytes = 0;
                    }
                    burstBytes += static_cast<unsigned long>(n);
                    burstEnd = lineFree;
                }
                writeAll(mPrinterSlave, buffer.data(), static_cast<size_t>(n));
            }
        }
    }
}

} // namespace vprinter::tool
