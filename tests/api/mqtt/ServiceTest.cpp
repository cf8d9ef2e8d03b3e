// The MQTT service end to end: a real mosquitto on a loopback port, a real MQTT client on the
// other side, the printer manager with the real TL60 driver and the virtual TL60.
#include "PtyTl60.h"
#include "ServiceRig.h"

#include "Project.h"
#include "api/mqtt/Config.h"
#include "manager/PrinterManager.h"
#include "printers/custom/tl60/Driver.h"
#include "vprinter/Printed.h"
#include "vprinter/PtyPair.h"
#include "vprinter/Tl60.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using zelvo::PrinterManager::PrinterManager;
using Kind = vprinter::Printed::Kind;
namespace MQTT = zelvo::PrinterManager::API::MQTT;

constexpr auto Patience = 10s; // upper bound for anything that happens at once

// The subscriptions every connection makes, in order.
const std::vector<std::string> CommandTopics = {
    "config/get",
    "config/set",
    "cut",
    "defaults",
    "feed",
    "fullcut",
    "info/get",
    "print/barcode",
    "print/hex",
    "print/image",
    "print/image/buffer",
    "print/line",
    "print/qr",
    "reset",
    "status/get",
    "style/get",
    "style/set",
};

// A broker, a virtual TL60 behind the manager, and the service connected to the broker.
class MqttServiceTest : public ::testing::Test, protected ServiceRig, protected PtyTl60 {
protected:
    MqttServiceTest() : PtyTl60(Patience) {}

    void SetUp() override {
        startService(
            mPty.path(), "/nonexistent/voltrin-mqtt-test.json",
            [](const std::string& path) {
                return std::make_unique<zelvo::PrinterManager::Printers::Custom::TL60::Driver>(
                    path);
            },
            nlohmann::json::object(), Patience);
        if (IsSkipped() || HasFatalFailure())
            return;
        mPrinter.clear();
    }

    void TearDown() override { stopService(); }

    // Publishes on the service's command topic `topic` (below the default base).
    void request(const std::string& topic, const std::string& payload) {
        mProbe->publish("zelvo/voltrin/" + topic, payload);
    }

    json answer(const std::string& topic) {
        const auto message = mProbe->waitForTopic("zelvo/voltrin/" + topic, Patience);
        if (!message)
            return "<none>";
        return json::parse(message->payload);
    }

    // A page request and its answer.
    json page(const std::string& id, const std::string& payload) {
        request("print/page/request/" + id, payload);
        return answer("print/page/response/" + id);
    }
};

// The topics of the broker's log lines for subscriptions, in the order they were received.
std::vector<std::string> subscribedTopics(const std::string& log) {
    std::vector<std::string> topics;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t at = line.find("\tzelvo/voltrin/");
        const size_t qos = line.find(" (QoS");
        if (at != std::string::npos && qos != std::string::npos && qos > at)
            topics.push_back(line.substr(at + 15, qos - at - 15));
    }
    return topics;
}

// The messages include a status with "service": false and, after it, one with true: the
// service said goodbye and came back on a new connection.
bool reconnected(const std::vector<MqttReceived>& messages) {
    bool gone = false;
    for (const auto& m : messages) {
        if (m.topic != "zelvo/voltrin/status")
            continue;
        const bool service = json::parse(m.payload)["service"].get<bool>();
        if (gone && service)
            return true;
        gone = gone || !service;
    }
    return false;
}

// Home Assistant's reading of a template of the two forms the discovery documents use,
// "{{ 'A' if value_json.path.to.member else 'B' }}" and "{{ value_json.member }}", applied to
// `value`; empty when the template has another form or the member is not in the document (or,
// for the first form, not a boolean).
std::string evaluate(const std::string& tpl, const json& value) {
    static const std::regex form(R"(\{\{ '(\w+)' if value_json\.([\w.]+) else '(\w+)' \}\})");
    static const std::regex plain(R"(\{\{ value_json\.(\w+) \}\})");
    std::smatch match;
    if (std::regex_match(tpl, match, plain))
        return value.contains(match[1].str()) ? value[match[1].str()].dump() : "";
    if (!std::regex_match(tpl, match, form))
        return "";
    const json* member = &value;
    std::istringstream path(match[2].str());
    std::string key;
    while (std::getline(path, key, '.')) {
        if (!member->is_object() || !member->contains(key))
            return "";
        member = &(*member)[key];
    }
    if (!member->is_boolean())
        return "";
    return member->get<bool>() ? match[1].str() : match[3].str();
}

