// API::MQTT::Discovery: the entities, their topics and their documents.
#include "api/mqtt/Discovery.h"

#include "api/mqtt/Payload.h"

#include "Utils.h"

#include <cctype>

namespace zelvo::PrinterManager::API::MQTT::Discovery {

namespace {

using nlohmann::json;

// A condition of the printer as Home Assistant shows it: the member of the status document's
// "printer" object that holds it, and how it is drawn (device class: "problem" shows on as a
// problem, "connectivity" on as connected, "opening" on as open).
struct Entity {
    const char* objectId;
    const char* name;
    const char* deviceClass;
    const char* member;
    bool diagnostic;
};

constexpr Entity Entities[] = {
    {"connected", "Connected", "connectivity", "active", true},
    {"out_of_paper", "Out of paper", "problem", "outOfPaper", false},
    {"paper_near_end", "Paper near end", "problem", "paperNearEnd", false},
    {"cover_open", "Cover open", "opening", "platenOpen", false},
};

std::string topicOf(const std::string& prefix, const std::string& node, const Entity& entity) {
    return Utils::combinePath(prefix, std::string("binary_sensor/") + node + "/" + entity.objectId +
                                          "/config");
}

// The device block: one device per service, named after the printer when it is known.
json deviceBlock(const std::string& node, const json& device, const std::string& version) {
    const auto text = [&](const char* key) {
        return device.is_object() && device.contains(key) && device[key].is_string()
                   ? device[key].get<std::string>()
                   : std::string();
    };
    json block = {{"identifiers", json::array({node})}, {"sw_version", version}};
    block["name"] = text("model").empty() ? "Printer" : text("model");
    if (!text("model").empty())
        block["model"] = text("model");
    if (!text("manufacturer").empty())
        block["manufacturer"] = text("manufacturer");
    return block;
}

} // namespace

std::string nodeId(const std::string& base) {
    std::string node = "voltrin_";
    for (const char c : base)
        node += std::isalnum(static_cast<unsigned char>(c)) || c == '-' ? c : '_';
    return node;
}

namespace {

// A counter of the retained "stats" document, as a sensor that only grows.
struct Counter {
    const char* objectId;
    const char* name;
    const char* member;
    const char* deviceClass; // none: a plain count
    const char* unit;        // none: a plain count
};

constexpr Counter Counters[] = {
    {"tickets_printed", "Tickets printed", "tickets", nullptr, nullptr},
    {"paper_out_time", "Time out of paper", "paperOutSeconds", "duration", "s"},
};

std::string sensorTopic(const std::string& prefix, const std::string& node, const char* objectId) {
    return Utils::combinePath(prefix, "sensor/" + node + "/" + objectId + "/config");
}

std::string jobsTopic(const std::string& prefix, const std::string& node) {
    return sensorTopic(prefix, node, "queued_jobs");
}

} // namespace

std::vector<std::string> topics(const std::string& prefix, const std::string& base, bool jobs) {
    std::vector<std::string> out;
    for (const Entity& entity : Entities)
        out.push_back(topicOf(prefix, nodeId(base), entity));
    for (const Counter& counter : Counters)
        out.push_back(sensorTopic(prefix, nodeId(base), counter.objectId));
    if (jobs)
        out.push_back(jobsTopic(prefix, nodeId(base)));
    return out;
}

std::vector<Document> documents(const std::string& prefix, const std::string& base,
                                const json& device, const std::string& version, bool jobs) {
    const std::string node = nodeId(base);
    const std::string statusTopic = Utils::combinePath(base, "status");
    // The entities are available while the service runs: its status says so, and the broker's
    // last will of the connection says otherwise when the service is gone.
    const json availability = json::array({{
        {"topic", statusTopic},
        {"value_template", "{{ 'online' if value_json.service else 'offline' }}"},
    }});
    const json block = deviceBlock(node, device, version);
    std::vector<Document> out;
    for (const Entity& entity : Entities) {
        json document = {
            {"availability", availability},
            {"device", block},
            {"device_class", entity.deviceClass},
            {"name", entity.name},
            {"state_topic", statusTopic},
            {"unique_id", node + "_" + entity.objectId},
            {"value_template",
             std::string("{{ 'ON' if value_json.printer.") + entity.member + " else 'OFF' }}"},
        };
        if (entity.diagnostic)
            document["entity_category"] = "diagnostic";
        out.push_back({topicOf(prefix, node, entity), payloadText(document)});
    }
    for (const Counter& counter : Counters) {
        json document = {
            {"availability", availability},
            {"device", block},
            {"name", counter.name},
            {"state_topic", Utils::combinePath(base, "stats")},
            {"unique_id", node + "_" + counter.objectId},
            {"value_template", std::string("{{ value_json.") + counter.member + " }}"},
            {"state_class", "total_increasing"},
        };
        if (counter.deviceClass)
            document["device_class"] = counter.deviceClass;
        if (counter.unit)
            document["unit_of_measurement"] = counter.unit;
        out.push_back({sensorTopic(prefix, node, counter.objectId), payloadText(document)});
    }
    if (jobs) {
        // The retained "jobs" document counts the jobs waiting to print.
        const json document = {
            {"availability", availability},
            {"device", block},
            {"name", "Queued jobs"},
            {"state_topic", Utils::combinePath(base, "jobs")},
            {"unique_id", node + "_queued_jobs"},
            {"value_template", "{{ value_json.queued }}"},
            {"state_class", "measurement"},
        };
        out.push_back({jobsTopic(prefix, node), payloadText(document)});
    }
    return out;
}

} // namespace zelvo::PrinterManager::API::MQTT::Discovery
