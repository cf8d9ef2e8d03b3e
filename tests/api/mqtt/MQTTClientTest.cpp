// MQTTClient against a real mosquitto on a loopback port, and its memory persistence.
#include "MQTTClient.h"
#include "MQTTMemoryPersistence.h"
#include "Mosquitto.h"
#include "MqttProbe.h"
#include "StderrCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto Patience = 10s; // upper bound for anything that happens at once

// Records every listener call as one line ("connected", "subscribed a/b", ...). `hook`, when
// set, runs inside each call with that line, to call the client back from there.
class Recorder : public MQTTClientListener {
public:
    // Runs after the lock is released and waiters are notified, so a hook may call the client,
    // which may call the listener again, without blocking on mMutex.
    std::function<void(const std::string&)> hook;

    // Returns a copy taken under the lock, so callers can iterate over it while listener threads
    // keep appending.
    std::vector<std::string> events() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mEvents;
    }
    // Counts exact matches only, over a snapshot; a prefix or a partial line counts nothing.
    size_t count(const std::string& event) const {
        const auto all = events();
        return static_cast<size_t>(std::count(all.begin(), all.end(), event));
    }
    // Waits until `event` has been recorded `times` times in all.
    bool waitFor(const std::string& event, size_t times = 1,
                 std::chrono::milliseconds timeout = Patience) {
        std::unique_lock<std::mutex> lock(mMutex);
        // The predicate is checked before any wait, so events recorded earlier count too:
        // waitFor("connected", 2) after one reconnect needs both connects. The result is false on
        // timeout.
        return mChanged.wait_for(lock, timeout, [&] {
            return static_cast<size_t>(std::count(mEvents.begin(), mEvents.end(), event)) >= times;
        });
    }
    // For events whose tail varies, such as the message id in "sent 3" or the reason after
    // "connectFailed".
    bool waitForPrefix(const std::string& prefix, std::chrono::milliseconds timeout = Patience) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, timeout, [&] {
            return std::any_of(mEvents.begin(), mEvents.end(),
                               [&](const std::string& e) { return e.starts_with(prefix); });
        });
    }
    // One event per line, for failure output.
    std::string text() const {
        std::string all;
        for (const auto& e : events())
            all += e + "\n";
        return all;
    }

    void onConnected() override { record("connected"); }
    void onDisconnected() override { record("disconnected"); }
    void onSubscribed(const std::string& topic) override { record("subscribed " + topic); }
    void onUnsubscribed(const std::string& topic) override { record("unsubscribed " + topic); }
    void onMessageSent(int id) override { record("sent " + std::to_string(id)); }
    void onMessageDelivered(int id) override { record("delivered " + std::to_string(id)); }
    void onMessageReceived(const std::string& topic, const std::string& payload, int qos,
                           bool retained) override {
        // Qos 1, retained, on "kept" with "state" gives "received kept 'state' qos=1 retained".
        // Tests wait for these exact strings, so a change in this format breaks them.
        record("received " + topic + " '" + payload + "' qos=" + std::to_string(qos) +
               (retained ? " retained" : ""));
    }
    void onConnectFailed(const std::string& reason) override { record("connectFailed " + reason); }
    void onSubscribeFailed(const std::string& topic) override {
        record("subscribeFailed " + topic);
    }
    void onUnsubscribeFailed(const std::string& topic) override {
        record("unsubscribeFailed " + topic);
    }
    void onMessageSendFailed(int id) override { record("sendFailed " + std::to_string(id)); }

private:
    void record(const std::string& event) {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mEvents.push_back(event);
        }
        // Notifying outside the lock lets woken waiters take mMutex at once. The hook runs last,
        // outside the lock, so a nested record() from inside it can lock again.
        mChanged.notify_all();
        if (hook)
            hook(event);
    }

    // Mutable so that the const events() can lock it.
    mutable std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<std::string> mEvents;
};

