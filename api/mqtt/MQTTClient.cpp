// MQTTClient: settings, requests, event forwarding and the connect worker.
#include "MQTTClient.h"

#include "Secrets.h"

#include <cstdarg>
#include <optional>
#include <stdexcept>
#include <utility>

namespace {

using namespace std::chrono_literals;

// While replaced client objects wait to be destroyed, the worker looks at them this often and
// allows this long for the library's code around one event.
constexpr auto ReapInterval = 100ms;
constexpr auto ReapGrace = 100ms;
// The destructor's bounds: all waits for the broker together, and the grace around events
// (shorter: no new events are forwarded by then).
constexpr auto ShutdownWait = 3s;
constexpr auto ShutdownGrace = 20ms;

// Requests the library may hold before it has sent them. Its default (100) refuses publishes
// when several threads publish at once faster than its sender thread writes them out.
constexpr int MaxQueuedRequests = 10000;
constexpr int MaxInflight = 20;

// A connect that the library refused before starting it, with no return code of its own.
constexpr int RefusedWithoutCode = 1000;

// The time allowed for finding the cause of a failed TLS connection.
constexpr auto TlsCheckBudget = 3s;

// A TLS connection that cannot be made with the settings of the moment.
class TlsRefusal : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

const char* yesNo(bool value) {
    return value ? "yes" : "no";
}

// Waits for `token` until `deadline`; false when it has not completed by then.
bool waitUntil(const mqtt::token_ptr& token, std::chrono::steady_clock::time_point deadline) {
    if (!token || token->is_complete())
        return true;
    try {
        const auto left = deadline - std::chrono::steady_clock::now();
        return left > left.zero() &&
               token->wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(left));
    } catch (const std::exception&) {
        return true; // completed with a failure
    }
}

} // namespace

MQTTClient::MQTTClient(MQTTClientListener* listener) : mGate(listener) {
    mConnectOptions.set_keep_alive_interval(20);
    mConnectOptions.set_clean_session(true);
    mConnectOptions.set_connect_timeout(5);
    // One protocol version: with the library's default it retries a slow MQTT 3.1.1 attempt as
    // MQTT 3.1 on a second connection, and when both succeed the broker sees one client id
    // twice and closes one of them under the library.
    mConnectOptions.set_mqtt_version(MQTTVERSION_3_1_1);
    // Checked for TLS connections only, and those check both by default.
    mSslOptions.set_enable_server_cert_auth(true);
    mSslOptions.set_verify(true);
    mConnectListener.setExplanation(
        [this](const mqtt::token& token) { return connectFailure(token); });
    mWorker = std::thread(&MQTTClient::run, this);
}

MQTTClient::~MQTTClient() {
    // No connection attempt starts any more.
    {
        std::lock_guard<std::mutex> lock(mWorkMutex);
        mStopping = true;
    }
    mWork.notify_all();
    mWorker.join();
    // No listener call starts any more, and those running have returned.
    mGate.close();

    const auto deadline = std::chrono::steady_clock::now() + ShutdownWait;
    mqtt::token_ptr last;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        last = mLastToken;
    }
    waitUntil(last, deadline);
    if (isConnected() && disconnect(500)) {
        std::lock_guard<std::mutex> lock(mMutex);
        last = mLastToken;
    }
    waitUntil(last, deadline);
    std::shared_ptr<MQTTSession> current;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        current = std::move(mSession);
    }
    mRetired.retire(std::move(current));
    mRetired.drain(ShutdownGrace, deadline);
}

void MQTTClient::setClientId(const std::string& clientId) {
    std::lock_guard<std::mutex> lock(mMutex);
    mClientId = clientId;
}

void MQTTClient::setUrl(const std::string& url) {
    std::lock_guard<std::mutex> lock(mMutex);
    mUrl = url;
}

std::string MQTTClient::clientId() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mClientId;
}

std::string MQTTClient::url() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mUrl;
}

void MQTTClient::setUsername(const std::string& username) {
    std::lock_guard<std::mutex> lock(mMutex);
    mConnectOptions.set_user_name(username);
}

void MQTTClient::setPassword(const std::string& password) {
    std::lock_guard<std::mutex> lock(mMutex);
    mConnectOptions.set_password(password);
}

std::string MQTTClient::username() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mConnectOptions.get_user_name();
}

std::string MQTTClient::password() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mConnectOptions.get_password_str();
}

void MQTTClient::setKeepAlive(int seconds) {
    std::lock_guard<std::mutex> lock(mMutex);
    mConnectOptions.set_keep_alive_interval(seconds);
}

void MQTTClient::setCleanSession(bool cleanSession) {
    std::lock_guard<std::mutex> lock(mMutex);
    mConnectOptions.set_clean_session(cleanSession);
}

