// API::MQTT::Service: page printing, synchronous or with a later completion message.
#include "api/mqtt/Service.h"

#include "api/mqtt/Payload.h"

#include <stdexcept>

namespace zelvo::PrinterManager::API::MQTT {

using nlohmann::json;

Message Service::printPage(const std::string& payload, const std::string& id) {
    const std::string topic = "print/page/response/" + id;
    if (payload.empty())
        return Message(topic, payloadText(json{{"completed", false}}), 2, false);
    if (!json::accept(payload))
        return Message(
            topic,
            payloadText(json{{"completed", false}, {"error", {{"description", "Malformed json"}}}}),
            2, false);
    const json page = json::parse(payload);
    bool async = false;
    {
        std::lock_guard<std::mutex> config(mConfigMutex);
        async = mConfig.asyncPageResponse();
    }
    if (!async)
        return Message(topic, payloadText(printPageLogic(page)), 2, false);
    if (!startPageJob(page, id))
        return Message(topic,
                       payloadText(json{{"completed", false},
                                        {"error", {{"description", "Too many pages waiting"}}}}),
                       2, false);
    return Message(topic, payloadText(json{{"completed", true}}), 2, false);
}

json Service::printPageLogic(const json& page) {
    const Commands::PageOutcome outcome = Commands::printPage(mInterpreter, *mPrinterManager, page);
    const json result = outcome.document();
    if (!outcome.completed)
        log(Log::Warning, "%s", payloadText(result).c_str());
    return result;
}

// Asynchronous pages print one after the other on the page worker, in the order they came.
bool Service::startPageJob(const json& page, const std::string& id) {
    return mPageQueue.post([this, page, id] {
        const json result = printPageLogic(page);
        publishAnswer(Message("print/page/finished/" + id, payloadText(result), 2, false));
    });
}

} // namespace zelvo::PrinterManager::API::MQTT
