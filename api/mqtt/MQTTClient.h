// MQTTClient: the daemon's MQTT connection over the Paho asynchronous client. Keeps the
// connection settings, connects on a worker thread of its own, offers the requests as plain
// calls that return true or false, keeps pending messages in memory, and turns every event of
// the library into one call on an MQTTClientListener.
#pragma once

#include "Log.h"
#include "MQTTActionListeners.h"
#include "MQTTClientListener.h"
#include "MQTTEventGate.h"
#include "MQTTMemoryPersistence.h"
#include "MQTTRetiredClients.h"
#include "MQTTTlsCheck.h"

#include <mqtt/async_client.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// Thread safety: every public operation may be called from any thread, listener calls
// included. The destructor must not run inside one of this client's listener calls.
class MQTTClient : public virtual mqtt::callback {
public:
    // `listener` may be null: events are then only logged.
    explicit MQTTClient(MQTTClientListener* listener);
    // Stops connecting, makes sure no listener call runs any more, disconnects and destroys
    // the client objects, all within a few seconds even when the broker does not answer.
    ~MQTTClient() override;
    MQTTClient(const MQTTClient&) = delete;
    MQTTClient& operator=(const MQTTClient&) = delete;

    // Settings; each takes effect at the next connect.
    void setClientId(const std::string& clientId);
    void setUrl(const std::string& url);
    std::string clientId() const;
    std::string url() const;
    void setUsername(const std::string& username);
    void setPassword(const std::string& password);
    std::string username() const;
    std::string password() const;
    void setKeepAlive(int seconds);
    void setCleanSession(bool cleanSession);
    // The TLS settings serve the URLs that ask for TLS (ssl://, mqtts://, wss://); a plain URL
    // connects without TLS whatever they hold. An empty path is not used: without a trust
    // store the system's trusted certificates are.
    void setTrustStore(const std::string& trustStore);
    void setKeyStore(const std::string& keyStore);
    void setPrivateKey(const std::string& privateKey);
    void setPrivateKeyPassword(const std::string& privateKeyPassword);
    void setEnabledCipherSuites(const std::string& cipherSuites);
    void setEnableServerCertAuth(bool enable);
    // Whether the broker's certificate must be made out to the host connected to.
    void setVerifyHostName(bool enable);
    void setWill(const std::string& topic, const std::string& payload, int qos, bool retained);
    void setLogEnabled(bool enabled);

    // Starts a connection attempt on the worker with the settings of that moment, replacing
    // the previous client object; returns at once (also from inside a listener call). The
    // outcome arrives as onConnected or onConnectFailed. Always true. A TLS connection whose
    // files cannot be used fails without a client object; a failed TLS connection is reported
    // with its cause in plain words ("TLS: unknown certificate authority: ...").
    bool connect();
    // Drops a connection attempt asked for and not started yet (a stop that comes between a
    // retry's decision and the worker taking it up).
    void cancelConnect();
    // The requests below return false when there is no client object yet or the library
    // refuses them; their outcome arrives through the listener.
    bool disconnect(int timeoutMs);
    bool subscribe(const std::string& topic, int qos);
    bool unsubscribe(const std::string& topic);
    // `delivery`, when given, receives the request's token, which tells when the broker has
    // the message.
    bool publish(const std::string& topic, const std::string& payload, int qos, bool retained,
                 mqtt::delivery_token_ptr* delivery = nullptr);
    bool isConnected() const;
    // Waits for the last request: -1 without limit, 0 only tests, else at most `ms`
    // milliseconds. True when it has completed; false without a request.
    bool wait(int ms);

    // Events of the current client object.
    void connected(const std::string& cause) override;
    void connection_lost(const std::string& cause) override;
    void message_arrived(mqtt::const_message_ptr message) override;
    void delivery_complete(mqtt::delivery_token_ptr token) override;

private:
    // The callback object of one client object: hands its events on with their source, so
    // that those of a replaced client object are dropped.
    class SessionEvents : public virtual mqtt::callback {
    public:
        SessionEvents(MQTTClient& owner, const mqtt::iasync_client* source)
            : mOwner(owner), mSource(source) {}
        void connected(const std::string& cause) override;
        void connection_lost(const std::string& cause) override;
        void message_arrived(mqtt::const_message_ptr message) override;
        void delivery_complete(mqtt::delivery_token_ptr token) override;

    private:
        MQTTClient& mOwner;
        const mqtt::iasync_client* const mSource;
    };

    // The events, from `source` (null: from the current client object).
    void connectedFrom(const mqtt::iasync_client* source, const std::string& cause);
    void connectionLostFrom(const mqtt::iasync_client* source, const std::string& cause);
    void messageArrivedFrom(const mqtt::iasync_client* source, mqtt::const_message_ptr message);
    void deliveryCompleteFrom(const mqtt::iasync_client* source, mqtt::delivery_token_ptr token);

    // The worker: connection attempts and the reaping of replaced client objects.
    void run();
    void connectNow();
    // The common part of disconnect, subscribe and unsubscribe: `request` is made on the
    // current client object and its token kept.
    template <typename Request> bool makeRequest(Request request);
    // The current session, or null before the first connect.
    std::shared_ptr<MQTTSession> session() const;
    // Remembers `token` as the session's open request and as the last token.
    void keepToken(MQTTSession& session, const mqtt::token_ptr& token);
    void installTls();
    // What a TLS connection attempt was made with.
    struct TlsAttempt {
        MQTTBrokerUrl url;
        MQTTTlsSettings settings;
    };
    // The TLS settings of the next connect; the caller holds mMutex.
    MQTTTlsSettings tlsSettingsLocked() const;
    // Why the connect of `token` failed: the TLS cause for a TLS connection, else the reason
    // of its return code.
    std::string connectFailure(const mqtt::token& token);
    void log(Log::Level level, const char* fmt, ...) const __attribute__((format(printf, 3, 4)));

    // Declared first so that they outlive every client object (which points at them).
    MQTTMemoryPersistence mPersistence;
    MQTTEventGate mGate;
    MQTTConnectListener mConnectListener{mGate};
    MQTTDisconnectListener mDisconnectListener{mGate};
    MQTTSubscribeListener mSubscribeListener{mGate};
    MQTTUnSubscribeListener mUnSubscribeListener{mGate};
    MQTTPublishListener mPublishListener{mGate};

    std::atomic<bool> mLogEnabled{false};

    // Guards the settings, the current session pointer and the last token. Held only to read
    // or swap them: never while calling the library (whose threads hold their own locks while
    // they deliver events that may come back here) or the listener. Taken alone, like
    // mWorkMutex; MQTTSession's token lock is taken after it at most.
    mutable std::mutex mMutex;
    std::string mClientId = "zelvo_mqtt_client";
    std::string mUrl;
    mqtt::connect_options mConnectOptions;
    mqtt::ssl_options mSslOptions;
    mqtt::will_options mWillOptions;
    std::shared_ptr<MQTTSession> mSession; // the current client object; null before a connect
    mqtt::token_ptr mLastToken;
    std::shared_ptr<const TlsAttempt> mTlsAttempt; // the current attempt's, when it uses TLS

    // Replaced client objects; only the worker touches it, then the destructor.
    MQTTRetiredClients mRetired{mGate};

    // Guards the worker's orders. Taken alone.
    std::mutex mWorkMutex;
    std::condition_variable mWork;
    bool mConnectRequested = false;
    bool mStopping = false;
    // Started by the constructor, joined by the destructor.
    std::thread mWorker;
};