// The caller holds mMutex.
void MQTTClient::installTls() {
    mConnectOptions.set_ssl(mSslOptions);
}

void MQTTClient::setTrustStore(const std::string& trustStore) {
    std::lock_guard<std::mutex> lock(mMutex);
    mSslOptions.set_trust_store(trustStore);
    installTls();
}

void MQTTClient::setKeyStore(const std::string& keyStore) {
    std::lock_guard<std::mutex> lock(mMutex);
    mSslOptions.set_key_store(keyStore);
    installTls();
}

void MQTTClient::setPrivateKey(const std::string& privateKey) {
    std::lock_guard<std::mutex> lock(mMutex);
    mSslOptions.set_private_key(privateKey);
    installTls();
}

void MQTTClient::setPrivateKeyPassword(const std::string& privateKeyPassword) {
    std::lock_guard<std::mutex> lock(mMutex);
    mSslOptions.set_private_key_password(privateKeyPassword);
    installTls();
}

void MQTTClient::setEnabledCipherSuites(const std::string& cipherSuites) {
    std::lock_guard<std::mutex> lock(mMutex);
    mSslOptions.set_enabled_cipher_suites(cipherSuites);
    installTls();
}

void MQTTClient::setEnableServerCertAuth(bool enable) {
    std::lock_guard<std::mutex> lock(mMutex);
    mSslOptions.set_enable_server_cert_auth(enable);
    installTls();
}

void MQTTClient::setVerifyHostName(bool enable) {
    std::lock_guard<std::mutex> lock(mMutex);
    mSslOptions.set_verify(enable);
    installTls();
}

MQTTTlsSettings MQTTClient::tlsSettingsLocked() const {
    MQTTTlsSettings settings;
    settings.ca = mSslOptions.get_trust_store();
    settings.cert = mSslOptions.get_key_store();
    settings.key = mSslOptions.get_private_key();
    settings.keyPassword = mSslOptions.get_private_key_password();
    settings.verifyCertificate = mSslOptions.get_enable_server_cert_auth();
    settings.verifyHostName = mSslOptions.get_verify();
    return settings;
}

// The client library reports every TLS failure alike (return code -1, as for a broker that
// does not answer), so the cause is found by a handshake of our own. Its TLS error callback
// (ssl_options::set_error_handler) would add little and cannot be used: version 1.2.0 hands the
// C library a pointer into a temporary copy of the options, and the callback runs on freed
// memory. This runs on the thread that reports the failure (the client library's), which the
// listener blocks anyway while it waits to retry. A refusal by the broker (a CONNACK code)
// comes after a working TLS connection and keeps its own reason.
std::string MQTTClient::connectFailure(const mqtt::token& token) {
    const int code = token.get_return_code();
    std::shared_ptr<const TlsAttempt> attempt;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        attempt = mTlsAttempt;
    }
    if (!attempt || code > 0)
        return MQTTConnectListener::reason(code);
    const std::string cause =
        MQTTTlsCheck::connection(attempt->url, attempt->settings, TlsCheckBudget);
    return cause.empty() ? MQTTConnectListener::reason(code) : "TLS: " + cause;
}

void MQTTClient::setWill(const std::string& topic, const std::string& payload, int qos,
                         bool retained) {
    std::lock_guard<std::mutex> lock(mMutex);
    mWillOptions = mqtt::will_options(topic, payload, qos, retained);
    mConnectOptions.set_will(mWillOptions);
}

void MQTTClient::setLogEnabled(bool enabled) {
    mLogEnabled = enabled;
}

bool MQTTClient::connect() {
    log(Log::Debug, "Connecting to '%s'", url().c_str());
    {
        std::lock_guard<std::mutex> lock(mWorkMutex);
        if (mStopping)
            return true;
        mConnectRequested = true;
    }
    mWork.notify_all();
    return true;
}

void MQTTClient::cancelConnect() {
    std::lock_guard<std::mutex> lock(mWorkMutex);
    mConnectRequested = false;
}

std::shared_ptr<MQTTSession> MQTTClient::session() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mSession;
}

void MQTTClient::keepToken(MQTTSession& session, const mqtt::token_ptr& token) {
    session.track(token);
    std::lock_guard<std::mutex> lock(mMutex);
    mLastToken = token;
}

// The request is made without mMutex held: the library's threads hold its own locks while they
// deliver events, and a listener may make requests from inside an event.
template <typename Request> bool MQTTClient::makeRequest(Request request) {
    const std::shared_ptr<MQTTSession> current = session();
    if (!current) {
        log(Log::Error, "Client not connected.");
        return false;
    }
    try {
        keepToken(*current, request(*current->client));
        return true;
    } catch (const std::exception& e) {
        log(Log::Error, "[ERROR] %s", e.what());
        return false;
    }
}

