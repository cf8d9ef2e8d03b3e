// API::Metrics::Config: whether the metrics endpoint is served, and where.
#pragma once

#include "ListenerSettings.h"
#include "Log.h"

#include <cstdint>
#include <string>

namespace zelvo::PrinterManager::API::Metrics {

class Config : public ListenerSettings {
public:
    static constexpr uint64_t DefaultPort = 9413;

    Config();
    ~Config() override = default;

    void defaults();

private:
    static void log(Log::Level level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
};

} // namespace zelvo::PrinterManager::API::Metrics