// A broker, a probe on it and a client with the broker's credentials, not yet connected.
class MQTTClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp; the test body is then not run, and the broker, probe and
        // client stay null.
        if (!Mosquitto::available())
            GTEST_SKIP() << "mosquitto is not installed";
        mBroker = std::make_unique<Mosquitto>();
        mProbe = std::make_unique<MqttProbe>(mBroker->url());
        // The client keeps a pointer to mRecorder, which must outlive it.
        mClient = std::make_unique<MQTTClient>(&mRecorder);
        mClient->setClientId("voltrin-client-test");
        mClient->setUrl(mBroker->url());
        mClient->setUsername(Mosquitto::User);
        mClient->setPassword(Mosquitto::Password);
    }

    void connect() {
        ASSERT_TRUE(mClient->connect());
        // The broker's log is appended so a failed wait shows why no connection came.
        ASSERT_TRUE(mRecorder.waitFor("connected")) << mRecorder.text() << mBroker->log();
        ASSERT_TRUE(mClient->isConnected());
    }

    // Subscribes and waits until the broker has acknowledged it.
    void subscribe(const std::string& topic, int qos) {
        // A topic may have been acknowledged before. If "subscribed kept" was recorded once, this
        // waits for a second one rather than returning on the old one.
        const size_t before = mRecorder.count("subscribed " + topic);
        ASSERT_TRUE(mClient->subscribe(topic, qos));
        ASSERT_TRUE(mRecorder.waitFor("subscribed " + topic, before + 1)) << mRecorder.text();
    }

    // Declared before the client, so that the client (and its threads) go first.
    Recorder mRecorder;
    std::unique_ptr<Mosquitto> mBroker;
    std::unique_ptr<MqttProbe> mProbe;
    std::unique_ptr<MQTTClient> mClient;
};

} // namespace

TEST(MQTTMemoryPersistenceTest, StoresConcatenatedBuffersByKey) {
    MQTTMemoryPersistence store;
    const std::string a = "ab", b = "c";
    // The key "s-2" gets both views joined: "ab" then the first byte of "c", stored as "abc".
    store.put("s-2", {mqtt::string_view(a.data(), a.size()), mqtt::string_view(b.data(), 1)});
    store.put("s-1", {mqtt::string_view(b.data(), 1)});
    // A second put on the same key replaces the value rather than appending to it.
    store.put("s-1", {mqtt::string_view(a.data(), a.size())}); // replaces
    EXPECT_EQ(store.get("s-2"), "abc");
    EXPECT_EQ(store.get("s-1"), "ab");
    EXPECT_TRUE(store.contains_key("s-1"));
    const mqtt::string_collection keys = store.keys();
    ASSERT_EQ(keys.size(), 2u);
    // Keys come back in ascending order, not in insertion order, since "s-2" was put first.
    EXPECT_EQ(keys[0], "s-1");
    EXPECT_EQ(keys[1], "s-2");

    store.remove("s-1");
    EXPECT_FALSE(store.contains_key("s-1"));
    store.clear();
    EXPECT_EQ(store.keys().size(), 0u);
}

// Both get and remove report a missing key by throwing with return code -2.
TEST(MQTTMemoryPersistenceTest, MissingKeyThrowsCodeMinusTwo) {
    MQTTMemoryPersistence store;
    try {
        store.get("nothing");
        ADD_FAILURE() << "get of a missing key did not throw";
    } catch (const mqtt::persistence_exception& e) {
        EXPECT_EQ(e.get_return_code(), -2);
        // The message is compared character for character as the class emits it.
        EXPECT_EQ(e.get_message(), "MQTTMemoryPersistance::get(): Key not found.");
    }
    try {
        store.remove("nothing");
        ADD_FAILURE() << "remove of a missing key did not throw";
    } catch (const mqtt::persistence_exception& e) {
        EXPECT_EQ(e.get_return_code(), -2);
    }
}

// Without a url or a connection, every request returns false and the listener hears nothing.
TEST(MQTTClientSettingsTest, DefaultsAndRequestsWithoutConnection) {
    Recorder recorder;
    MQTTClient client(&recorder);
    EXPECT_EQ(client.clientId(), "zelvo_mqtt_client");
    EXPECT_EQ(client.url(), "");
    EXPECT_EQ(client.username(), "");
    EXPECT_EQ(client.password(), "");
    client.setUsername("u");
    client.setPassword("p");
    EXPECT_EQ(client.username(), "u");
    EXPECT_EQ(client.password(), "p");

    EXPECT_FALSE(client.isConnected());
    EXPECT_FALSE(client.disconnect(100));
    EXPECT_FALSE(client.subscribe("a", 0));
    EXPECT_FALSE(client.unsubscribe("a"));
    EXPECT_FALSE(client.publish("a", "x", 0, false));
    // wait(0) also fails without a connection.
    EXPECT_FALSE(client.wait(0));
    EXPECT_TRUE(recorder.events().empty()) << recorder.text();
}

