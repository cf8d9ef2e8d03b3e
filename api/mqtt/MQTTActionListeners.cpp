// The action listeners of MQTTClient.
#include "MQTTActionListeners.h"

#include "Log.h"

#include <mqtt/token.h>

#include <map>

namespace {

// The first topic a subscribe or unsubscribe request named; empty when it named none.
std::string firstTopic(const mqtt::token& token) {
    // get_topics may return a null pointer, which is checked before indexing.
    const auto topics = token.get_topics();
    return topics && topics->size() > 0 ? (*topics)[0] : std::string();
}

} // namespace

const std::string& MQTTConnectListener::reason(int returnCode) {
    // Built once on first use; the returned references point into these statics and stay valid
    // after the call.
    static const std::map<int, std::string> reasons = {
        {0, "Connection accepted"},       {1, "Unacceptable protocol version"},
        {2, "Identifier rejected"},       {3, "Service unavailable"},
        {4, "Bad user name or password"}, {5, "Not authorized"},
        {-1, "Connection timeout"},
    };
    static const std::string unknown = "Unknown reason";
    const auto found = reasons.find(returnCode);
    // A code outside the table, such as 6 or -2, gives "Unknown reason".
    return found == reasons.end() ? unknown : found->second;
}

void MQTTConnectListener::on_failure(const mqtt::token& token) {
    // The Call is held for the whole handler; listener() may be null, and then the event is
    // dropped.
    MQTTEventGate::Call call(mGate, token.get_client());
    if (auto* listener = call.listener())
        listener->onConnectFailed(mExplanation ? mExplanation(token)
                                               : reason(token.get_return_code()));
}

void MQTTConnectListener::on_success(const mqtt::token& token) {
    // Counted like every other event, so that the client object is not destroyed under it.
    MQTTEventGate::Call call(mGate, token.get_client());
}

void MQTTDisconnectListener::on_failure(const mqtt::token& token) {
    MQTTEventGate::Call call(mGate, token.get_client());
    // A failed disconnect reaches no listener, only the log.
    Log::error("[MQTTClient] Disconnect failed.");
}

void MQTTDisconnectListener::on_success(const mqtt::token& token) {
    MQTTEventGate::Call call(mGate, token.get_client());
    if (auto* listener = call.listener())
        listener->onDisconnected();
}

void MQTTSubscribeListener::on_failure(const mqtt::token& token) {
    MQTTEventGate::Call call(mGate, token.get_client());
    // The listener gets only the first topic of the request, or an empty string when it named
    // none.
    if (auto* listener = call.listener())
        listener->onSubscribeFailed(firstTopic(token));
}

void MQTTSubscribeListener::on_success(const mqtt::token& token) {
    MQTTEventGate::Call call(mGate, token.get_client());
    if (auto* listener = call.listener())
        listener->onSubscribed(firstTopic(token));
}

void MQTTUnSubscribeListener::on_failure(const mqtt::token& token) {
    MQTTEventGate::Call call(mGate, token.get_client());
    if (auto* listener = call.listener())
        listener->onUnsubscribeFailed(firstTopic(token));
}

void MQTTUnSubscribeListener::on_success(const mqtt::token& token) {
    MQTTEventGate::Call call(mGate, token.get_client());
    if (auto* listener = call.listener())
        listener->onUnsubscribed(firstTopic(token));
}

void MQTTPublishListener::on_failure(const mqtt::token& token) {
    MQTTEventGate::Call call(mGate, token.get_client());
    // Reported by message id, which the listener matches to the publish it issued.
    if (auto* listener = call.listener())
        listener->onMessageSendFailed(token.get_message_id());
}

void MQTTPublishListener::on_success(const mqtt::token& token) {
    MQTTEventGate::Call call(mGate, token.get_client());
    if (auto* listener = call.listener())
        listener->onMessageSent(token.get_message_id());
}