// The documents retained below `prefix` with a payload, by topic: a fresh subscriber receives
// them at once, before a marker message that it publishes itself after subscribing.
std::map<std::string, json> retainedBelow(const Mosquitto& broker, const std::string& prefix) {
    const std::string marker = prefix + "/~marker";
    MqttProbe reader(broker.url(), prefix + "/#");
    reader.publish(marker, "x", 1, false);
    EXPECT_TRUE(reader.waitForTopic(marker, Patience));
    std::map<std::string, json> documents;
    for (const auto& m : reader.messages())
        if (m.topic != marker && m.retained && !m.payload.empty())
            documents[m.topic] = json::parse(m.payload);
    return documents;
}

// Waits until `probe` has `count` messages with a payload below `prefix`; those messages.
std::vector<MqttReceived> documentsBelow(MqttProbe& probe, const std::string& prefix,
                                         size_t count) {
    const auto below = [&](const std::vector<MqttReceived>& messages) {
        std::vector<MqttReceived> out;
        for (const auto& m : messages)
            if (m.topic.rfind(prefix + "/", 0) == 0 && !m.payload.empty())
                out.push_back(m);
        return out;
    };
    EXPECT_TRUE(probe.waitFor([&](const auto& m) { return below(m).size() >= count; }, Patience));
    return below(probe.messages());
}

TEST_F(MqttServiceTest, ConnectionSubscribesInOrderAndPublishesTheRetainedDocuments) {
    std::vector<std::string> expected = CommandTopics;
    expected.push_back("print/page/request/#");
    std::vector<std::string> subscribed = subscribedTopics(mBroker->log());
    // The probe's own "#" is not below the base; only the service's subscriptions are listed.
    EXPECT_EQ(subscribed, expected) << mBroker->log();

    MqttProbe late(mBroker->url(), "zelvo/voltrin/#");
    ASSERT_TRUE(late.waitFor([](const auto& m) { return m.size() >= 3; }, Patience));
    const auto messages = late.messages();
    std::vector<std::string> topics;
    for (const auto& m : messages) {
        topics.push_back(m.topic);
        EXPECT_TRUE(m.retained) << m.topic;
    }
    EXPECT_EQ(topics, (std::vector<std::string>{"zelvo/voltrin/config", "zelvo/voltrin/info",
                                                "zelvo/voltrin/status"}));
    const json info = json::parse(messages[1].payload);
    EXPECT_EQ(info["device"]["model"], "Custom TL60");
    EXPECT_EQ(info["device"]["path"], mPty.path());
    EXPECT_EQ(info["service"], (json{{"type", "printer"}, {"version", getProjectVersion()}}));
    const json status = json::parse(messages[2].payload);
    EXPECT_EQ(status["service"], true);
    EXPECT_EQ(status["device"].get<std::string>().substr(0, 2), "0x");
    // Compact, keys in ascending order.
    EXPECT_EQ(messages[2].payload, status.dump());
}

TEST_F(MqttServiceTest, FeedWithLinesEmptyPayloadAndAMissingMember) {
    request("feed", R"({"lines":3})");
    auto feeds = printedOfKind(Kind::Feed, 1);
    ASSERT_FALSE(feeds.empty());
    EXPECT_EQ(feeds.back().lines, 3);
    mPrinter.clear();
    request("feed", "");
    feeds = printedOfKind(Kind::Feed, 1);
    ASSERT_FALSE(feeds.empty());
    EXPECT_EQ(feeds.back().lines, 1);

    request("feed", "{}");
    const json error = answer("error");
    EXPECT_EQ(error["command"], "zelvo/voltrin/feed");
    EXPECT_NE(error["error"].get<std::string>().find("type must be number, but is null"),
              std::string::npos)
        << error;
    // Nothing but the error was published for these requests (the printer's motor running
    // while it feeds may change the retained status).
    for (const auto& m : mProbe->messages())
        EXPECT_TRUE(m.topic == "zelvo/voltrin/feed" || m.topic == "zelvo/voltrin/error" ||
                    m.topic == "zelvo/voltrin/status")
            << m.topic;
}

