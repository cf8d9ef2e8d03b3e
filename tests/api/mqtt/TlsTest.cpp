// MQTT over TLS and WebSockets: the built daemon against a real mosquitto with TLS listeners
// (certificates made by openssl once per test binary), watched by a probe on the plain listener.
#include "MQTTBrokerUrl.h"

#include "Mosquitto.h"
#include "MqttProbe.h"
#include "Process.h"
#include "TlsFiles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Every wait in these tests is bounded by this, so a daemon that never reaches the expected state
// fails the test after twenty seconds instead of hanging it.
constexpr auto Patience = 20s; // upper bound for anything that happens at once
// Shown in the published configuration in place of a password; the masking test sends a document
// holding it back and expects the stored password to be kept.
constexpr const char* Mask = "<hidden password>";
// ANSI escape sequences, five bytes each, that the daemon's log puts before a line at error level
// (red) or debug level (magenta); the repeated-cause test reads a line's level from the five bytes
// before it.
constexpr const char* ErrorColour = "\033[31m";
constexpr const char* DebugColour = "\033[35m";

// The built daemon without a printer, with the "mqtt" section `mqtt` in a configuration file of
// its own, logging to standard error at `verbosity`.
class Daemon {
public:
    // The file name carries the process id and `name`, so test binaries running side by side do
    // not share a file. For example, pid 4242 and name "connects" give
    // /tmp/voltrin-tls-4242-connects.json. The printer path does not exist, so the daemon runs
    // without a printer.
    Daemon(const json& mqtt, const std::string& name, int verbosity = 2)
        : mConfig("/tmp/voltrin-tls-" + std::to_string(getpid()) + "-" + name + ".json") {
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before the process below is started and reads it.
        std::ofstream(mConfig) << json{{"mqtt", mqtt}};
        mProcess = std::make_unique<Process>(
            std::vector<std::string>{VOLTRIN_BINARY, "-e", "--verbose", std::to_string(verbosity),
                                     "-p", "0", "-f", mConfig, "/nonexistent/printer"});
    }
    // Releases the process before deleting the configuration file it was started with.
    ~Daemon() {
        mProcess.reset();
        std::remove(mConfig.c_str());
    }

    // Valid for the whole life of the Daemon, since the constructor always creates the process.
    Process& process() { return *mProcess; }
    // The configuration file as the daemon wrote it back.
    json config() const { return json::parse(std::ifstream(mConfig)); }
    // Stops it with SIGTERM; its exit status (0 for a clean stop).
    int stop() {
        // The process is signalled but not released, so err() and pid() still work after stop()
        // returns.
        kill(mProcess->pid(), SIGTERM);
        return mProcess->wait(Patience);
    }

private:
    std::string mConfig;
    std::unique_ptr<Process> mProcess;
};

// The "service" flags of the status documents received on `topic`, in order.
std::vector<bool> services(const std::vector<MqttReceived>& messages, const std::string& topic) {
    // A matching payload that is not JSON, or lacks a boolean "service", makes the parse or
    // get<bool>() throw and fails the test. Statuses true then false on the topic give {true,
    // false}.
    std::vector<bool> flags;
    for (const auto& m : messages)
        if (m.topic == topic)
            flags.push_back(json::parse(m.payload)["service"].get<bool>());
    return flags;
}

// Waits until the last status on `base`/status says `service`.
bool waitForService(MqttProbe& probe, const std::string& base, bool service) {
    // The predicate runs again over all messages received so far. Only the last flag counts, so an
    // earlier true followed by false does not satisfy a wait for true.
    return probe.waitFor(
        [&](const auto& messages) {
            const auto flags = services(messages, base + "/status");
            return !flags.empty() && flags.back() == service;
        },
        Patience);
}

// The search resumes one character after each match, so overlapping matches count: "aa" occurs 3
// times in "aaaa".
size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// A broker with TLS listeners, and the certificates, shared by the tests of one binary.
class MqttTlsTest : public ::testing::Test {
protected:
    // The TLS listeners, in the order they are made.
    enum Listener { Tls, ClientCertificates, OtherHost, Expired };

