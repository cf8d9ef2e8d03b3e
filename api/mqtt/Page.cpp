// API::MQTT::Service: page printing, synchronous or with a later completion message.
#include "api/mqtt/Service.h"

#include "api/mqtt/Payload.h"

#include <future>
#include <memory>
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
    // The page may print before this handler returns: its "finished" answer waits until the
    // first answer is out, so that a client always sees the two in that order.
    const auto answered = std::make_shared<std::promise<void>>();
    if (!startPageJob(page, id, answered->get_future().share()))
        return Message(topic,
                       payloadText(json{{"completed", false},
                                        {"error", {{"description", "Too many pages waiting"}}}}),
                       2, false);
    const struct Answered {
        std::shared_ptr<std::promise<void>> promise;
        ~Answered() { promise->set_value(); }
    } release{answered};
    publishAnswer(Message(topic, payloadText(json{{"completed", true}}), 2, false));
    return {};
}

json Service::printPageLogic(const json& page) {
    const Commands::PageOutcome outcome = Commands::printPage(mInterpreter, *mPrinterManager, page);
    const json result = outcome.document();
    if (!outcome.completed)
        log(Log::Warning, "%s", payloadText(result).c_str());
    return result;
}

// Asynchronous pages print one after the other on the page worker, in the order they came.
bool Service::startPageJob(const json& page, const std::string& id,
                           std::shared_future<void> answered) {
    return mPageQueue.post([this, page, id, answered] {
        const json result = printPageLogic(page);
        answered.wait();
        publishAnswer(Message("print/page/finished/" + id, payloadText(result), 2, false));
    });
}

} // namespace zelvo::PrinterManager::API::MQTT