TEST_F(MqttServiceTest, StyleSetAnswersTheStyleAndBadPayloadsChangeNothing) {
    request("style/set", R"({"bold":true,"align":"center"})");
    json style = answer("style");
    EXPECT_EQ(style["bold"], true);
    EXPECT_EQ(style["align"], "center");
    EXPECT_TRUE(mManager->getStyle().getBold());

    // The last one is not even UTF-8: the parser's error quotes the byte, and the error message
    // must still go out as a JSON document.
    for (const char* bad : {"{\"bold\":false,\"align\":7}", "not json", "\xff"}) {
        mProbe->clear();
        request("style/set", bad);
        const json error = answer("error");
        EXPECT_EQ(error["command"], "zelvo/voltrin/style/set") << bad;
        EXPECT_FALSE(error["error"].get<std::string>().empty());
        EXPECT_TRUE(mManager->getStyle().getBold()) << bad;
    }
    EXPECT_TRUE(mProbe->on("zelvo/voltrin/style").empty());
}

TEST_F(MqttServiceTest, QrCodesAndEmptyCodes) {
    request("print/qr", R"({"code":""})");
    EXPECT_FALSE(printedOfKind(Kind::Raster, 1).empty());
    for (const char* payload : {"{}", R"({"code":[]})", R"({"code":{}})"}) {
        mProbe->clear();
        request("print/qr", payload);
        EXPECT_EQ(answer("error")["error"], "code is empty") << payload;
    }
}

TEST_F(MqttServiceTest, PrintLineReachesThePrinterInItsCodePage) {
    request("print/line", "Grüße 5€");
    const auto items = printedOfKind(Kind::Text, 1);
    ASSERT_FALSE(items.empty());
    // Code page 858: ü 0x81, ß 0xE1, e 0x65, € 0xD5.
    EXPECT_EQ(items.back().bytes, (vprinter::Bytes{'G', 'r', 0x81, 0xE1, 'e', ' ', '5', 0xD5}));
}

TEST_F(MqttServiceTest, ConfigGetAndSet) {
    request("config/get", "");
    json config = answer("config");
    EXPECT_EQ(config["statusPeriod"], 500);
    EXPECT_EQ(config["mqtt"]["base"], "zelvo/voltrin");
    EXPECT_EQ(config["tcp"]["port"], 1413);

    mProbe->clear();
    request("config/set", R"({"statusPeriod":250})");
    config = answer("config");
    EXPECT_EQ(config["statusPeriod"], 250);

    // A new base: the service says goodbye below the old one, reconnects and publishes its
    // documents below the new one.
    MqttProbe other(mBroker->url(), "other/base/#");
    request("config/set", R"({"mqtt":{"base":"other/base"}})");
    ASSERT_TRUE(other.waitFor(
        [](const auto& messages) {
            for (const auto& m : messages)
                if (m.topic == "other/base/status" && json::parse(m.payload)["service"] == true)
                    return true;
            return false;
        },
        Patience));
    const auto goodbye = mProbe->on("zelvo/voltrin/status");
    ASSERT_FALSE(goodbye.empty());
    EXPECT_EQ(json::parse(goodbye.back().payload)["service"], false);
    for (const auto& m : other.on("other/base/status"))
        EXPECT_EQ(json::parse(m.payload)["service"], true);
    other.publish("other/base/feed", R"({"lines":2})");
    const auto feeds = printedOfKind(Kind::Feed, 1);
    ASSERT_FALSE(feeds.empty());
    EXPECT_EQ(feeds.back().lines, 2);
}