    // If mosquitto or openssl is missing, sBroker stays null and SetUp skips every test. The
    // listeners must be listed in the order of the Listener enum, because url() passes the enum
    // value to port() as an index. Only the ClientCertificates listener has its last field set to
    // true.
    static void SetUpTestSuite() {
        if (!Mosquitto::available() || !TlsFiles::available())
            return;
        sFiles = std::make_unique<TlsFiles>();
        const TlsFiles& f = *sFiles;
        sBroker = std::make_unique<Mosquitto>(
            false, std::vector<Mosquitto::Listener>{
                       {false, f.server(), f.serverKey(), f.ca(), false},
                       {false, f.server(), f.serverKey(), f.ca(), true},
                       {false, f.otherHost(), f.otherHostKey(), f.ca(), false},
                       {false, f.expired(), f.expiredKey(), f.ca(), false},
                   });
    }
    // The broker is released before the certificate files it was started with.
    static void TearDownTestSuite() {
        sBroker.reset();
        sFiles.reset();
    }
    void SetUp() override {
        if (!sBroker)
            GTEST_SKIP() << "mosquitto or openssl is not installed";
    }

    static std::string url(Listener listener, const std::string& scheme = "ssl",
                           const std::string& host = "127.0.0.1") {
        return scheme + "://" + host + ":" + std::to_string(sBroker->port(listener));
    }
    // An "mqtt" section for `url` below `base`, with the "tls" object `tls`.
    static json section(const std::string& url, const std::string& base, const json& tls) {
        // Discovery is off, so a test does not publish Home Assistant documents unless it asks for
        // them, as the first test does.
        return {{"url", url}, {"base", base}, {"discovery", false}, {"tls", tls}};
    }
    // With no argument the result is {"ca": <CA file>}. Otherwise the CA is added to the given
    // client settings.
    static json withCa(json tls = json::object()) {
        tls["ca"] = sFiles->ca();
        return tls;
    }

    // Created once per binary in SetUpTestSuite and shared by every test of the suite. Each test
    // uses its own base topic so that retained messages from another test do not satisfy its
    // waits.
    inline static std::unique_ptr<TlsFiles> sFiles;
    inline static std::unique_ptr<Mosquitto> sBroker;
};

TEST_F(MqttTlsTest, ConnectsWithTheCaAndServesAsOverPlainMqtt) {
    // The second URL uses the mqtts alias and the name localhost. It connects only if the server
    // certificate is valid for that name as well as for 127.0.0.1.
    const std::vector<std::string> urls = {url(Tls), url(Tls, "mqtts", "localhost")};
    for (size_t i = 0; i < urls.size(); ++i) {
        SCOPED_TRACE(urls[i]);
        // A separate base for each URL, so retained documents from the first pass cannot satisfy
        // the waits of the second.
        const std::string base = "tls/connects/" + std::to_string(i);
        const std::string discovered =
            "homeassistant/binary_sensor/voltrin_tls_connects_" + std::to_string(i) + "/#";
        // The probes connect to the broker's plain listener, so they observe the daemon without
        // going through TLS.
        MqttProbe probe(sBroker->url(), base + "/#");
        MqttProbe homeAssistant(sBroker->url(), discovered);
        json mqtt = section(urls[i], base, withCa());
        mqtt["discovery"] = true;
        Daemon daemon(mqtt, "connects");
        ASSERT_TRUE(waitForService(probe, base, true)) << daemon.process().err();
        // The retained documents, discovery, a command and a page, over the TLS connection.
        EXPECT_TRUE(probe.waitForTopic(base + "/config", Patience));
        EXPECT_TRUE(probe.waitForTopic(base + "/info", Patience));
        EXPECT_TRUE(homeAssistant.waitFor([](const auto& m) { return !m.empty(); }, Patience));
        // Clearing drops the retained status, so the status awaited next can only be the answer to
        // the get request.
        probe.clear();
        probe.publish(base + "/status/get", "");
        EXPECT_TRUE(probe.waitForTopic(base + "/status", Patience));
        // Request id 7 must come back in the response topic. With no printer the job cannot
        // complete, so "completed" is false.
        probe.publish(base + "/print/page/request/7", R"(["no printer"])");
        const auto answer = probe.waitForTopic(base + "/print/page/response/7", Patience);
        ASSERT_TRUE(answer);
        EXPECT_EQ(json::parse(answer->payload)["completed"], false) << answer->payload;
        EXPECT_EQ(daemon.stop(), 0);
        // After a clean stop the daemon must still publish service false.
        EXPECT_TRUE(waitForService(probe, base, false));
    }
}

