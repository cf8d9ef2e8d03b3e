// Metrics::stats: the counters as one JSON document (the retained "stats" message).
#pragma once

#include "metrics/Counters.h"

#include <nlohmann/json.hpp>

namespace zelvo::PrinterManager::Metrics {

// {"tickets", "lines", "errors": {kind: n}, "paperOutSeconds" (whole seconds),
// "printerReconnects", "brokerReconnects", "requests": {interface: count}, "connected", and
// "jobs": {"queued", "interrupted"} once the job queue has told them}.
nlohmann::json stats(const Counters& counters);

} // namespace zelvo::PrinterManager::Metrics
