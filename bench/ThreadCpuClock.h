// The CPU time of the calling thread: what an encoding costs, without the sleeps and lock waits
// of a driver (the mPlus2 pauses between image bands for its printer, the XPM80's poller holds
// the driver lock for its requests) and without the time other processes take the core.
#pragma once

#include <time.h>

#include <chrono>

namespace voltrin::bench {

inline std::chrono::nanoseconds threadCpuTime() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

} // namespace voltrin::bench
