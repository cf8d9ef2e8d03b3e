// API::MQTT::Service: page printing, synchronous or with a later completion message.
#include "api/mqtt/Service.h"

#include "api/mqtt/Payload.h"

#include "Helpers.h"
#include "printers/DeviceError.h"

#include <stdexcept>
#include <vector>

namespace zelvo::PrinterManager::API::MQTT {

namespace {

using nlohmann::json;

const std::string TicketRejection = "automatic ticket rejection";

// The page's lines: an array's elements, an object's values in key order, nothing for null,
// any other value alone.
std::vector<json> pageLines(const json& page) {
    std::vector<json> lines;
    if (page.is_array() || page.is_object()) {
        for (const auto& element : page)
            lines.push_back(element);
    } else if (!page.is_null()) {
        lines.push_back(page);
    }
    return lines;
}

} // namespace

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
    startPageJob(page, id);
    return Message(topic, payloadText(json{{"completed", true}}), 2, false);
}

json Service::printPageLogic(const json& page) {
    size_t index = 0;
    std::string current;
    const std::vector<json> lines = pageLines(page);
    const auto print = [&] {
        index = 0;
        for (const json& line : lines) {
            const std::string text = line.get<std::string>(); // type error for a non-string
            current = text;
            if (current.empty() || current[0] != '@')
                current = "@utf8='" + Helpers::escapeChar(text, '\'') + "'";
            mTcpService->parse(current);
            ++index;
        }
    };

    const auto failure = [&](const std::exception& e) {
        json description = e.what();
        if (json::accept(e.what()))
            description = json::parse(e.what());
        json result = {
            {"completed", false},
            {"error", {{"command", current}, {"description", description}, {"index", index}}}};
        log(Log::Warning, "%s", payloadText(result).c_str());
        return result;
    };

    try {
        try {
            print();
        } catch (const std::runtime_error& e) {
            // The printer refused the ticket: the whole page once more from its first line.
            if (e.what() != TicketRejection)
                throw;
            print();
        }
        return json{{"completed", true}};
    } catch (const Printers::DeviceError& e) {
        const json result = failure(e);
        // The device failed under the driver: open the printer again for the next page.
        try {
            mPrinterManager->restart();
        } catch (const std::exception& restartError) {
            log(Log::Error, "Could not restart the printer: %s", restartError.what());
        }
        return result;
    } catch (const std::exception& e) {
        return failure(e);
    }
}

void Service::startPageJob(const json& page, const std::string& id) {
    std::lock_guard<std::mutex> lock(mPagesMutex);
    reapPageJobs();
    mPages.emplace_back();
    PageJob* job = &mPages.back();
    job->thread = std::thread([this, job, page, id] {
        const json result = printPageLogic(page);
        publishAnswer(Message("print/page/finished/" + id, payloadText(result), 2, false));
        std::lock_guard<std::mutex> done(mPagesMutex);
        job->done = true;
        mPageFinished.notify_all();
    });
}

void Service::reapPageJobs() {
    for (auto it = mPages.begin(); it != mPages.end();) {
        if (it->done) {
            it->thread.join();
            it = mPages.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace zelvo::PrinterManager::API::MQTT
