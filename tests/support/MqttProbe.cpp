// MqttProbe: a Paho asynchronous client whose requests are all waited for.
#include "MqttProbe.h"

#include <unistd.h>

#include <atomic>
#include <stdexcept>

namespace {

using namespace std::chrono_literals;

// Each connect, subscribe, publish and disconnect waits at most this long.
constexpr auto RequestTimeout = 5s;

// The process id and a counter shared by the whole process give each probe its own id, also across
// test processes running side by side. A broker drops an earlier connection that uses the same id.
std::string uniqueClientId() {
    static std::atomic<int> counter{0};
    return "voltrin-probe-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

void await(const mqtt::token_ptr& token, const std::string& what) {
    // wait_for returns false when the time runs out, and that becomes an exception naming the
    // request.
    if (!token->wait_for(RequestTimeout))
        throw std::runtime_error("MqttProbe: " + what + " timed out");
}

} // namespace

MqttProbe::MqttProbe(const std::string& url, const std::string& filter, const std::string& user,
                     const std::string& password)
    : mClient(std::make_unique<mqtt::async_client>(url, uniqueClientId())) {
    // The callback is set before the connect, so no message that arrives right after subscribing
    // is lost.
    mClient->set_callback(mRecorder);
    mqtt::connect_options options;
    // A clean session brings no subscriptions or queued messages from earlier sessions with the
    // same id.
    options.set_clean_session(true);
    options.set_connect_timeout(5);
    if (!user.empty()) {
        options.set_user_name(user);
        options.set_password(password);
    }
    await(mClient->connect(options), "connect to " + url);
    await(mClient->subscribe(filter, 2), "subscribe to " + filter);
}

// Errors from the disconnect are swallowed so the destructor never throws. The reset then stops
// the client before the other members go.
MqttProbe::~MqttProbe() {
    try {
        if (mClient->is_connected())
            mClient->disconnect()->wait_for(RequestTimeout);
    } catch (const std::exception&) {
    }
    mClient.reset();
}

void MqttProbe::publish(const std::string& topic, const std::string& payload, int qos,
                        bool retained) {
    await(mClient->publish(topic, payload.data(), payload.size(), qos, retained),
          "publish on " + topic);
}

std::vector<MqttReceived> MqttProbe::messages() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mMessages;
}

std::vector<MqttReceived> MqttProbe::on(const std::string& topic) const {
    std::vector<MqttReceived> result;
    // messages() returns a copy made under the lock, so the filter runs without holding it and can
    // move entries out.
    for (auto& message : messages())
        if (message.topic == topic)
            result.push_back(std::move(message));
    return result;
}

bool MqttProbe::waitFor(const std::function<bool(const std::vector<MqttReceived>&)>& predicate,
                        std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mMutex);
    // The predicate runs with mMutex held, on entry and after each wakeup. It must not call
    // messages(), clear() or on(), which take the same mutex.
    return mArrived.wait_for(lock, timeout, [&] { return predicate(mMessages); });
}

std::optional<MqttReceived> MqttProbe::waitForTopic(const std::string& topic,
                                                    std::chrono::milliseconds timeout) {
    std::optional<MqttReceived> found;
    // `found` is the first match in arrival order. If that topic never arrives, it stays empty.
    waitFor(
        [&](const std::vector<MqttReceived>& messages) {
            for (const auto& message : messages)
                if (message.topic == topic) {
                    found = message;
                    return true;
                }
            return false;
        },
        timeout);
    return found;
}

void MqttProbe::clear() {
    std::lock_guard<std::mutex> lock(mMutex);
    mMessages.clear();
}

void MqttProbe::Recorder::message_arrived(mqtt::const_message_ptr message) {
    if (!message)
        return;
    {
        std::lock_guard<std::mutex> lock(mProbe.mMutex);
        // The topic, payload, qos and retain flag are copied into the record under the lock. The
        // notification below comes after the lock is released.
        mProbe.mMessages.push_back(MqttReceived{message->get_topic(), message->get_payload_str(),
                                                message->get_qos(), message->is_retained()});
    }
    mProbe.mArrived.notify_all();
}