TEST(MQTTClientSettingsTest, LogsOnlyWhileEnabled) {
    Log::open("voltrin-mqtt-client-test", true, false);
    // A null listener: the client runs here with no listener at all.
    MQTTClient client(nullptr);
    std::string quiet, loud;
    {
        // StderrCapture collects what is written to stderr while it is in scope.
        StderrCapture capture;
        client.subscribe("quiet/topic", 1);
        quiet = capture.text();
    }
    // From here on, the failing subscribe logs both the request and the reason it was refused.
    client.setLogEnabled(true);
    {
        StderrCapture capture;
        client.subscribe("loud/topic", 1);
        loud = capture.text();
    }
    Log::close();
    EXPECT_EQ(quiet.find("[MQTTClient]"), std::string::npos) << quiet;
    EXPECT_NE(loud.find("[MQTTClient] Subscribing to 'loud/topic' (qos=1)"), std::string::npos)
        << loud;
    EXPECT_NE(loud.find("[MQTTClient] Client not connected."), std::string::npos) << loud;
}

TEST_F(MQTTClientTest, SubscribesReceivesPublishesAndUnsubscribes) {
    connect();
    // The broker delivers at the lower of publish and subscription qos. The probe's qos 1 into
    // "in/#" at qos 2 arrives as qos=1, and "marker" at qos 0 arrives as qos=0.
    subscribe("in/#", 2);
    subscribe("marker", 0);

    mProbe->publish("in/one", "hello", 1, false);
    EXPECT_TRUE(mRecorder.waitFor("received in/one 'hello' qos=1")) << mRecorder.text();

    // A retained message reaches a new subscription with the flag set.
    mProbe->publish("kept", "state", 1, true);
    // Subscribing only after the retained publish means the message comes from the broker's store,
    // with the retained flag set.
    subscribe("kept", 1);
    EXPECT_TRUE(mRecorder.waitFor("received kept 'state' qos=1 retained")) << mRecorder.text();

    // The payload with a percent sign must reach the probe unchanged.
    ASSERT_TRUE(mClient->publish("out/two", "payload 100%", 1, false));
    // wait() takes milliseconds as an int, so Patience becomes 10000.
    EXPECT_TRUE(mClient->wait(static_cast<int>(std::chrono::milliseconds(Patience).count())));
    const auto received = mProbe->waitForTopic("out/two", Patience);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->payload, "payload 100%");
    EXPECT_EQ(received->qos, 1);
    // The message id is not known here, so only the prefixes are matched.
    EXPECT_TRUE(mRecorder.waitForPrefix("sent ")) << mRecorder.text();
    EXPECT_TRUE(mRecorder.waitForPrefix("delivered ")) << mRecorder.text();

    ASSERT_TRUE(mClient->unsubscribe("in/#"));
    ASSERT_TRUE(mRecorder.waitFor("unsubscribed in/#")) << mRecorder.text();
    mProbe->publish("in/three", "gone", 1, false);
    // "marker" is published after "in/three" and serves as a barrier: once it has arrived,
    // "in/three" would have arrived too had the unsubscribe not taken effect.
    mProbe->publish("marker", "after", 1, false);
    ASSERT_TRUE(mRecorder.waitFor("received marker 'after' qos=0")) << mRecorder.text();
    EXPECT_EQ(mRecorder.text().find("in/three"), std::string::npos) << mRecorder.text();

    // 500 is the disconnect timeout in milliseconds.
    ASSERT_TRUE(mClient->disconnect(500));
    EXPECT_TRUE(mRecorder.waitFor("disconnected")) << mRecorder.text();
    EXPECT_FALSE(mClient->isConnected());
}

TEST_F(MQTTClientTest, WrongPasswordFailsTheConnect) {
    mClient->setPassword("wrong");
    // connect() returns true when the attempt starts; the refusal comes later through
    // onConnectFailed.
    ASSERT_TRUE(mClient->connect());
    // mosquitto 2 answers a wrong password of an MQTT 3.1.1 client with CONNACK code 5.
    EXPECT_TRUE(mRecorder.waitFor("connectFailed Not authorized")) << mRecorder.text();
    EXPECT_FALSE(mClient->isConnected());
}

TEST_F(MQTTClientTest, BrokerLossAndNewConnect) {
    connect();
    // Losing the broker must be reported as "disconnected", after which publish is refused.
    mBroker->stop();
    ASSERT_TRUE(mRecorder.waitFor("disconnected")) << mRecorder.text();
    EXPECT_FALSE(mClient->isConnected());
    EXPECT_FALSE(mClient->publish("a", "b", 0, false));

    mBroker->start();
    ASSERT_TRUE(mClient->connect());
    // The count of 2 includes the first connect, so this waits for the new one.
    EXPECT_TRUE(mRecorder.waitFor("connected", 2)) << mRecorder.text();
    subscribe("again", 0);
}