// ---- The broker password ----------------------------------------------------------------------

TEST_F(MqttServiceTest, PublishedConfigurationsCarryTheMaskNotThePassword) {
    MqttProbe late(mBroker->url(), "zelvo/voltrin/config");
    const auto retained = late.waitForTopic("zelvo/voltrin/config", Patience);
    ASSERT_TRUE(retained);
    request("config/get", "");
    const auto answered = mProbe->waitForTopic("zelvo/voltrin/config", Patience);
    ASSERT_TRUE(answered);
    for (const auto* message : {&*retained, &*answered}) {
        EXPECT_EQ(message->payload.find(Mosquitto::Password), std::string::npos)
            << message->payload;
        EXPECT_EQ(json::parse(message->payload)["mqtt"]["password"], MQTT::Config::PasswordMask);
    }
    // The configuration file keeps the real one.
    EXPECT_EQ(mService->getConfigCallback()["password"], Mosquitto::Password);
}

TEST_F(MqttServiceTest, TheConfigurationSentBackKeepsThePasswordAndANewOneIsUsed) {
    request("config/get", "");
    const auto config = mProbe->waitForTopic("zelvo/voltrin/config", Patience);
    ASSERT_TRUE(config);
    // The whole document as received changes nothing: the connection stays, and the stored
    // password with it.
    mProbe->clear();
    request("config/set", config->payload);
    ASSERT_TRUE(mProbe->waitForTopic("zelvo/voltrin/config", Patience));
    std::this_thread::sleep_for(500ms); // a restart would say goodbye at once
    for (const auto& m : mProbe->on("zelvo/voltrin/status"))
        EXPECT_EQ(json::parse(m.payload)["service"], true);
    EXPECT_EQ(mService->getConfigCallback()["password"], Mosquitto::Password);
    request("feed", "");
    EXPECT_FALSE(printedOfKind(Kind::Feed, 1).empty());
    // With another setting beside it, the service restarts and gets through to the broker
    // again with the stored password.
    json changed = json::parse(config->payload);
    changed["mqtt"]["asyncPageResponse"] = true;
    mProbe->clear();
    request("config/set", changed.dump());
    ASSERT_TRUE(mProbe->waitFor(reconnected, Patience)) << mBroker->log();
    EXPECT_EQ(mService->getConfigCallback()["password"], Mosquitto::Password);

    // A wrong password is used at the next connection: the broker refuses it...
    mProbe->clear();
    request("config/set", R"({"mqtt":{"password":"not-the-password"}})");
    ASSERT_TRUE(mProbe->waitFor(
        [](const auto& messages) {
            for (const auto& m : messages)
                if (m.topic == "zelvo/voltrin/status" && !json::parse(m.payload)["service"])
                    return true;
            return false;
        },
        Patience));
    std::this_thread::sleep_for(3s); // more than a retry period
    EXPECT_FALSE(reconnected(mProbe->messages()));
    EXPECT_EQ(mService->getConfigCallback()["password"], "not-the-password");
    // ...and the right one lets it in again.
    mService->setConfigCallback({{"password", Mosquitto::Password}});
    MqttProbe late(mBroker->url(), "zelvo/voltrin/status");
    EXPECT_TRUE(late.waitFor(
        [](const auto& messages) {
            for (const auto& m : messages)
                if (json::parse(m.payload)["service"] == true)
                    return true;
            return false;
        },
        Patience))
        << mBroker->log();
}

// ---- Home Assistant discovery -------------------------------------------------------------------

// Four binary sensors read the status document, two sensors the stats document.
constexpr size_t DiscoveryDocuments = 6;

