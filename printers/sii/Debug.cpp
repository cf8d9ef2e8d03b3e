// The diagnostic switch of the SII device layer and its "[SII] " lines on standard output.
#include "printers/sii/Internal.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace zelvo::PrinterManager::Printers::SII {

namespace {

// Process-wide; atomic only so that a reader thread sees the switch without a data race.
std::atomic<int> debugEnable{0};

} // namespace

bool debugEnabled() {
    return debugEnable.load(std::memory_order_relaxed) != 0;
}

// Each line is flushed at once so that it stays in order with the daemon's other output when
// standard output is a pipe or a file.
void debugPrint(const char* format, ...) {
    if (!debugEnabled())
        return;
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
}

} // namespace zelvo::PrinterManager::Printers::SII

int32_t sii_set_debug_enalbe(int enable) {
    zelvo::PrinterManager::Printers::SII::debugEnable.store(enable, std::memory_order_relaxed);
    return SII_SUCCESS;
}
