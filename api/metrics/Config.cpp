// API::Metrics::Config: defaults and typed access of the metrics endpoint's settings.
#include "api/metrics/Config.h"

#include <cstdarg>

namespace zelvo::PrinterManager::API::Metrics {

Config::Config() {
    defaults();
}

void Config::defaults() {
    log(Log::Debug, "Loading default configuration.");
    set("enabled", Variant(false));
    set("interface", Variant(std::string("127.0.0.1")));
    set("port", Variant(static_cast<unsigned long>(DefaultPort)));
}

bool Config::enabled() const {
    return get("enabled").toBool();
}

std::string Config::interface() const {
    return get("interface").toString();
}

uint64_t Config::port() const {
    return get("port").toUInt();
}

void Config::log(Log::Level level, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    Log::vprintTagged(level, "[Metrics::Config] ", fmt, args);
    va_end(args);
}

} // namespace zelvo::PrinterManager::API::Metrics