TEST_F(MqttServiceTest, DiscoveryDocumentsNameThePrinterAndReadTheStatus) {
    MqttProbe ha(mBroker->url(), "homeassistant/#");
    const auto documents = documentsBelow(ha, "homeassistant", DiscoveryDocuments);
    ASSERT_EQ(documents.size(), DiscoveryDocuments);
    mPrinter.setPaperOut(true);
    mPrinter.setPaperNearEnd(true);
    MqttProbe late(mBroker->url(), "zelvo/voltrin/status");
    ASSERT_TRUE(late.waitFor(
        [](const auto& messages) {
            if (messages.empty())
                return false;
            const json printer = json::parse(messages.back().payload)["printer"];
            return printer["outOfPaper"] == true && printer["paperNearEnd"] == true;
        },
        Patience));
    json status = json::parse(late.messages().back().payload);

    std::set<std::string> uniqueIds;
    std::map<std::string, std::string> states; // by entity name
    const json stats = {{"tickets", 12}, {"paperOutSeconds", 345}};
    std::map<std::string, std::string> counters; // by entity name
    for (const auto& m : documents) {
        EXPECT_TRUE(m.retained) << m.topic;
        const json d = json::parse(m.payload);
        EXPECT_EQ(m.payload, d.dump()); // compact, keys in order
        if (m.topic.rfind("homeassistant/sensor/voltrin_zelvo_voltrin/", 0) == 0) {
            // The counters read the stats document.
            EXPECT_EQ(d["state_topic"], "zelvo/voltrin/stats");
            EXPECT_EQ(d["state_class"], "total_increasing");
            EXPECT_EQ(d["device"]["identifiers"], json::array({"voltrin_zelvo_voltrin"}));
            uniqueIds.insert(d["unique_id"].get<std::string>());
            counters[d["name"]] = evaluate(d["value_template"], stats);
            continue;
        }
        EXPECT_EQ(m.topic.rfind("homeassistant/binary_sensor/voltrin_zelvo_voltrin/", 0), 0u)
            << m.topic;
        EXPECT_EQ(d["state_topic"], "zelvo/voltrin/status");
        EXPECT_EQ(d["availability"][0]["topic"], "zelvo/voltrin/status");
        EXPECT_EQ(evaluate(d["availability"][0]["value_template"], status), "online");
        EXPECT_EQ(d["device"]["model"], "Custom TL60");
        EXPECT_EQ(d["device"]["manufacturer"], mManager->getManufacturer());
        EXPECT_EQ(d["device"]["identifiers"], json::array({"voltrin_zelvo_voltrin"}));
        EXPECT_EQ(d["device"]["sw_version"], getProjectVersion());
        uniqueIds.insert(d["unique_id"].get<std::string>());
        states[d["name"]] = evaluate(d["value_template"], status);
    }
    EXPECT_EQ(uniqueIds.size(), DiscoveryDocuments);
    EXPECT_EQ(states, (std::map<std::string, std::string>{{"Connected", "ON"},
                                                          {"Cover open", "OFF"},
                                                          {"Out of paper", "ON"},
                                                          {"Paper near end", "ON"}}));
    EXPECT_EQ(counters, (std::map<std::string, std::string>{{"Tickets printed", "12"},
                                                            {"Time out of paper", "345"}}));

    // A stop makes every entity unavailable; the documents stay for the next start.
    mService->stop();
    MqttProbe after(mBroker->url(), "zelvo/voltrin/status");
    const auto final = after.waitForTopic("zelvo/voltrin/status", Patience);
    ASSERT_TRUE(final);
    for (const auto& m : documents)
        EXPECT_EQ(evaluate(json::parse(m.payload)["availability"][0]["value_template"],
                           json::parse(final->payload)),
                  "offline");
    EXPECT_EQ(retainedBelow(*mBroker, "homeassistant").size(), DiscoveryDocuments);
}

