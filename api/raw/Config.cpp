// API::Raw::Config: defaults and typed access of the raw printing settings.
#include "api/raw/Config.h"

#include <algorithm>
#include <cstdarg>

namespace zelvo::PrinterManager::API::Raw {

namespace {

// Stored as a double, so the setting may hold fractions of a second.
constexpr double DefaultIdleSeconds = 60;
// 16 << 20 is 16 MiB, 16777216 bytes per connection.
constexpr unsigned long DefaultMaxJobBytes = 16ul << 20;

} // namespace

Config::Config() {
    defaults();
}

void Config::defaults() {
    log(Log::Debug, "Loading default configuration.");
    // The listener settings get the raw port 9100 as their default before the two raw keys are
    // set.
    listenerDefaults(DefaultPort);
    set("idleTimeout", Variant(DefaultIdleSeconds));
    set("maxJobBytes", Variant(DefaultMaxJobBytes));
}

std::chrono::milliseconds Config::idleTimeout() const {
    const double seconds = get("idleTimeout").toDouble();
    // Seconds become whole milliseconds, truncated, with a floor of 1 ms: 2.5 s gives 2500 ms,
    // while 0.0004 s or any negative value gives 1 ms.
    return std::chrono::milliseconds(static_cast<long long>(std::max(seconds * 1000, 1.0)));
}

uint64_t Config::maxJobBytes() const {
    return get("maxJobBytes").toUInt();
}

void Config::log(Log::Level level, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    Log::vprintTagged(level, "[Raw::Config] ", fmt, args);
    va_end(args);
}

} // namespace zelvo::PrinterManager::API::Raw
