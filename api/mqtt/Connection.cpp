// API::MQTT::Service: the connection policy, subscriptions, publishing and incoming messages.
#include "api/mqtt/Service.h"

#include "api/mqtt/Payload.h"
#include "metrics/Counters.h"

#include "MQTTBrokerUrl.h"

#include "Secrets.h"
#include "Utils.h"

#include <stdexcept>

namespace zelvo::PrinterManager::API::MQTT {

namespace {

// Separates an RPC command's topic from its request id.
const std::string RequestMark = "/request/";

// The broker has the message: its request completed without an error.
bool delivered(const mqtt::delivery_token_ptr& delivery) {
    // Both conditions are needed: a token that is complete but carries a non-zero return code
    // counts as not delivered.
    return delivery->is_complete() && delivery->get_return_code() == 0;
}

// The payload as it is logged: line feeds removed.
std::string withoutLineFeeds(std::string text) {
    std::erase(text, '\n');
    return text;
}

} // namespace

// The caller must hold mConfigMutex. An empty mActiveBase falls back to the configured base.
std::string Service::activeBaseLocked() const {
    return mActiveBase.empty() ? mConfig.base() : mActiveBase;
}

std::string Service::fullTopic(const Message& message) {
    std::lock_guard<std::mutex> config(mConfigMutex);
    // The message's relative topic is joined under the active base with Utils::combinePath.
    return Utils::combinePath(activeBaseLocked(), message.topic);
}

bool Service::publish(const Message& message, mqtt::delivery_token_ptr* delivery) {
    return publishTo(fullTopic(message), message, delivery);
}

bool Service::publishTo(const std::string& topic, const Message& message,
                        mqtt::delivery_token_ptr* delivery) {
    if (Log::enabled(Log::Info)) {
        // Pictures are binary: the log tells their size.
        static const std::string PngSignature = "\x89PNG\r\n\x1a\n";
        // rfind with position 0 only tests the start, so only payloads that begin with the PNG
        // signature are summarised by size.
        const std::string shown =
            message.payload.rfind(PngSignature, 0) == 0
                ? "<PNG image, " + std::to_string(message.payload.size()) + " bytes>"
                : Secrets::maskedText(message.payload);
        log(Log::Info, "Publishing %smessage (qos=%d) on %s : %s",
            message.retained ? "retained " : "", message.qos, topic.c_str(), shown.c_str());
    }
    return mClient.publish(topic, message.payload, message.qos, message.retained, delivery);
}

// An answer the client accepts with a token waits in mUnconfirmedAnswers until the broker confirms
// it. An answer refused, or accepted without a token, goes to mPendingAnswers for the next
// connection.
void Service::publishAnswer(const Message& message) {
    mqtt::delivery_token_ptr delivery;
    const bool accepted = publish(message, &delivery);
    std::lock_guard<std::mutex> answers(mAnswersMutex);
    // Confirmed answers are dropped on each call, which keeps the list from growing across many
    // answers.
    std::erase_if(mUnconfirmedAnswers, [](const auto& entry) { return delivered(entry.first); });
    if (accepted && delivery)
        mUnconfirmedAnswers.emplace_back(delivery, message);
    else
        mPendingAnswers.push_back(message);
}

void Service::answersOwedAgain() {
    std::lock_guard<std::mutex> answers(mAnswersMutex);
    // Answers still unconfirmed when the connection changes are treated as lost and owed again.
    for (auto& [delivery, message] : mUnconfirmedAnswers)
        if (!delivered(delivery))
            mPendingAnswers.push_back(std::move(message));
    mUnconfirmedAnswers.clear();
}

void Service::subscribe(const std::string& topic) {
    log(Log::Debug, "Subscribing to topic '%s'.", topic.c_str());
    mClient.subscribe(topic, 0);
}

void Service::onConnected() {
    log(Log::Info, "Connected to MQTT Broker");
    Metrics::Counters::global().brokerConnected();
    {
        std::lock_guard<std::mutex> state(mStateMutex);
        // Cleared so that the first failure after a successful connection is logged at error level
        // again.
        mLastConnectFailure.clear();
    }
    if (!mStarted) {
        // A connection that completes after stop is closed again at once.
        mClient.disconnect(0);
        return;
    }
    std::string base;
    {
        std::lock_guard<std::mutex> config(mConfigMutex);
        base = activeBaseLocked();
    }
    // The job and preview topics exist only where there is a job queue or a previewer.
    const auto offered = [this](const std::string& topic) {
        if (topic.rfind("print/job", 0) == 0)
            return mJobs != nullptr;
        if (topic == "print/page/preview")
            return mPreviews.pages != nullptr;
        if (topic == "ticket/last/get")
            return mPreviews.tickets != nullptr;
        return true;
    };
    // Plain topics are subscribed exactly, RPC topics with "/request/#", and id topics with "/#".
    for (const auto& [topic, handler] : mSubscriptions)
        if (offered(topic))
            subscribe(Utils::combinePath(base, topic));
    // Request ids may hold "/": every level below "request" belongs to the id.
    for (const auto& [topic, handler] : mRpcSubscriptions)
        if (offered(topic))
            subscribe(Utils::combinePath(base, topic) + "/request/#");
    for (const auto& [topic, handler] : mIdSubscriptions)
        if (offered(topic))
            subscribe(Utils::combinePath(base, topic) + "/#");
    mSubscribed = true;
    // A failure here is logged and not rethrown, so discovery and owed answers below still go
    // ahead.
    try {
        publish(getConfig(""));
        publish(getInfo(""));
        publish(getStatus(""));
        if (mJobs)
            publish(Message("jobs", payloadText(mJobs->summary()), 1, true));
    } catch (const std::exception& e) {
        log(Log::Error, "Could not publish the retained documents: %s", e.what());
    }
    {
        std::lock_guard<std::mutex> discovery(mDiscoveryMutex);
        mDiscoveryDue = true;
    }
    mDiscoveryWork.notify_all();
    // Page answers that the last connection did not deliver.
    answersOwedAgain();
    // The list is swapped out under the lock and sent afterwards, because publishAnswer takes
    // mAnswersMutex itself. Answers refused again go back into mPendingAnswers.
    std::vector<Message> owed;
    {
        std::lock_guard<std::mutex> answers(mAnswersMutex);
        owed.swap(mPendingAnswers);
    }
    for (const Message& answer : owed)
        publishAnswer(answer);
}

void Service::onDisconnected() {
    log(Log::Debug, "Disconnected from MQTT Broker.");
    // Stops statusCallback from publishing until onConnected has subscribed again.
    mSubscribed = false;
    answersOwedAgain();
    {
        std::lock_guard<std::mutex> state(mStateMutex);
        mConnectionEnded = true;
    }
    // Wakes any thread waiting on mConnectionEnded.
    mStateChanged.notify_all();
    // Reconnects only while started, and only if waitBeforeRetry returns true.
    if (mStarted && waitBeforeRetry())
        connectClient();
}

// A broker that stays unreachable, or refuses the same certificate, fails every 2 s for as long
// as it lasts: each cause is logged at error level once, its repetitions at debug level.
void Service::onConnectFailed(const std::string& reason) {
    bool repeated = false;
    {
        std::lock_guard<std::mutex> state(mStateMutex);
        // Only the immediately preceding reason is kept: A, A, B, B logs A and B at error level
        // and their repeats at debug level.
        repeated = reason == mLastConnectFailure;
        mLastConnectFailure = reason;
    }
    log(repeated ? Log::Debug : Log::Error, "Connection failed (reason=%s).", reason.c_str());
    if (waitBeforeRetry())
        connectClient();
}

// Must run before connecting. tlsVerify controls both the certificate check and the host name
// check together.
void Service::configureTls() {
    mClient.setTrustStore(mConfig.tlsCa());
    mClient.setKeyStore(mConfig.tlsCert());
    mClient.setPrivateKey(mConfig.tlsKey());
    mClient.setPrivateKeyPassword(mConfig.tlsKeyPassword());
    mClient.setEnableServerCertAuth(mConfig.tlsVerify());
    mClient.setVerifyHostName(mConfig.tlsVerify());
    // The warning appears only when the URL asks for TLS; without TLS the flag has no effect.
    if (MQTTBrokerUrl(mConfig.url()).tls() && !mConfig.tlsVerify())
        log(Log::Warning, "TLS without verification (mqtt.tls.verify is false): the broker's "
                          "certificate and host name are not checked, so anyone on the way "
                          "can pose as the broker.");
}

void Service::onSubscribeFailed(const std::string& topic) {
    log(Log::Error, "Failed to subscribe to topic '%s'", topic.c_str());
    // The same topic is retried after the wait; no attempt count is kept.
    if (waitBeforeRetry())
        subscribe(topic);
}

void Service::onUnsubscribeFailed(const std::string& topic) {
    log(Log::Error, "Failed to unsubscribe from topic '%s'", topic.c_str());
    if (waitBeforeRetry())
        mClient.unsubscribe(topic);
}

void Service::onSubscribed(const std::string& topic) {
    log(Log::Debug, "Subscribed to topic '%s'.", topic.c_str());
}

void Service::onUnsubscribed(const std::string& topic) {
    log(Log::Debug, "Unsubscribed to topic '%s'.", topic.c_str());
}

void Service::onMessageSent(int id) {
    log(Log::Debug, "MQTT message sent (id=%d).", id);
}

void Service::onMessageDelivered(int id) {
    log(Log::Debug, "MQTT message delivered (id=%d).", id);
}

void Service::onMessageSendFailed(int id) {
    log(Log::Error, "Message send failed (id=%d).", id);
}

// With base "a/b", topic "a/b/status" gives "status" (found at 0, rest at 4), and topic "a/b"
// gives "". An empty base leaves the topic unchanged.
std::string Service::removeBase(const std::string& topic) {
    std::string base;
    {
        std::lock_guard<std::mutex> config(mConfigMutex);
        base = activeBaseLocked();
    }
    const size_t at = base.empty() ? std::string::npos : topic.find(base);
    if (at == std::string::npos)
        return topic;
    const size_t rest = at + base.size() + 1;
    return rest >= topic.size() ? std::string() : topic.substr(rest);
}

// Both tests are needed: the topic must contain "/request/", and its part before that mark must be
// a registered RPC command.
bool Service::isRpc(const std::string& command) {
    log(Log::Debug, "Checking for RCP command..");
    if (command.find(RequestMark) == std::string::npos) {
        log(Log::Debug, "No /request/ found. Not RPC command.");
        return false;
    }
    if (mRpcSubscriptions.count(extractRpcCommand(command)) == 0) {
        log(Log::Debug, "Not in subscription list. Not RPC command.");
        return false;
    }
    return true;
}

// "print/request/42" gives "print". Without the mark, find returns npos and the whole topic comes
// back.
std::string Service::extractRpcCommand(const std::string& topic) {
    return topic.substr(0, topic.find(RequestMark));
}

// The id is everything after the mark, so "x/request/a/b" gives "a/b".
std::string Service::extractRpcID(const std::string& topic) {
    const size_t at = topic.find(RequestMark);
    return at == std::string::npos ? std::string() : topic.substr(at + RequestMark.size());
}

// Published under the "error" topic, not retained and at QoS 0, and it names the topic as
// received, base included.
Message Service::makeErrorMessage(const std::string& text, const std::string& topic) {
    log(Log::Debug, "Command %s failed. Error message published to MQTT broker", topic.c_str());
    const nlohmann::json error = {{"command", topic}, {"error", text}};
    return Message("error", payloadText(error), 0, false);
}

void Service::onMessageReceived(const std::string& topic, const std::string& payload, int qos,
                                bool retained) {
    if (Log::enabled(Log::Info))
        log(Log::Info, "%s message received (qos=%d) %s : %s", retained ? "Retained" : "New", qos,
            topic.c_str(), withoutLineFeeds(Secrets::maskedText(payload)).c_str());
    // Handler lookups use the topic with the base removed.
    const std::string command = removeBase(topic);
    Metrics::Timed timed(Metrics::Interface::Mqtt);
    try {
        Message answer;
        // Dispatch order: RPC topics first, then id topics, then exact plain topics; a topic
        // matching none of them throws "Invalid topic".
        if (isRpc(command)) {
            const std::string name = extractRpcCommand(command);
            const std::string id = extractRpcID(command);
            log(Log::Debug, "Command: %s", name.c_str());
            log(Log::Debug, "ID     : %s", id.c_str());
            answer = (this->*mRpcSubscriptions.at(name))(payload, id);
        } else if (const auto byId = idHandler(command); byId.first) {
            answer = (this->*byId.first)(payload, byId.second);
        } else {
            const auto handler = mSubscriptions.find(command);
            if (handler == mSubscriptions.end())
                throw std::invalid_argument("Invalid topic");
            log(Log::Debug, "Calling: %s", command.c_str());
            answer = (this->*handler->second)(payload);
        }
        // The request time is closed before publishing, so the time spent publishing is not
        // counted.
        timed.finish();
        // An empty payload means the handler has nothing to answer, and nothing is published.
        if (!answer.payload.empty()) {
            // RPC answers go through publishAnswer, so they are sent again after a reconnect if
            // the broker never confirmed them.
            if (isRpc(command))
                publishAnswer(answer);
            else
                publish(answer);
        }
    } catch (const std::exception& e) {
        log(Log::Warning, "Command failed: %s, reason: %s", command.c_str(), e.what());
        // Every exception from a handler, including an unknown topic, counts as a refused request
        // and publishes an error message.
        Metrics::Counters::global().error(Metrics::Error::Refused);
        timed.finish();
        publish(makeErrorMessage(e.what(), topic));
    }
}

void Service::statusCallback(const Types::Status& status) {
    // A printer that has come may be another one: the discovery thread compares identities
    // (this thread holds the driver lock and must not ask the manager itself).
    const bool arrived = status.active() && !mPrinterActive;
    mPrinterActive = status.active();
    if (arrived) {
        {
            std::lock_guard<std::mutex> discovery(mDiscoveryMutex);
            mPrinterArrived = true;
        }
        mDiscoveryWork.notify_all();
    }
    // Nothing is published before the subscriptions are in place or after stop; the next
    // onConnected publishes the current status.
    if (!mStarted || !mSubscribed)
        return;
    publish(Message("status", payloadText(statusDocument(status)), 0, true));
}

} // namespace zelvo::PrinterManager::API::MQTT