TEST_F(MqttServiceTest, DiscoveryMovedOrSwitchedOffLeavesNoDocumentBehind) {
    MqttProbe ha(mBroker->url(), "homeassistant/#");
    ASSERT_EQ(documentsBelow(ha, "homeassistant", DiscoveryDocuments).size(), DiscoveryDocuments);

    // Another prefix: the documents move.
    mProbe->clear();
    request("config/set", R"({"mqtt":{"discoveryPrefix":"elsewhere"}})");
    ASSERT_TRUE(mProbe->waitFor(reconnected, Patience));
    EXPECT_EQ(documentsBelow(*mProbe, "elsewhere", DiscoveryDocuments).size(), DiscoveryDocuments);
    EXPECT_TRUE(retainedBelow(*mBroker, "homeassistant").empty());
    EXPECT_EQ(retainedBelow(*mBroker, "elsewhere").size(), DiscoveryDocuments);

    // Switched off: none anywhere.
    mProbe->clear();
    request("config/set", R"({"mqtt":{"discovery":false}})");
    ASSERT_TRUE(mProbe->waitFor(reconnected, Patience));
    std::this_thread::sleep_for(500ms); // the discovery thread's turn after the connection
    EXPECT_TRUE(retainedBelow(*mBroker, "elsewhere").empty());
    EXPECT_TRUE(retainedBelow(*mBroker, "homeassistant").empty());
    for (const auto& m : mProbe->messages())
        EXPECT_TRUE(m.payload.empty() || m.topic.rfind("zelvo/voltrin/", 0) == 0 ||
                    m.topic.ends_with("/~marker"))
            << m.topic;
}

TEST_F(MqttServiceTest, PrinterStatusChangeIsPublishedOnceRetainedWithQos0) {
    mPrinter.setPaperOut(true);
    ASSERT_TRUE(mProbe->waitForTopic("zelvo/voltrin/status", Patience));
    std::this_thread::sleep_for(1500ms); // three status periods: no repetition
    const auto published = mProbe->on("zelvo/voltrin/status");
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].qos, 0);
    const json status = json::parse(published[0].payload);
    EXPECT_EQ(status["service"], true);

    MqttProbe late(mBroker->url(), "zelvo/voltrin/status");
    const auto retained = late.waitForTopic("zelvo/voltrin/status", Patience);
    ASSERT_TRUE(retained);
    EXPECT_TRUE(retained->retained);
    EXPECT_EQ(json::parse(retained->payload), status);
}

TEST_F(MqttServiceTest, StopLeavesAStatusWithServiceFalse) {
    const auto before = std::chrono::steady_clock::now();
    mService->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
    MqttProbe late(mBroker->url(), "zelvo/voltrin/status");
    const auto retained = late.waitForTopic("zelvo/voltrin/status", Patience);
    ASSERT_TRUE(retained);
    EXPECT_EQ(json::parse(retained->payload)["service"], false);
}

TEST_F(MqttServiceTest, BrokerRestartReconnectsAndRepublishes) {
    mProbe.reset();
    mBroker->stop();
    std::this_thread::sleep_for(500ms);
    mBroker->start();
    // The broker keeps nothing across its restart: a retained status proves the republication.
    MqttProbe late(mBroker->url(), "zelvo/voltrin/status");
    const auto status = late.waitForTopic("zelvo/voltrin/status", 20s);
    ASSERT_TRUE(status) << mBroker->log();
    EXPECT_EQ(json::parse(status->payload)["service"], true);
    late.publish("zelvo/voltrin/print/line", "again");
    EXPECT_EQ(printedText(1), std::vector<std::string>{"again"});
}

TEST(MqttServiceWithoutBroker, StopIsPromptAndNothingReconnectsAfterIt) {
    if (!Mosquitto::available())
        GTEST_SKIP() << "mosquitto is not installed";
    Mosquitto broker;
    broker.stop();
    auto manager = std::make_shared<PrinterManager>(
        "/nonexistent/printer", "/nonexistent/voltrin-mqtt-test.json", [](const std::string&) {
            return std::unique_ptr<zelvo::PrinterManager::Printers::Driver>();
        });
    MQTT::Service service(manager);
    service.setConfigCallback({{"url", broker.address()}});
    service.start();
    std::this_thread::sleep_for(2500ms); // a failed attempt and a retry wait under way
    const auto before = std::chrono::steady_clock::now();
    service.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1500ms);
    broker.start();
    std::this_thread::sleep_for(3000ms); // longer than the retry period
    EXPECT_EQ(broker.log().find("New client connected"), std::string::npos) << broker.log();
}