bool MQTTClient::disconnect(int timeoutMs) {
    log(Log::Debug, "Disconnecting from '%s'", url().c_str());
    return makeRequest([&](mqtt::async_client& client) {
        return client.disconnect(timeoutMs, nullptr, mDisconnectListener);
    });
}

bool MQTTClient::subscribe(const std::string& topic, int qos) {
    log(Log::Debug, "Subscribing to '%s' (qos=%d)", topic.c_str(), qos);
    return makeRequest([&](mqtt::async_client& client) {
        return client.subscribe(topic, qos, nullptr, mSubscribeListener);
    });
}

bool MQTTClient::unsubscribe(const std::string& topic) {
    log(Log::Debug, "Unsubscribing from '%s'", topic.c_str());
    return makeRequest([&](mqtt::async_client& client) {
        return client.unsubscribe(topic, nullptr, mUnSubscribeListener);
    });
}

bool MQTTClient::publish(const std::string& topic, const std::string& payload, int qos,
                         bool retained, mqtt::delivery_token_ptr* delivery) {
    if (Log::enabled(Log::Debug)) {
        log(Log::Debug, "Publishing message.");
        log(Log::Debug, "Topic     = %s", topic.c_str());
        log(Log::Debug, "QoS       = %d", qos);
        log(Log::Debug, "Retained  = %s", yesNo(retained));
        log(Log::Debug, "Data      = '%s'", Secrets::maskedText(payload).c_str());
    }
    const std::shared_ptr<MQTTSession> current = session();
    if (!current) {
        log(Log::Debug, "Client not connected.");
        return false;
    }
    try {
        auto message = mqtt::make_message(topic, payload, qos, retained);
        mqtt::delivery_token_ptr token =
            current->client->publish(message, nullptr, mPublishListener);
        keepToken(*current, token);
        log(Log::Debug, "ID        = '%d'", token->get_message_id());
        if (delivery)
            *delivery = token;
        return true;
    } catch (const std::exception& e) {
        log(Log::Debug, "[ERROR] %s", e.what());
        return false;
    }
}

bool MQTTClient::isConnected() const {
    const std::shared_ptr<MQTTSession> current = session();
    return current && current->client->is_connected();
}

bool MQTTClient::wait(int ms) {
    mqtt::token_ptr token;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        token = mLastToken;
    }
    if (!token)
        return false;
    if (token->is_complete())
        return true;
    try {
        if (ms == -1) {
            token->wait();
            return true;
        }
        if (ms == 0)
            return token->is_complete();
        return token->wait_for(std::chrono::milliseconds(ms));
    } catch (const std::exception& e) {
        log(Log::Debug, "ERROR: MQTTClient::wait() : %s", e.what());
        return false;
    }
}

void MQTTClient::connected(const std::string& cause) {
    connectedFrom(nullptr, cause);
}

void MQTTClient::connection_lost(const std::string& cause) {
    connectionLostFrom(nullptr, cause);
}

void MQTTClient::message_arrived(mqtt::const_message_ptr message) {
    messageArrivedFrom(nullptr, std::move(message));
}

void MQTTClient::delivery_complete(mqtt::delivery_token_ptr token) {
    deliveryCompleteFrom(token ? token->get_client() : nullptr, std::move(token));
}

void MQTTClient::SessionEvents::connected(const std::string& cause) {
    mOwner.connectedFrom(mSource, cause);
}

void MQTTClient::SessionEvents::connection_lost(const std::string& cause) {
    mOwner.connectionLostFrom(mSource, cause);
}

void MQTTClient::SessionEvents::message_arrived(mqtt::const_message_ptr message) {
    mOwner.messageArrivedFrom(mSource, std::move(message));
}

void MQTTClient::SessionEvents::delivery_complete(mqtt::delivery_token_ptr token) {
    mOwner.deliveryCompleteFrom(mSource, std::move(token));
}

void MQTTClient::connectedFrom(const mqtt::iasync_client* source, const std::string& cause) {
    MQTTEventGate::Call call(mGate, source);
    log(Log::Debug, "Connected (cause=%s).", cause.c_str());
    if (auto* listener = call.listener())
        listener->onConnected();
}

void MQTTClient::connectionLostFrom(const mqtt::iasync_client* source, const std::string& cause) {
    MQTTEventGate::Call call(mGate, source);
    log(Log::Debug, "Disconnected (cause=%s)!", cause.c_str());
    if (auto* listener = call.listener())
        listener->onDisconnected();
}

