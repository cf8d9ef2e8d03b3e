// configuredDevice: one look at the configuration file before the manager reads it fully.
#include "ConfiguredDevice.h"

#include <nlohmann/json.hpp>

#include <fstream>

std::optional<std::string> configuredDevice(const std::string& configFile) {
    std::ifstream in(configFile);
    if (!in)
        return std::nullopt;
    const nlohmann::json document = nlohmann::json::parse(in, nullptr, false);
    if (!document.is_object() || !document.contains("device") || !document["device"].is_string())
        return std::nullopt;
    const std::string device = document["device"].get<std::string>();
    if (device.empty())
        return std::nullopt;
    return device;
}