// The service starts before any printer answers: its discovery documents name no model. The
// printer that comes later is named by new documents on the same topics (nothing is left with
// the old name), and by a new info document.
TEST(MqttServiceDiscovery, APrinterThatComesLaterIsNamed) {
    if (!Mosquitto::available())
        GTEST_SKIP() << "mosquitto is not installed";
    Mosquitto broker;
    vprinter::PtyPair pty;
    vprinter::Tl60 printer{pty.masterFd(), vprinter::Tl60::Ownership::Borrowed};
    std::atomic<bool> plugged{false};
    auto manager = std::make_shared<PrinterManager>(
        pty.path(), "/nonexistent/voltrin-mqtt-test.json",
        [&plugged](
            const std::string& path) -> std::unique_ptr<zelvo::PrinterManager::Printers::Driver> {
            if (!plugged)
                return nullptr;
            return std::make_unique<zelvo::PrinterManager::Printers::Custom::TL60::Driver>(path);
        });
    MQTT::Service service(manager);
    service.setConfigCallback({{"url", broker.address()}});
    manager->start();
    MqttProbe probe(broker.url());
    service.start();

    auto documents = documentsBelow(probe, "homeassistant", DiscoveryDocuments);
    ASSERT_EQ(documents.size(), DiscoveryDocuments);
    for (const auto& m : documents) {
        const json device = json::parse(m.payload)["device"];
        EXPECT_EQ(device["name"], "Printer");
        EXPECT_FALSE(device.contains("model")) << device;
    }
    std::set<std::string> topics;
    for (const auto& m : documents)
        topics.insert(m.topic);

    probe.clear();
    plugged = true;
    documents = documentsBelow(probe, "homeassistant", DiscoveryDocuments);
    ASSERT_EQ(documents.size(), DiscoveryDocuments);
    for (const auto& m : documents) {
        EXPECT_EQ(json::parse(m.payload)["device"]["model"], "Custom TL60");
        EXPECT_EQ(topics.count(m.topic), 1u) << m.topic;
    }
    // (The info document of the connection, qos 2, may reach subscribers after these.)
    EXPECT_TRUE(probe.waitFor(
        [](const auto& messages) {
            for (const auto& m : messages)
                if (m.topic == "zelvo/voltrin/info" &&
                    json::parse(m.payload)["device"]["model"] == "Custom TL60")
                    return true;
            return false;
        },
        Patience));

    // Status changes of the same printer publish no discovery document.
    probe.clear();
    printer.setPaperOut(true);
    ASSERT_TRUE(probe.waitForTopic("zelvo/voltrin/status", Patience));
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(documentsBelow(probe, "homeassistant", 0).empty());
    service.stop();
    manager->stop();
}

// ---- Page printing ------------------------------------------------------------------------------

