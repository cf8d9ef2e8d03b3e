// The MQTT service end to end: a real mosquitto on a loopback port, a real MQTT client on the
// other side, the printer manager with the real TL60 driver and the virtual TL60.
#include "api/mqtt/Service.h"

#include "Mosquitto.h"
#include "MqttProbe.h"
#include "api/tcp/Service.h"
#include "manager/PrinterManager.h"
#include "printers/custom/tl60/Driver.h"
#include "vprinter/Printed.h"
#include "vprinter/PtyPair.h"
#include "vprinter/Tl60.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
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
namespace TCP = zelvo::PrinterManager::API::TCP;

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
class MqttServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Mosquitto::available())
            GTEST_SKIP() << "mosquitto is not installed";
        mBroker = std::make_unique<Mosquitto>();
        mManager = std::make_shared<PrinterManager>(
            mPty.path(), "/nonexistent/voltrin-mqtt-test.json", [](const std::string& path) {
                return std::make_unique<zelvo::PrinterManager::Printers::Custom::TL60::Driver>(
                    path);
            });
        mTcp = std::make_shared<TCP::Service>(mManager, 0, false);
        mService = std::make_unique<MQTT::Service>(mManager, mTcp);
        mService->setConfigCallback({{"url", mBroker->address()}});
        mManager->start();
        ASSERT_TRUE(mManager->active());
        mProbe = std::make_unique<MqttProbe>(mBroker->url());
        mService->start();
        ASSERT_TRUE(mProbe->waitForTopic("zelvo/voltrin/status", Patience)) << mBroker->log();
        // The page topic is the service's last subscription: once the broker has it, every
        // request reaches the service.
        const auto end = std::chrono::steady_clock::now() + Patience;
        while (mBroker->log().find("zelvo/voltrin/print/page/request/+ (QoS") ==
                   std::string::npos &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(100ms);
        mPrinter.clear();
        mProbe->clear();
    }

    void TearDown() override {
        mProbe.reset();
        mService.reset();
        mTcp.reset();
        if (mManager)
            mManager->stop();
    }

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

    std::vector<std::string> printedText(size_t count) {
        EXPECT_TRUE(mPrinter.waitFor(
            [&](const vprinter::Tl60& p) {
                return vprinter::textLines(p.printed()).size() >= count;
            },
            Patience));
        return vprinter::textLines(mPrinter.printed());
    }

    std::vector<vprinter::Printed> printedOfKind(Kind kind, size_t count) {
        EXPECT_TRUE(mPrinter.waitFor(
            [&](const vprinter::Tl60& p) {
                return vprinter::ofKind(p.printed(), kind).size() >= count;
            },
            Patience));
        return vprinter::ofKind(mPrinter.printed(), kind);
    }

    // A page request and its answer.
    json page(const std::string& id, const std::string& payload) {
        request("print/page/request/" + id, payload);
        return answer("print/page/response/" + id);
    }

    vprinter::PtyPair mPty;
    vprinter::Tl60 mPrinter{mPty.masterFd(), vprinter::Tl60::Ownership::Borrowed};
    std::unique_ptr<Mosquitto> mBroker;
    std::shared_ptr<PrinterManager> mManager;
    std::shared_ptr<TCP::Service> mTcp;
    std::unique_ptr<MQTT::Service> mService;
    std::unique_ptr<MqttProbe> mProbe;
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

TEST_F(MqttServiceTest, ConnectionSubscribesInOrderAndPublishesTheRetainedDocuments) {
    std::vector<std::string> expected = CommandTopics;
    expected.push_back("print/page/request/+");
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
    EXPECT_EQ(info["service"], (json{{"type", "printer"}, {"version", "1.1.14"}}));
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
    auto tcp = std::make_shared<TCP::Service>(manager, 0, false);
    MQTT::Service service(manager, tcp);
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
