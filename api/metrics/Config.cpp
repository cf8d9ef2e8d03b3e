// API::Metrics::Config: defaults and typed access of the metrics endpoint's settings.
#include "api/metrics/Config.h"

#include <cstdarg>

namespace zelvo::PrinterManager::API::Metrics {

Config::Config() {
    defaults();
}

void Config::defaults() {
    log(Log::Debug, "Loading default configuration.");
    listenerDefaults(DefaultPort);
}

void Config::log(Log::Level level, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    Log::vprintTagged(level, "[Metrics::Config] ", fmt, args);
    va_end(args);
}

} // namespace zelvo::PrinterManager::API::Metrics