// The listener reconnects from inside onConnectFailed and onDisconnected, as the MQTT service
// does; each connect then replaces the client object while the old one's event still runs.
TEST_F(MQTTClientTest, ReconnectsFromInsideListenerCalls) {
    // A raw pointer: the hook runs on the client's own threads and must not outlive mClient.
    MQTTClient* client = mClient.get();
    mRecorder.hook = [client](const std::string& event) {
        if (event == "disconnected" || event.starts_with("connectFailed")) {
            client->connect();
            std::this_thread::sleep_for(20ms); // still inside the event while it is replaced
        }
    };
    mBroker->stop();
    ASSERT_TRUE(mClient->connect());
    ASSERT_TRUE(mRecorder.waitForPrefix("connectFailed")) << mRecorder.text();
    mBroker->start();
    // The hook retries on each failure, so a connect succeeds only after the broker returns.
    ASSERT_TRUE(mRecorder.waitFor("connected")) << mRecorder.text() << mBroker->log();

    mBroker->stop();
    ASSERT_TRUE(mRecorder.waitFor("disconnected")) << mRecorder.text();
    mBroker->start();
    // The second connect comes only from the hook's reaction to the lost connection.
    ASSERT_TRUE(mRecorder.waitFor("connected", 2)) << mRecorder.text() << mBroker->log();
    subscribe("after/reconnect", 0);
}

TEST_F(MQTTClientTest, DestructionDuringReconnectsIsPromptAndFinal) {
    MQTTClient* client = mClient.get();
    // Each failed attempt starts another, so attempts keep running until the client is destroyed.
    mRecorder.hook = [client](const std::string& event) {
        if (event.starts_with("connectFailed"))
            client->connect();
    };
    mBroker->stop();
    ASSERT_TRUE(mClient->connect());
    ASSERT_TRUE(mRecorder.waitForPrefix("connectFailed")) << mRecorder.text();
    std::this_thread::sleep_for(50ms); // several attempts under way

    const auto started = Clock::now();
    // Destruction must end the reconnect loop within 8 s.
    mClient.reset();
    EXPECT_LT(Clock::now() - started, 8s);
    // The count is taken after destruction; 100 ms later it must be unchanged, so no event reached
    // the listener after it.
    const size_t calls = mRecorder.events().size();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(mRecorder.events().size(), calls) << "listener called after destruction";
}

// A connect while connected (a configuration change from inside a message handler) replaces
// the connected client object; the old one is closed, and its end is not reported as a lost
// connection, which would start another reconnect.
TEST_F(MQTTClientTest, ConnectFromInsideAMessageReplacesTheConnection) {
    connect();
    subscribe("restart", 0);
    MQTTClient* client = mClient.get();
    // The hook replaces the connection from inside the message callback, while that callback still
    // runs.
    mRecorder.hook = [client](const std::string& event) {
        if (event.starts_with("received restart 'now'")) {
            client->connect();
            std::this_thread::sleep_for(50ms);
        }
    };
    mProbe->publish("restart", "now", 1, false);
    ASSERT_TRUE(mRecorder.waitFor("connected", 2)) << mRecorder.text();
    subscribe("restarted", 0);
    mProbe->publish("restarted", "yes", 1, false);
    EXPECT_TRUE(mRecorder.waitFor("received restarted 'yes' qos=0")) << mRecorder.text();
    // The old object's close must not appear as "disconnected", which is checked after this wait.
    std::this_thread::sleep_for(300ms); // time for the old client object to be closed
    EXPECT_EQ(mRecorder.count("disconnected"), 0u) << mRecorder.text();
    EXPECT_TRUE(mClient->isConnected()) << mBroker->log();
}

TEST_F(MQTTClientTest, PublishesFromSeveralThreadsAtOnce) {
    connect();
    // 4 threads of 50 publishes each: 200 messages in all.
    constexpr int Threads = 4, Each = 50;
    std::vector<std::thread> threads;
    std::atomic<int> accepted{0};
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < Each; ++i)
                if (mClient->publish("burst/" + std::to_string(t), std::to_string(i), 1, false))
                    ++accepted;
        });
    for (auto& thread : threads)
        thread.join();
    // Every publish is accepted although they run concurrently.
    EXPECT_EQ(accepted, Threads * Each);
    // Waits until the probe has all 200 messages before checking them per topic.
    EXPECT_TRUE(mProbe->waitFor(
        [](const std::vector<MqttReceived>& all) { return all.size() >= Threads * Each; },
        Patience))
        << mProbe->messages().size();
    for (int t = 0; t < Threads; ++t) {
        // on() keeps only the messages of one topic, in arrival order.
        const auto mine = mProbe->on("burst/" + std::to_string(t));
        ASSERT_EQ(mine.size(), static_cast<size_t>(Each));
        for (int i = 0; i < Each; ++i)
            EXPECT_EQ(mine[i].payload, std::to_string(i)); // in order per publisher
    }
}
