// Fuzz target: MQTT messages (topic and payload) through the MQTT service's message handler.
#include "Fuzz.h"

#include <cstdio>
#include <cstdlib>

#include "api/mqtt/Service.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>

namespace {

using zelvo::PrinterManager::API::MQTT::Service;

// "/" becomes "_" in the payload, and so does a JSON escape that spells it, so that file names
// ("print/image", "img" lines of a page) stay inside the scratch directory.
std::string withoutSlashes(std::string payload) {
    for (const char* escape : {"\\u002f", "\\u002F"})
        for (size_t at = payload.find(escape); at != std::string::npos; at = payload.find(escape))
            payload.replace(at, 6, "_");
    std::replace(payload.begin(), payload.end(), '/', '_');
    return payload;
}

class Target {
public:
    // onMessageReceived reports every refusal on the reply topic (see run).
    using Refused = fuzz::Refusals<>;

    // Both services are never started: no broker is contacted, publishing fails quietly.
    Target() : mMqtt(mRig.manager()) {
        fuzz::copySampleImages();
        mSettings = mRig.manager()->getConfig();
    }

    // The input's first line is the topic (with or without the base topic), the rest the
    // payload. A configuration change ("config/set") is undone afterwards, so that no input
    // leaves, say, asynchronous pages (printed on threads of their own) switched on.
    void run(const fuzz::Input& input) {
        mRig.fresh();
        const auto [topic, payload] = input.splitFirstLine();
        try {
            mMqtt.onMessageReceived(topic, withoutSlashes(payload), 0, false);
        } catch (const std::exception& e) {
            // The client library's thread does not catch: in the daemon this ends the process.
            std::fprintf(stderr, "onMessageReceived let an exception escape: %s\n", e.what());
            std::abort();
        }
        if (topic.find("config") != std::string::npos)
            mRig.manager()->setConfig(mSettings);
    }

private:
    fuzz::RecordingRig mRig;
    Service mMqtt;
    nlohmann::json mSettings; // the configuration document before any input
};

} // namespace

VOLTRIN_FUZZ_TARGET(Target)
