// API::MQTT::Service: previews of pages and the picture of the last ticket.
#include "api/mqtt/Service.h"

#include "api/mqtt/Payload.h"

#include <stdexcept>

namespace zelvo::PrinterManager::API::MQTT {

using nlohmann::json;

namespace {

// The page answer that tells why there is no picture.
std::string failure(const std::string& description) {
    return payloadText(json{{"completed", false}, {"error", {{"description", description}}}});
}

std::string bytesText(const std::vector<unsigned char>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

} // namespace

// An empty Message publishes nothing, so once the job is queued the answer comes later from the
// preview worker. Every refusal before that is answered at once on the same response topic, with
// qos 2 and not retained.
Message Service::previewPage(const std::string& payload, const std::string& id) {
    // The answers lie below the request topics: they come back here and are no requests.
    if (id == "response" || id.rfind("response/", 0) == 0)
        return {};
    const std::string topic = "print/page/preview/response/" + id;
    // Parsing with exceptions off turns malformed text into a discarded value instead of throwing.
    const json document = json::parse(payload, nullptr, false);
    if (document.is_discarded())
        return Message(topic, failure("Malformed json"), 2, false);
    preview::PageRequest request;
    try {
        // Invalid fields come back as std::invalid_argument, and its text becomes the error
        // description sent to the client.
        request = preview::PageRequest::parse(document);
    } catch (const std::invalid_argument& e) {
        return Message(topic, failure(e.what()), 2, false);
    }
    if (!mPreviews.pages)
        return Message(topic, failure("Previews are not available"), 2, false);
    // The connected printer's model and settings; the daemon's -m model without one.
    std::string model = mPrinterManager->getModelName();
    json settings;
    if (!model.empty()) {
        const json config = mPrinterManager->getConfig();
        if (config.is_object() && config.contains("printer"))
            settings = config["printer"];
    } else {
        model = mPreviews.model;
    }
    // Everything is captured by value because the handler returns before the worker runs. post
    // returns false when MaxWaitingPreviews (16) previews are already waiting.
    const bool queued = mPreviewQueue.post([this, request, model, settings, topic] {
        std::string answer;
        try {
            // On success the payload is the raw PNG, on the same topic that otherwise carries a
            // JSON failure document.
            answer = bytesText(mPreviews.pages->png(request, model, settings));
        } catch (const preview::PreviewFailure& e) {
            // A PreviewFailure carries its own answer document, which is published as it is.
            answer = payloadText(e.answer);
        } catch (const std::exception& e) {
            answer = failure(e.what());
        }
        publish(Message(topic, answer, 2, false));
    });
    if (!queued)
        return Message(topic, failure("Too many previews waiting"), 2, false);
    return {};
}

// An empty payload asks for the picture as recorded (turned stays false). The answer goes to
// "ticket/last" with qos 1.
Message Service::getLastTicket(const std::string& payload) {
    bool turned = false;
    if (!payload.empty()) {
        const json request = json::parse(payload, nullptr, false);
        if (request.is_discarded() || !request.is_object())
            return Message("ticket/last", failure("Malformed json"), 1, false);
        // If "turned" is absent, false is kept; if present, a non-boolean such as "yes" is
        // refused.
        if (request.contains("turned")) {
            if (!request["turned"].is_boolean())
                return Message("ticket/last", failure("'turned' must be true or false"), 1, false);
            turned = request["turned"].get<bool>();
        }
    }
    if (!mPreviews.tickets)
        return Message("ticket/last", failure("Tickets are not recorded"), 1, false);
    const bool queued = mPreviewQueue.post([this, turned] {
        std::string answer;
        try {
            answer = bytesText(mPreviews.tickets->lastPng(turned));
        } catch (const std::exception& e) {
            answer = failure(e.what());
        }
        publish(Message("ticket/last", answer, 1, false));
    });
    if (!queued)
        return Message("ticket/last", failure("Too many previews waiting"), 1, false);
    return {};
}

} // namespace zelvo::PrinterManager::API::MQTT