TEST_F(MqttServiceTest, PagesPrintTheirLinesInOrder) {
    EXPECT_EQ(page("1", R"(["Hello","@bold center","World","@cut"])"), (json{{"completed", true}}));
    EXPECT_EQ(printedText(2), (std::vector<std::string>{"Hello", "World"}));
    const auto lines = vprinter::ofKind(mPrinter.printed(), Kind::Text);
    EXPECT_TRUE(lines.back().style.bold);
    EXPECT_FALSE(printedOfKind(Kind::Cut, 1).empty());

    struct Case {
        const char* payload;
        std::vector<std::string> printed;
    };
    const std::vector<Case> cases = {
        {R"({"b":"second","a":"first"})", {"first", "second"}},
        {R"("hello")", {"hello"}},
        {"null", {}},
        {R"(["it's"])", {"it's"}},
    };
    for (const auto& c : cases) {
        mPrinter.clear();
        mProbe->clear();
        EXPECT_EQ(page("x2", c.payload), (json{{"completed", true}})) << c.payload;
        if (!c.printed.empty()) {
            EXPECT_EQ(printedText(c.printed.size()), c.printed) << c.payload;
        }
    }
}

// On the TL60 (page 858) Greek comes from another table and Arabic is drawn: the answer names
// both lines' characters; a line that 858 holds is no warning, nor is a page without any.
TEST_F(MqttServiceTest, PageAnswersCarryTheTextWarnings) {
    const json result = page("w", R"(["Gr\u00fc\u00dfe","\u039a\u03b1","\u0645\u0631","@cut"])");
    EXPECT_EQ(result["completed"], true);
    EXPECT_EQ(result["warnings"],
              (json{"\"\u039a\u03b1\": from other code tables: \u039a (U+039A), \u03b1 (U+03B1)",
                    "\"\u0645\u0631\": drawn: \u0645 (U+0645), \u0631 (U+0631)"}));
    EXPECT_FALSE(printedOfKind(Kind::Raster, 1).empty());
    EXPECT_EQ(printedText(2).size(), 2u);

    mProbe->clear();
    EXPECT_EQ(page("plain", R"(["Gr\u00fc\u00dfe"])"), (json{{"completed", true}}));
}

TEST_F(MqttServiceTest, PageIdsMayHoldSlashes) {
    for (const std::string id : {"till-3/0042", "shop/7/till/3"}) {
        mPrinter.clear();
        mProbe->clear();
        EXPECT_EQ(page(id, R"(["slash"])"), (json{{"completed", true}})) << id;
        EXPECT_EQ(printedText(1), std::vector<std::string>{"slash"}) << id;
    }
}

TEST_F(MqttServiceTest, PageFailuresNameTheLine) {
    json result = page("a", R"(["one",5])");
    EXPECT_EQ(result["completed"], false);
    EXPECT_EQ(result["error"]["index"], 1);
    EXPECT_EQ(result["error"]["command"], "@utf8='one'");
    EXPECT_NE(
        result["error"]["description"].get<std::string>().find("type must be string, but is "),
        std::string::npos);
    EXPECT_EQ(printedText(1), std::vector<std::string>{"one"});

    result = page("b", R"(["@bogus","never"])");
    EXPECT_EQ(result, (json{{"completed", false},
                            {"error",
                             {{"command", "@bogus"},
                              {"description", "Not a valid command: [bogus]"},
                              {"index", 0}}}}));

    EXPECT_EQ(page("c", ""), (json{{"completed", false}}));
    EXPECT_EQ(page("d", "["),
              (json{{"completed", false}, {"error", {{"description", "Malformed json"}}}}));

    // Paper out: the printer's status gate refuses the line and nothing after it prints.
    mPrinter.clear();
    mProbe->clear();
    mPrinter.setPaperOut(true);
    ASSERT_TRUE(mProbe->waitForTopic("zelvo/voltrin/status", Patience)); // the printer told us
    result = page("e", R"(["first","second"])");
    EXPECT_EQ(result["completed"], false);
    EXPECT_EQ(result["error"]["index"], 0);
    EXPECT_TRUE(vprinter::textLines(mPrinter.printed()).empty());
}

TEST_F(MqttServiceTest, AsynchronousPagesAnswerAtOnceAndReportLater) {
    mService->setConfigCallback({{"asyncPageResponse", true}});
    // The configuration change restarts the service: wait for its new connection.
    ASSERT_TRUE(mProbe->waitFor(
        [](const auto& messages) {
            for (const auto& m : messages)
                if (m.topic == "zelvo/voltrin/status" && json::parse(m.payload)["service"] == true)
                    return true;
            return false;
        },
        Patience));
    mProbe->clear();
    request("print/page/request/42", R"(["async one","@cut"])");
    EXPECT_EQ(answer("print/page/response/42"), (json{{"completed", true}}));
    EXPECT_EQ(answer("print/page/finished/42"), (json{{"completed", true}}));
    const auto messages = mProbe->messages();
    size_t response = messages.size();
    size_t finished = messages.size();
    for (size_t i = 0; i < messages.size(); ++i) {
        if (messages[i].topic == "zelvo/voltrin/print/page/response/42")
            response = i;
        if (messages[i].topic == "zelvo/voltrin/print/page/finished/42")
            finished = i;
    }
    EXPECT_LT(response, finished);
    EXPECT_EQ(printedText(1), std::vector<std::string>{"async one"});
}

} // namespace
