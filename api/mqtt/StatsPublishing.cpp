// API::MQTT::Service: the retained "stats" document, the counters of the daemon.
#include "api/mqtt/Payload.h"
#include "api/mqtt/Service.h"

#include "metrics/Stats.h"

namespace zelvo::PrinterManager::API::MQTT {

// A quiet printer sends nothing: the document goes out only when a counter moved. One that
// could not be sent (no connection) goes out at the next period. A new configuration starts the
// period again with its length.
void Service::statsLoop() {
    std::unique_lock<std::mutex> lock(mStatsMutex);
    while (!mStatsStop) {
        std::chrono::seconds period;
        {
            std::lock_guard<std::mutex> config(mConfigMutex);
            period = std::chrono::seconds(mConfig.statsPeriod());
        }
        if (mStatsWork.wait_for(lock, period,
                                [this] { return mStatsStop || mStatsPeriodChanged; })) {
            mStatsPeriodChanged = false;
            continue;
        }
        lock.unlock();
        publishStatsIfChanged();
        lock.lock();
    }
}

void Service::publishStatsIfChanged() {
    if (!mStarted)
        return;
    const std::string document = payloadText(Metrics::stats(Metrics::Counters::global()));
    if (document == mPublishedStats)
        return;
    if (publish(Message("stats", document, 1, true)))
        mPublishedStats = document;
}

} // namespace zelvo::PrinterManager::API::MQTT
