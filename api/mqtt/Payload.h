// API::MQTT::payloadText: the text of a JSON document as the service publishes it.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace zelvo::PrinterManager::API::MQTT {

// Compact, members in ascending key order. Texts that are not valid UTF-8 (an error message
// quoting the bytes a client sent, a serial number read from the printer) have the bad bytes
// replaced instead of failing the whole document.
inline std::string payloadText(const nlohmann::json& document) {
    return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace zelvo::PrinterManager::API::MQTT
