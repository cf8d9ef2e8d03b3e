// The action listeners of MQTTClient: each turns the outcome of one kind of request of the
// client library into a call on the MQTTClientListener, through the client's event gate.
#pragma once

#include "MQTTEventGate.h"

#include <mqtt/iaction_listener.h>

#include <functional>
#include <string>

// Connect requests. Success is reported by the client's connected event instead.
class MQTTConnectListener : public virtual mqtt::iaction_listener {
public:
    // Says why the connect of `token` failed.
    using Explanation = std::function<std::string(const mqtt::token& token)>;

    explicit MQTTConnectListener(MQTTEventGate& gate) : mGate(gate) {}
    ~MQTTConnectListener() override = default;
    // Replaces the reason of the return code (set before the first connect).
    void setExplanation(Explanation explanation) { mExplanation = std::move(explanation); }
    void on_failure(const mqtt::token& token) override;
    void on_success(const mqtt::token& token) override;

    // The text for a connect return code: the CONNACK codes 0 to 5, -1 for a time-out,
    // "Unknown reason" for any other.
    static const std::string& reason(int returnCode);

private:
    MQTTEventGate& mGate;
    Explanation mExplanation;
};

// Disconnect requests: success is onDisconnected, failure only an error log line.
class MQTTDisconnectListener : public virtual mqtt::iaction_listener {
public:
    explicit MQTTDisconnectListener(MQTTEventGate& gate) : mGate(gate) {}
    ~MQTTDisconnectListener() override = default;
    void on_failure(const mqtt::token& token) override;
    void on_success(const mqtt::token& token) override;

private:
    MQTTEventGate& mGate;
};

// Subscribe requests, reported with the first topic of the request.
class MQTTSubscribeListener : public virtual mqtt::iaction_listener {
public:
    explicit MQTTSubscribeListener(MQTTEventGate& gate) : mGate(gate) {}
    ~MQTTSubscribeListener() override = default;
    void on_failure(const mqtt::token& token) override;
    void on_success(const mqtt::token& token) override;

private:
    MQTTEventGate& mGate;
};

// Unsubscribe requests, reported with the first topic of the request.
class MQTTUnSubscribeListener : public virtual mqtt::iaction_listener {
public:
    explicit MQTTUnSubscribeListener(MQTTEventGate& gate) : mGate(gate) {}
    ~MQTTUnSubscribeListener() override = default;
    void on_failure(const mqtt::token& token) override;
    void on_success(const mqtt::token& token) override;

private:
    MQTTEventGate& mGate;
};

// Publish requests, reported with the message id.
class MQTTPublishListener : public virtual mqtt::iaction_listener {
public:
    explicit MQTTPublishListener(MQTTEventGate& gate) : mGate(gate) {}
    ~MQTTPublishListener() override = default;
    void on_failure(const mqtt::token& token) override;
    void on_success(const mqtt::token& token) override;

private:
    MQTTEventGate& mGate;
};
