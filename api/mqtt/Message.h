// API::MQTT::Message: one message to publish, its topic relative to the base topic.
#pragma once

#include <string>
#include <utility>

namespace zelvo::PrinterManager::API::MQTT {

struct Message {
    Message() = default;
    Message(std::string topic_, std::string payload_, int qos_ = 0, bool retained_ = false)
        : topic(std::move(topic_)), payload(std::move(payload_)), qos(qos_), retained(retained_) {}

    std::string topic;
    std::string payload; // empty: nothing is published
    int qos = 0;
    bool retained = false;
};

} // namespace zelvo::PrinterManager::API::MQTT
