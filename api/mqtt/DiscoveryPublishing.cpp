// API::MQTT::Service: publishing and withdrawing the Home Assistant discovery documents.
#include "api/mqtt/Discovery.h"
#include "api/mqtt/Service.h"

#include "Project.h"

#include <utility>

namespace zelvo::PrinterManager::API::MQTT {

namespace {

// Discovery documents are published with qos 1: retained, so a broker that has one keeps it.
constexpr int DiscoveryQos = 1;

} // namespace

// One thread publishes every discovery document, so that documents of two printers never cross
// on the way to the broker, and the printer's identity is read away from the status monitor.
// The documents go out at every connection and when a printer with another identity comes; a
// printer that goes away changes nothing (its "connected" entity turns off).
void Service::discoveryLoop() {
    std::unique_lock<std::mutex> lock(mDiscoveryMutex);
    for (;;) {
        mDiscoveryWork.wait(lock,
                            [this] { return mDiscoveryStop || mDiscoveryDue || mPrinterArrived; });
        if (mDiscoveryStop)
            return;
        const bool connected = std::exchange(mDiscoveryDue, false);
        mPrinterArrived = false;
        lock.unlock();
        const nlohmann::json device = deviceInfo();
        const bool known = device["model"].is_string();
        const bool changed = known && device != mKnownDevice;
        if (known)
            mKnownDevice = device;
        if (connected) {
            publishDiscovery();
        } else if (changed && mStarted) {
            // The retained info document names the printer as well.
            publish(infoMessage(device));
            publishDiscovery();
        }
        lock.lock();
    }
}

void Service::publishDiscovery() {
    std::string prefix;
    std::string base;
    bool enabled = false;
    {
        std::lock_guard<std::mutex> config(mConfigMutex);
        prefix = mConfig.discoveryPrefix();
        base = activeBaseLocked();
        enabled = mConfig.discovery();
    }
    if (prefix.empty()) {
        log(Log::Warning, "No discovery prefix: Home Assistant discovery is off.");
        return;
    }
    std::vector<std::string> published;
    if (enabled) {
        log(Log::Debug, "Publishing Home Assistant discovery below '%s'.", prefix.c_str());
        for (const auto& document : Discovery::documents(prefix, base, mKnownDevice,
                                                         getProjectVersion(), mJobs != nullptr)) {
            publishTo(document.topic,
                      Message(document.topic, document.payload, DiscoveryQos, true));
            published.push_back(document.topic);
        }
    } else {
        // Switched off: the entities that an earlier run announced go away.
        for (const auto& topic : Discovery::topics(prefix, base, mJobs != nullptr))
            publishTo(topic, Message(topic, "", DiscoveryQos, true));
    }
    std::lock_guard<std::mutex> discovery(mDiscoveryMutex);
    mDiscoveryTopics = std::move(published);
}

void Service::withdrawStaleDiscovery() {
    std::vector<std::string> published;
    {
        std::lock_guard<std::mutex> discovery(mDiscoveryMutex);
        published = mDiscoveryTopics;
    }
    if (published.empty())
        return;
    std::vector<std::string> wanted;
    {
        std::lock_guard<std::mutex> config(mConfigMutex);
        if (mConfig.discovery() && !mConfig.discoveryPrefix().empty())
            wanted = Discovery::topics(mConfig.discoveryPrefix(), mConfig.base(), mJobs != nullptr);
    }
    if (wanted == published)
        return;
    // Another base or prefix, or discovery off: the entities announced so far would linger.
    for (const auto& topic : published)
        publishTo(topic, Message(topic, "", DiscoveryQos, true));
    std::lock_guard<std::mutex> discovery(mDiscoveryMutex);
    mDiscoveryTopics.clear();
}

} // namespace zelvo::PrinterManager::API::MQTT
