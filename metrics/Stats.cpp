// Metrics::stats: the counters as one JSON document. The bytes sent and the time requests took
// are left to the metrics endpoint: a printer whose status is polled moves the bytes all the
// time, and the document is meant to change only when something happened.
#include "metrics/Stats.h"

#include <cmath>

namespace zelvo::PrinterManager::Metrics {

nlohmann::json stats(const Counters& counters) {
    nlohmann::json errors = nlohmann::json::object();
    for (std::size_t i = 0; i < ErrorNames.size(); ++i)
        errors[ErrorNames[i]] = counters.errors(static_cast<Error>(i));
    nlohmann::json requests = nlohmann::json::object();
    for (std::size_t i = 0; i < InterfaceNames.size(); ++i) {
        const Histogram& h = counters.requests(static_cast<Interface>(i));
        requests[InterfaceNames[i]] = h.count();
    }
    nlohmann::json document = {
        {"tickets", counters.tickets()},
        {"lines", counters.lines()},
        {"errors", errors},
        {"paperOutSeconds", static_cast<uint64_t>(std::floor(counters.paperOutSeconds()))},
        {"printerReconnects", counters.printerReconnects()},
        {"brokerReconnects", counters.brokerReconnects()},
        {"connected", counters.connected()},
        {"requests", requests},
    };
    if (counters.jobsKnown())
        document["jobs"] = {{"queued", counters.jobsQueued()},
                            {"interrupted", counters.jobsInterrupted()}};
    return document;
}

} // namespace zelvo::PrinterManager::Metrics
