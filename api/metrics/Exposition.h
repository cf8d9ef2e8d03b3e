// API::Metrics::exposition: the counters in the Prometheus text exposition format.
#pragma once

#include "metrics/Counters.h"

#include <string>

namespace zelvo::PrinterManager::API::Metrics {

// What voltrin_build_info tells: the daemon's version and the printer's identity (empty
// without a printer).
struct Identity {
    std::string version;
    std::string model;
    std::string manufacturer;
    std::string firmware;
};

// The page GET /metrics answers with (format version 0.0.4).
std::string exposition(const zelvo::PrinterManager::Metrics::Counters& counters,
                       const Identity& identity);

} // namespace zelvo::PrinterManager::API::Metrics