void MQTTClient::messageArrivedFrom(const mqtt::iasync_client* source,
                                    mqtt::const_message_ptr message) {
    MQTTEventGate::Call call(mGate, source);
    const std::string topic = message ? message->get_topic() : std::string();
    const std::string payload = message ? message->get_payload_str() : std::string();
    const int qos = message ? message->get_qos() : 0;
    const bool retained = message && message->is_retained();
    // Built only for a log that takes them: they would cost more than the message itself.
    if (Log::enabled(Log::Debug)) {
        log(Log::Debug, "New message received.");
        log(Log::Debug, "Topic     = %s", topic.c_str());
        log(Log::Debug, "QoS       = %d", qos);
        log(Log::Debug, "Retained  = %s", yesNo(retained));
        log(Log::Debug, "Duplicate = %s", yesNo(message && message->is_duplicate()));
        log(Log::Debug, "Data      = '%s'", Secrets::maskedText(payload).c_str());
    }
    if (auto* listener = call.listener())
        listener->onMessageReceived(topic, payload, qos, retained);
}

void MQTTClient::deliveryCompleteFrom(const mqtt::iasync_client* source,
                                      mqtt::delivery_token_ptr token) {
    MQTTEventGate::Call call(mGate, source);
    const int id = token ? token->get_message_id() : 0;
    log(Log::Debug, "Message delivered (id=%d)", id);
    if (auto* listener = call.listener())
        listener->onMessageDelivered(id);
}

void MQTTClient::run() {
    std::unique_lock<std::mutex> lock(mWorkMutex);
    for (;;) {
        const auto ordered = [this] { return mStopping || mConnectRequested; };
        if (mRetired.empty())
            mWork.wait(lock, ordered);
        else
            mWork.wait_for(lock, ReapInterval, ordered);
        if (mStopping)
            return;
        const bool connectRequested = std::exchange(mConnectRequested, false);
        lock.unlock();
        if (connectRequested)
            connectNow();
        mRetired.reap(ReapGrace);
        lock.lock();
    }
}

void MQTTClient::connectNow() {
    std::optional<std::string> refused;
    try {
        std::string url;
        std::string clientId;
        mqtt::connect_options options;
        MQTTTlsSettings tls;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            url = mUrl;
            clientId = mClientId;
            options = mConnectOptions;
            options.set_ssl(mSslOptions);
            tls = tlsSettingsLocked();
        }
        const MQTTBrokerUrl broker(url);
        url = broker.forLibrary();
        std::shared_ptr<const TlsAttempt> attempt;
        if (broker.tls()) {
            // Files that cannot be used fail every attempt the same way: no client object is
            // made, and the reason says which file and why. This also keeps an encrypted key
            // without a password from the library, whose TLS library would ask for one on the
            // terminal.
            if (const std::string problem = MQTTTlsCheck::files(tls); !problem.empty())
                throw TlsRefusal("TLS: " + problem);
            attempt = std::make_shared<const TlsAttempt>(TlsAttempt{broker, tls});
        }
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mTlsAttempt = attempt;
        }
        // A stock mosquitto takes 20 unacknowledged messages of a client; the library holds the
        // rest back until acknowledgements make room, instead of having the broker drop them.
        options.set_max_inflight(MaxInflight);
        // Requests are refused while disconnected, never buffered for a later connection.
        mqtt::create_options create(MQTTVERSION_3_1_1, MaxQueuedRequests);
        create.set_send_while_disconnected(false);
        auto next = std::make_shared<MQTTSession>(
            std::make_unique<mqtt::async_client>(url, clientId, create, &mPersistence));
        // Events of the new object are forwarded from now on, those of the old one dropped.
        mGate.setCurrent(next->client.get());
        next->callback = std::make_unique<SessionEvents>(*this, next->client.get());
        next->client->set_callback(*next->callback);
        std::shared_ptr<MQTTSession> previous;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            previous = std::exchange(mSession, next);
        }
        mRetired.retire(std::move(previous));
        keepToken(*next, next->client->connect(options, nullptr, mConnectListener));
    } catch (const TlsRefusal& e) {
        log(Log::Error, "%s", e.what());
        refused = e.what();
    } catch (const mqtt::exception& e) {
        log(Log::Error, "[ERROR] %s", e.what());
        refused = MQTTConnectListener::reason(e.get_return_code());
    } catch (const std::exception& e) {
        log(Log::Error, "[ERROR] %s", e.what());
        refused = MQTTConnectListener::reason(RefusedWithoutCode);
    }
    // A connect the library refused outright is a failed attempt like any other.
    if (refused) {
        MQTTEventGate::Call call(mGate);
        if (auto* listener = call.listener())
            listener->onConnectFailed(*refused);
    }
}

void MQTTClient::log(Log::Level level, const char* fmt, ...) const {
    if (!mLogEnabled)
        return;
    va_list args;
    va_start(args, fmt);
    Log::vprintTagged(level, "[MQTTClient] ", fmt, args);
    va_end(args);
}
