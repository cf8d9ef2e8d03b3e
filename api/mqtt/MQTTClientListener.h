// MQTTClientListener: receives every event of an MQTTClient, one call per event.
#pragma once

#include <string>

// Calls arrive on threads of the client library (and on the client's connect worker), never on
// the thread that called connect, publish or subscribe; an implementation must accept calls
// from several threads. It may call the client back (publish, subscribe, connect) from inside
// any of them.
class MQTTClientListener {
public:
    virtual ~MQTTClientListener() = default;

    // The connection is up.
    virtual void onConnected() = 0;
    // The connection was lost, or a requested disconnect completed.
    virtual void onDisconnected() = 0;
    virtual void onSubscribed(const std::string& topic) = 0;
    virtual void onUnsubscribed(const std::string& topic) = 0;
    // A publish request was accepted by the client library.
    virtual void onMessageSent(int id) = 0;
    // Delivery of a published message completed.
    virtual void onMessageDelivered(int id) = 0;
    // A message arrived on a subscribed topic.
    virtual void onMessageReceived(const std::string& topic, const std::string& payload, int qos,
                                   bool retained) = 0;
    // A connection attempt failed; `reason` says why ("Bad user name or password", ...).
    virtual void onConnectFailed(const std::string& reason) = 0;
    virtual void onSubscribeFailed(const std::string& topic) = 0;
    virtual void onUnsubscribeFailed(const std::string& topic) = 0;
    virtual void onMessageSendFailed(int id) = 0;
};