// Each refusal is logged with its cause; the daemon keeps retrying, never connects in the
// clear, and stops cleanly.
TEST_F(MqttTlsTest, RefusedConnectionsSayWhy) {
    struct Case {
        const char* name;
        std::string url;
        json tls;
        const char* cause;
    };
    // Each cause must appear in the log exactly as "reason=TLS: <cause>: ". The first case expects
    // the system's trusted authorities not to include the test CA. The last one speaks TLS to a
    // listener that has none.
    const std::vector<Case> cases = {
        {"no CA: the system's trusted ones", url(Tls), json::object(),
         "unknown certificate authority"},
        {"a certificate for another host", url(OtherHost), withCa(), "host name mismatch"},
        {"an expired certificate", url(Expired), withCa(), "expired certificate"},
        {"no client certificate", url(ClientCertificates), withCa(), "client certificate refused"},
        {"a CA file that does not exist",
         url(Tls),
         {{"ca", "/nonexistent/ca.pem"}},
         "unreadable file"},
        {"a CA path that is a directory", url(Tls), {{"ca", sFiles->dir()}}, "unreadable file"},
        {"a wrong key password", url(ClientCertificates),
         withCa({{"cert", sFiles->client()},
                 {"key", sFiles->clientEncryptedKey()},
                 {"keyPassword", "wrong"}}),
         "wrong key password"},
        {"an encrypted key without its password", url(ClientCertificates),
         withCa({{"cert", sFiles->client()}, {"key", sFiles->clientEncryptedKey()}}),
         "wrong key password"},
        {"a key of another certificate", url(ClientCertificates),
         withCa({{"cert", sFiles->client()}, {"key", sFiles->serverKey()}}), "key mismatch"},
        {"the plain listener", "ssl://" + sBroker->address(), withCa(), "no TLS"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // Each case has its own base and probe, so statuses left by an earlier case are not
        // counted.
        const std::string base = "tls/refused/" + std::to_string(i);
        MqttProbe probe(sBroker->url(), base + "/status");
        Daemon daemon(section(c.url, base, c.tls), "refused");
        EXPECT_TRUE(daemon.process().waitForStderr(
            "Connection failed (reason=TLS: " + std::string(c.cause) + ": ", Patience))
            << daemon.process().err();
        EXPECT_EQ(daemon.stop(), 0) << daemon.process().err();
        // A refused daemon may publish no status or only false ones; a single true would mean it
        // had connected.
        for (const bool service : services(probe.messages(), base + "/status"))
            EXPECT_FALSE(service);
    }
}

// A broker that keeps refusing for the same cause is named once at error level; the retries
// that follow are logged at debug level.
TEST_F(MqttTlsTest, ARepeatedCauseIsLoggedOnceAsAnError) {
    // The levels are read off the colours, which a pipe gets only when asked for.
    setenv("CLICOLOR_FORCE", "1", 1);
    // Verbosity 3 is used so that the retries logged at debug level reach standard error.
    Daemon daemon(section(url(Tls), "tls/once", json::object()), "once", 3);
    const std::string line =
        "[MQTT::Service] Connection failed (reason=TLS: unknown certificate authority";
    const auto deadline = std::chrono::steady_clock::now() + Patience;
    // Polls in 100 ms steps until the line has appeared twice or Patience has passed; the
    // assertion below then reports which happened.
    while (occurrences(daemon.process().err(), line) < 2 &&
           std::chrono::steady_clock::now() < deadline)
        daemon.process().waitForStderr("\n" + line, 100ms); // only reads what has come
    const std::string log = daemon.process().err();
    ASSERT_GE(occurrences(log, line), 2u) << log;
    // The second search starts just past the first match, so it finds the following retry's line.
    const size_t first = log.find(line);
    const size_t second = log.find(line, first + 1);
    // The five bytes before each occurrence must be the colour escape: red for the first refusal
    // and magenta for its repeat.
    EXPECT_EQ(log.compare(first - 5, 5, ErrorColour), 0) << log.substr(first - 40, 80);
    EXPECT_EQ(log.compare(second - 5, 5, DebugColour), 0) << log.substr(second - 40, 80);
    EXPECT_EQ(daemon.stop(), 0);
}

TEST_F(MqttTlsTest, VerifyFalseAcceptsAnotherHostsCertificateWithAWarning) {
    const std::string base = "tls/unverified";
    MqttProbe probe(sBroker->url(), base + "/status");
    Daemon daemon(section(url(OtherHost), base, withCa({{"verify", false}})), "unverified");
    ASSERT_TRUE(waitForService(probe, base, true)) << daemon.process().err();
    EXPECT_TRUE(daemon.process().waitForStderr("TLS without verification", Patience));
}

TEST_F(MqttTlsTest, AClientCertificateGetsIntoABrokerThatRequiresOne) {
    // The same client certificate with a plain key, then with the encrypted key and its correct
    // password; both must get into the listener that requires client certificates.
    const std::vector<json> tls = {
        withCa({{"cert", sFiles->client()}, {"key", sFiles->clientKey()}}),
        withCa({{"cert", sFiles->client()},
                {"key", sFiles->clientEncryptedKey()},
                {"keyPassword", TlsFiles::KeyPassword}}),
    };
    for (size_t i = 0; i < tls.size(); ++i) {
        SCOPED_TRACE(tls[i].dump());
        const std::string base = "tls/client/" + std::to_string(i);
        MqttProbe probe(sBroker->url(), base + "/status");
        Daemon daemon(section(url(ClientCertificates), base, tls[i]), "client");
        EXPECT_TRUE(waitForService(probe, base, true)) << daemon.process().err();
    }
}

// The key password is masked like the broker password: in the retained configuration, in the
// log, and the mask sent back keeps it. A change of the "tls" object restarts the connection.
TEST_F(MqttTlsTest, TheKeyPasswordIsMaskedAndTlsChangesRestartTheConnection) {
    const std::string base = "tls/masked";
    MqttProbe probe(sBroker->url(), base + "/#");
    Daemon daemon(section(url(ClientCertificates), base,
                          withCa({{"cert", sFiles->client()},
                                  {"key", sFiles->clientEncryptedKey()},
                                  {"keyPassword", TlsFiles::KeyPassword}})),
                  "masked");
    ASSERT_TRUE(waitForService(probe, base, true)) << daemon.process().err();
    // The fresh probe subscribes after publication, so what it gets is the retained copy, which
    // the retained flag confirms.
    MqttProbe fresh(sBroker->url(), base + "/config");
    const auto retained = fresh.waitForTopic(base + "/config", Patience);
    ASSERT_TRUE(retained);
    EXPECT_TRUE(retained->retained);
    // Checks the raw payload as well, so the password cannot appear anywhere in the document, not
    // only under keyPassword.
    EXPECT_EQ(retained->payload.find(TlsFiles::KeyPassword), std::string::npos);
    const json published = json::parse(retained->payload);
    EXPECT_EQ(published["mqtt"]["tls"]["keyPassword"], Mask);
    EXPECT_EQ(published["mqtt"]["password"], Mask);
    EXPECT_EQ(published["mqtt"]["tls"]["cert"], sFiles->client());
    // Only the published copy is masked; the configuration file keeps the real password, which it
    // needs in order to reconnect.
    EXPECT_EQ(daemon.config()["mqtt"]["tls"]["keyPassword"], TlsFiles::KeyPassword);

    // The published document sent back changes nothing: the connection stays.
    probe.clear();
    // Sends back the masked document unchanged; the mask must be read as keeping the stored
    // password and not as a new one.
    probe.publish(base + "/config/set", retained->payload);
    ASSERT_TRUE(probe.waitForTopic(base + "/config", Patience));
    // Waits long enough that a restart, which would publish service false right away, would show
    // up in the check below.
    std::this_thread::sleep_for(500ms); // a restart would say goodbye at once
    for (const bool service : services(probe.messages(), base + "/status"))
        EXPECT_TRUE(service);
    EXPECT_EQ(daemon.config()["mqtt"]["tls"]["keyPassword"], TlsFiles::KeyPassword);

    // A change in the "tls" object restarts the connection with it.
    probe.clear();
    // A partial document that changes only "verify" inside "tls" must still restart the
    // connection.
    probe.publish(base + "/config/set", R"({"mqtt":{"tls":{"verify":false}}})");
    ASSERT_TRUE(probe.waitFor(
        [&](const auto& messages) {
            const auto flags = services(messages, base + "/status");
            // A restart shows as an early false followed by a final true. For example, flags
            // {false, true} pass, while {true} alone does not.
            return flags.size() >= 2 && !flags.front() && flags.back();
        },
        Patience))
        << daemon.process().err();
    EXPECT_TRUE(daemon.process().waitForStderr("TLS without verification", Patience));
    EXPECT_EQ(daemon.config()["mqtt"]["tls"]["verify"], false);

    // A wrong key password: the connection restarts and is refused, and the log says why.
    probe.clear();
    // The wrong password makes the restarted connection fail to load the key, so the service stays
    // false.
    probe.publish(base + "/config/set", R"({"mqtt":{"tls":{"keyPassword":"wrong"}}})");
    ASSERT_TRUE(waitForService(probe, base, false));
    EXPECT_TRUE(daemon.process().waitForStderr("reason=TLS: wrong key password", Patience));
    // The real password must not appear in the log at any point during the test.
    EXPECT_EQ(daemon.process().err().find(TlsFiles::KeyPassword), std::string::npos);
}

TEST_F(MqttTlsTest, TheLastWillIsDeliveredOverTls) {
    const std::string base = "tls/will";
    MqttProbe probe(sBroker->url(), base + "/status");
    Daemon daemon(section(url(Tls), base, withCa()), "will");
    ASSERT_TRUE(waitForService(probe, base, true)) << daemon.process().err();
    // SIGKILL gives the daemon no chance to publish its own goodbye, so the false status below can
    // only be the last will the broker delivers.
    kill(daemon.process().pid(), SIGKILL);
    // A process killed by a signal is reported as 128 plus the signal number.
    EXPECT_EQ(daemon.process().wait(Patience), 128 + SIGKILL);
    ASSERT_TRUE(waitForService(probe, base, false)) << sBroker->log();
    // A new subscriber must get the will as a retained status, not only the probe that was already
    // connected.
    MqttProbe fresh(sBroker->url(), base + "/status");
    const auto retained = fresh.waitForTopic(base + "/status", Patience);
    ASSERT_TRUE(retained);
    EXPECT_TRUE(retained->retained);
    EXPECT_EQ(json::parse(retained->payload)["service"], false);
}

// Uses a broker of its own, because WebSocket listeners must be configured when the broker is
// started.
TEST(MqttWebSocketTest, ConnectsOverWebSocketsWithAndWithoutTls) {
    if (!Mosquitto::available() || !TlsFiles::available())
        GTEST_SKIP() << "mosquitto or openssl is not installed";
    TlsFiles files;
    std::unique_ptr<Mosquitto> broker;
    // A mosquitto that cannot make WebSocket listeners throws here, and the test is skipped
    // instead of failing.
    try {
        broker = std::make_unique<Mosquitto>(
            false, std::vector<Mosquitto::Listener>{
                       {true, "", "", "", false},
                       {true, files.server(), files.serverKey(), files.ca(), false},
                   });
    } catch (const std::exception& e) {
        GTEST_SKIP() << "this mosquitto offers no WebSocket listener: " << e.what();
    }
    // Port 0 is the plain WebSocket listener and port 1 the TLS one. The wss case also tests a
    // path and the name localhost.
    const std::vector<std::pair<std::string, json>> cases = {
        {"ws://127.0.0.1:" + std::to_string(broker->port(0)), json::object()},
        {"wss://localhost:" + std::to_string(broker->port(1)) + "/mqtt", {{"ca", files.ca()}}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& [url, tls] = cases[i];
        SCOPED_TRACE(url);
        const std::string base = "ws/" + std::to_string(i);
        MqttProbe probe(broker->url(), base + "/status");
        // No "discovery" key is set here, unlike the sections built by section().
        Daemon daemon({{"url", url}, {"base", base}, {"tls", tls}}, "ws");
        EXPECT_TRUE(waitForService(probe, base, true)) << daemon.process().err();
        EXPECT_EQ(daemon.stop(), 0);
        // After a clean stop, service false must arrive over WebSockets too.
        EXPECT_TRUE(waitForService(probe, base, false));
    }
}

TEST(MQTTBrokerUrlTest, SchemesAndDefaultPorts) {
    struct Case {
        const char* configured;
        const char* library;
        bool tls;
        bool webSocket;
        const char* host;
        uint16_t port;
    };
    // A missing scheme means tcp. Default ports are 1883 for tcp, 8883 for ssl and mqtts, and 80
    // for ws. mqtt and mqtts become tcp and ssl in the library form. host() drops the brackets of
    // an IPv6 address. An unknown scheme gives an empty host and port 0. A non-numeric port leaves
    // the text unchanged but reports 1883.
    const Case cases[] = {
        {"127.0.0.1:1883", "tcp://127.0.0.1:1883", false, false, "127.0.0.1", 1883},
        {"broker", "tcp://broker:1883", false, false, "broker", 1883},
        {"tcp://broker:1884", "tcp://broker:1884", false, false, "broker", 1884},
        {"mqtt://broker", "tcp://broker:1883", false, false, "broker", 1883},
        {"ssl://broker", "ssl://broker:8883", true, false, "broker", 8883},
        {"mqtts://broker:9883", "ssl://broker:9883", true, false, "broker", 9883},
        {"ws://broker/mqtt", "ws://broker:80/mqtt", false, true, "broker", 80},
        {"wss://broker:8081/mqtt", "wss://broker:8081/mqtt", true, true, "broker", 8081},
        {"mqtts://[::1]", "ssl://[::1]:8883", true, false, "::1", 8883},
        {"[::1]:1884", "tcp://[::1]:1884", false, false, "::1", 1884},
        // Left for the client library to refuse.
        {"http://broker:80", "http://broker:80", false, false, "", 0},
        {"tcp://broker:port", "tcp://broker:port", false, false, "broker", 1883},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.configured);
        // Each case checks all five accessors, so a scheme that maps to the right string but the
        // wrong flags still fails.
        const MQTTBrokerUrl url(c.configured);
        EXPECT_EQ(url.forLibrary(), c.library);
        EXPECT_EQ(url.tls(), c.tls);
        EXPECT_EQ(url.webSocket(), c.webSocket);
        EXPECT_EQ(url.host(), c.host);
        EXPECT_EQ(url.port(), c.port);
    }
}

} // namespace
