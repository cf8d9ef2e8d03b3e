// MqttProbe: the other side of an MQTT test, a real Paho client that records every message it
// receives on its subscription and can publish.
#pragma once

#include "Mosquitto.h"

#include <mqtt/async_client.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct MqttReceived {
    std::string topic;
    std::string payload;
    int qos = 0;
    bool retained = false;
};

class MqttProbe {
public:
    // Connects (unique client id; no user name when `user` is empty) and subscribes to `filter`
    // with qos 2; returns once subscribed. Throws when either fails.
    explicit MqttProbe(const std::string& url, const std::string& filter = "#",
                       const std::string& user = Mosquitto::User,
                       const std::string& password = Mosquitto::Password);
    ~MqttProbe();
    MqttProbe(const MqttProbe&) = delete;
    MqttProbe& operator=(const MqttProbe&) = delete;

    // Publishes and waits for completion; throws when it fails.
    void publish(const std::string& topic, const std::string& payload, int qos = 0,
                 bool retained = false);
    // In arrival order since construction or clear().
    std::vector<MqttReceived> messages() const;
    // Those with exactly this topic.
    std::vector<MqttReceived> on(const std::string& topic) const;
    // Waits until `predicate` holds for the messages so far; false after `timeout`.
    bool waitFor(const std::function<bool(const std::vector<MqttReceived>&)>& predicate,
                 std::chrono::milliseconds timeout);
    // The first message on `topic` since construction or clear(); empty after `timeout`.
    std::optional<MqttReceived> waitForTopic(const std::string& topic,
                                             std::chrono::milliseconds timeout);
    void clear();

private:
    // Records arriving messages; the client library calls it on its own thread.
    class Recorder : public virtual mqtt::callback {
    public:
        explicit Recorder(MqttProbe& probe) : mProbe(probe) {}
        void message_arrived(mqtt::const_message_ptr message) override;

    private:
        MqttProbe& mProbe;
    };

    // Guards mMessages. Taken alone.
    mutable std::mutex mMutex;
    std::condition_variable mArrived;
    std::vector<MqttReceived> mMessages;
    Recorder mRecorder{*this};
    // Declared last, so destroyed first: no message arrives into the members above after them.
    std::unique_ptr<mqtt::async_client> mClient;
};
