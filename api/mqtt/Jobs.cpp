// API::MQTT::Service: the job queue's topics.
#include "api/mqtt/Service.h"

#include "api/mqtt/Payload.h"

#include <stdexcept>

namespace zelvo::PrinterManager::API::MQTT {

using nlohmann::json;

// Commands addressed as "<topic>/<id>", the id taken from the topic itself.
const std::map<std::string, Service::RpcHandler> Service::mIdSubscriptions = {
    {"print/job/discard", &Service::discardJob},
    {"print/job/retry", &Service::retryJob},
    {"print/page/preview", &Service::previewPage},
};

std::pair<Service::RpcHandler, std::string> Service::idHandler(const std::string& command) const {
    // "print/job/retry/42" gives retryJob with id "42"; "print/job/retry/" (empty id) and
    // "print/job/retryX" match nothing and return a null handler.
    for (const auto& [topic, handler] : mIdSubscriptions)
        if (command.size() > topic.size() + 1 && command.compare(0, topic.size(), topic) == 0 &&
            command[topic.size()] == '/')
            return {handler, command.substr(topic.size() + 1)};
    return {nullptr, {}};
}

namespace {

Jobs::JobQueue& queue(const std::shared_ptr<Jobs::JobQueue>& jobs) {
    // Every queue command throws this when the service runs without a job queue.
    if (!jobs)
        throw std::invalid_argument("The job queue is not available");
    return *jobs;
}

} // namespace

// Every answer, the first "queued" among them, is published by jobChanged in the order the
// states change, so a fast printer's "printing" never overtakes "queued".
Message Service::printJob(const std::string& payload, const std::string& id) {
    queue(mJobs).submit(id, payload);
    return {};
}

Message Service::getJobs(const std::string& payload) {
    json jobs = queue(mJobs).list();
    // A non-empty payload is an id filter: an unknown id yields an empty array, not an error.
    if (!payload.empty()) {
        json one = json::array();
        for (const json& job : jobs)
            if (job["id"] == payload)
                one.push_back(job);
        jobs = one;
    }
    // Sent with qos 1 and not retained.
    return Message("print/job/list", payloadText(jobs), 1, false);
}

Message Service::discardJob(const std::string&, const std::string& id) {
    queue(mJobs).discard(id);
    return {};
}

Message Service::retryJob(const std::string&, const std::string& id) {
    queue(mJobs).retry(id);
    return {};
}

void Service::jobChanged(const Jobs::Job& job, const json& summary) {
    // Each state change of a job goes to its own response topic; a null summary skips the retained
    // "jobs" document, whose "queued" member the discovery sensor reads.
    publishAnswer(Message("print/job/response/" + job.id, payloadText(job.toJson()), 2, false));
    if (!summary.is_null())
        publish(Message("jobs", payloadText(summary), 1, true));
}

} // namespace zelvo::PrinterManager::API::MQTT
