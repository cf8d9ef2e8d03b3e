// Waiting for a descriptor of the SII device layer to become readable or writable.
#pragma once

#include <chrono>

namespace zelvo::PrinterManager::Printers::SII {

enum class Ready { Yes, TimedOut, NotReady, Failed };

// Waits up to `timeout` for `fd` to be readable (or writable when `forWrite`), restarting after
// a signal with the time that remains. A reader is also ready on a hang-up or an error (its read
// reports them); NotReady: a writer's descriptor reported an error or a hang-up instead.
// Failed: the wait itself failed or the descriptor is not open (errno set).
Ready waitReady(int fd, bool forWrite, std::chrono::milliseconds timeout);

} // namespace zelvo::PrinterManager::Printers::SII
