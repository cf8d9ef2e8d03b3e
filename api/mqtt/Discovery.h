// API::MQTT::Discovery: the Home Assistant discovery documents of the service: one binary
// sensor per printer condition an operator watches, read from the retained status document, and
// sensors of the counters an operator follows over time, read from the retained stats document.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace zelvo::PrinterManager::API::MQTT::Discovery {

// One retained document on its full topic (below the discovery prefix, not the base topic).
struct Document {
    std::string topic;
    std::string payload;
};

// The topics of the service at `base` below `prefix`, in the order of documents().
// `jobs`: with the sensor of queued jobs (a service that offers the job queue).
std::vector<std::string> topics(const std::string& prefix, const std::string& base,
                                bool jobs = false);

// The documents for the service at `base`: `device` is the printer's identity as the info
// document carries it ("manufacturer", "model", ...; null members when unknown), `version` the
// program's version.
std::vector<Document> documents(const std::string& prefix, const std::string& base,
                                const nlohmann::json& device, const std::string& version,
                                bool jobs = false);

// The device's identifier, derived from the base topic: topic levels may hold only letters,
// digits, "_" and "-", so every other character becomes "_".
std::string nodeId(const std::string& base);

} // namespace zelvo::PrinterManager::API::MQTT::Discovery
