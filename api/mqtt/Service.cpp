// API::MQTT::Service: construction, lifecycle and configuration.
#include "api/mqtt/Service.h"

#include "api/mqtt/Payload.h"

#include "Utils.h"

#include <cstdarg>

namespace zelvo::PrinterManager::API::MQTT {

namespace {

constexpr auto StopSettle = std::chrono::milliseconds(100);
constexpr auto DisconnectWait = std::chrono::milliseconds(100);
// How long stop waits for the broker to confirm the final status. A clean disconnect does not
// set off the last will, so a final status the broker never got would leave "service": true.
constexpr auto FinalStatusWait = std::chrono::seconds(3);
// How long stop waits for asynchronous pages that are still printing.
constexpr auto PageDrainWait = std::chrono::seconds(10);

} // namespace

Service::Service(std::shared_ptr<PrinterManager> manager, std::shared_ptr<Jobs::JobQueue> jobs,
                 Previews previews)
    : mPrinterManager(std::move(manager)), mInterpreter(mPrinterManager), mJobs(std::move(jobs)),
      mPreviews(std::move(previews)) {
    if (mJobs)
        mJobs->setListener([this](const Jobs::Job& job, const nlohmann::json& summary) {
            jobChanged(job, summary);
        });
    mStatusSlot = mPrinterManager->mStatusSignal.connect_member(this, &Service::statusCallback);
    mPrinterManager->addGetConfigCallback("mqtt", [this] { return getConfigCallback(); });
    mPrinterManager->addSetConfigCallback(
        "mqtt", [this](const nlohmann::json& document) { setConfigCallback(document); });
    mDiscoveryThread = std::thread(&Service::discoveryLoop, this);
    mStatsThread = std::thread(&Service::statsLoop, this);
}

Service::~Service() {
    {
        std::lock_guard<std::mutex> discovery(mDiscoveryMutex);
        mDiscoveryStop = true;
    }
    mDiscoveryWork.notify_all();
    mDiscoveryThread.join();
    {
        std::lock_guard<std::mutex> stats(mStatsMutex);
        mStatsStop = true;
    }
    mStatsWork.notify_all();
    mStatsThread.join();
    {
        std::lock_guard<std::mutex> restart(mRestartMutex);
        mClosing = true;
        if (mRestartThread.joinable())
            mRestartThread.join();
    }
    if (mJobs)
        mJobs->setListener({});
    stop();
    // The page worker publishes through the client, which goes first among the members.
    mPageQueue.close();
    mPreviewQueue.close();
    mPrinterManager->mStatusSignal.disconnect(mStatusSlot);
    mPrinterManager->removeConfigCallbacks("mqtt");
}

void Service::start() {
    std::lock_guard<std::mutex> lifecycle(mLifecycleMutex);
    startLocked();
}

void Service::stop() {
    std::lock_guard<std::mutex> lifecycle(mLifecycleMutex);
    stopLocked();
}

void Service::restart() {
    log(Log::Info, "Restart!");
    std::lock_guard<std::mutex> lifecycle(mLifecycleMutex);
    if (!mStarted)
        return;
    stopLocked();
    startLocked();
}

void Service::startLocked() {
    if (mStarted)
        return;
    {
        std::lock_guard<std::mutex> state(mStateMutex);
        mStarted = true;
        mConnectionEnded = false;
        mLastConnectFailure.clear();
    }
    log(Log::Debug, "MQTT::Service starting...");
    connectClient();
}

void Service::connectClient() {
    if (!mStarted)
        return; // a retry that lost the race with a stop
    const std::string clientId = "voltrin" + Utils::getProcessId();
    std::lock_guard<std::mutex> config(mConfigMutex);
    log(Log::Info, "Connecting to MQTT broker %s (clientId=%s).", mConfig.url().c_str(),
        clientId.c_str());
    mActiveBase = mConfig.base();
    // Should the connection end without a clean stop (a crash, a kill, a lost network), the
    // broker publishes this status. Nothing is known of the printer then: no condition is set.
    mClient.setWill(Utils::combinePath(mActiveBase, "status"),
                    payloadText(statusDocument(Types::Status(), false)), 2, true);
    mClient.setClientId(clientId);
    mClient.setUrl(mConfig.url());
    mClient.setUsername(mConfig.username());
    mClient.setPassword(mConfig.password());
    configureTls();
    mClient.connect();
}

void Service::stopLocked() {
    if (!mStarted)
        return;
    {
        std::lock_guard<std::mutex> state(mStateMutex);
        mStarted = false;
        mConnectionEnded = false;
    }
    // Wakes retry waits at once: nothing reconnects after this point, and a retry asked for
    // just before is dropped.
    mStateChanged.notify_all();
    mClient.cancelConnect();
    withdrawStaleDiscovery();
    log(Log::Debug, "Publishing last will...");
    mqtt::delivery_token_ptr delivery;
    if (publish(getStatus(""), &delivery) && delivery) {
        try {
            if (!delivery->wait_for(FinalStatusWait))
                log(Log::Warning, "The broker did not confirm the final status.");
        } catch (const std::exception& e) {
            log(Log::Warning, "The final status was not delivered: %s", e.what());
        }
    }
    log(Log::Debug, "Stopping MQTT::Service...");
    mClient.disconnect(0);
    {
        std::unique_lock<std::mutex> state(mStateMutex);
        mStateChanged.wait_for(state, DisconnectWait, [this] { return mConnectionEnded; });
    }

    if (!mPageQueue.drain(PageDrainWait))
        log(Log::Warning, "%zu page(s) still printing; their completion will not be published.",
            mPageQueue.size());
    log(Log::Debug, "MQTT::Service stopped");
}

bool Service::waitBeforeRetry() {
    std::unique_lock<std::mutex> state(mStateMutex);
    mStateChanged.wait_for(state, std::chrono::milliseconds(2000), [this] { return !mStarted; });
    return mStarted;
}

nlohmann::json Service::getConfigCallback() {
    std::lock_guard<std::mutex> config(mConfigMutex);
    return mConfig.toJson();
}

void Service::setConfigCallback(const nlohmann::json& document) {
    bool changed = false;
    {
        std::lock_guard<std::mutex> config(mConfigMutex);
        const nlohmann::json before = mConfig.toJson();
        // The published configuration carries the mask: sent back, it keeps the password.
        mConfig.updateFromPublicJson(document);
        changed = mConfig.toJson() != before;
    }
    if (changed) {
        // The stats thread measures its period afresh.
        std::lock_guard<std::mutex> stats(mStatsMutex);
        mStatsPeriodChanged = true;
    }
    mStatsWork.notify_all();
    // A document that changes nothing here (the published one sent back, say) keeps the
    // connection.
    if (!mStarted || !changed)
        return;
    std::lock_guard<std::mutex> restart(mRestartMutex);
    if (mClosing)
        return;
    if (mRestartThread.joinable())
        mRestartThread.join();
    mRestartThread = std::thread([this] {
        log(Log::Info, "Restart!");
        std::lock_guard<std::mutex> lifecycle(mLifecycleMutex);
        if (!mStarted)
            return; // stopped meanwhile: stays stopped
        stopLocked();
        std::this_thread::sleep_for(StopSettle);
        startLocked();
    });
}

void Service::log(Log::Level level, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    Log::vprintTagged(level, "[MQTT::Service] ", fmt, args);
    va_end(args);
}

} // namespace zelvo::PrinterManager::API::MQTT
