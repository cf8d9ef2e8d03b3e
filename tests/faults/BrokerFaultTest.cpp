// The broker goes away while a page prints. The page's answer must not vanish: it either reaches
// the broker after the service has reconnected, or the client learns of a failure.
#include "Process.h"
#include "Rig.h"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include <sstream>

namespace faults {
namespace {

using nlohmann::json;

// The broker's log lines for PUBLISH packets it received on `topic`.
std::vector<std::string> publishesOn(const std::string& log, const std::string& topic) {
    std::vector<std::string> found;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line))
        if (line.find("Received PUBLISH") != std::string::npos &&
            line.find("'" + topic + "'") != std::string::npos)
            found.push_back(line);
    return found;
}

// The clients run as processes of their own: the Paho library delivers the events of all the
// clients of one process on one thread, so a client in this process would wait for the
// service's page as well.
constexpr const char* Publisher = "/usr/bin/mosquitto_pub";
constexpr const char* Subscriber = "/usr/bin/mosquitto_sub";

std::vector<std::string> clientArgs(const char* tool, const Mosquitto& broker) {
    return {tool,
            "-h",
            "127.0.0.1",
            "-p",
            std::to_string(broker.port()),
            "-u",
            Mosquitto::User,
            "-P",
            Mosquitto::Password};
}

// The cut makes the page long: the printer reports the end of the cut only after `CutTime`,
// and the driver waits for that report. The broker is stopped while the driver waits, and
// started again well before the page ends.
constexpr auto CutTime = 8s;

class BrokerFault : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (!Mosquitto::available() || access(Publisher, X_OK) != 0 ||
            access(Subscriber, X_OK) != 0)
            GTEST_SKIP() << "mosquitto or its command-line clients are not installed";
        mBroker = std::make_unique<Mosquitto>();
        vprinter::Tl60Options options;
        options.cutStop = CutTime;
        options.cutRepeat = 0ms;
        mSocket.plug(options);
        mDaemon.withMqtt(*mBroker, GetParam());
        mDaemon.start();
        ASSERT_TRUE(mDaemon.manager().active());
        // The page topic is the service's last subscription: once the broker has it, a request
        // reaches the service.
        ASSERT_TRUE(eventually([&] {
            return mBroker->log().find("zelvo/voltrin/print/page/request/# (QoS") !=
                   std::string::npos;
        })) << mBroker->log();
    }

    std::unique_ptr<Mosquitto> mBroker;
    Socket mSocket;
    Daemon mDaemon{mSocket.path()};
};

// Asynchronous pages answer on "finished", synchronous ones on "response".
TEST_P(BrokerFault, PageAnswerSurvivesABrokerRestart) {
    const bool async = GetParam();
    const std::string answerTopic =
        std::string("zelvo/voltrin/print/page/") + (async ? "finished" : "response") + "/7";
    std::vector<std::string> publish = clientArgs(Publisher, *mBroker);
    publish.insert(publish.end(), {"-t", "zelvo/voltrin/print/page/request/7", "-m",
                                   nlohmann::json{"before", "@cut", "after"}.dump()});
    ASSERT_EQ(Process(publish).wait(Patience), 0);
    ASSERT_TRUE(mSocket.printer().waitForItem(Kind::Cut, Patience));

    const auto cutAt = std::chrono::steady_clock::now();
    mBroker->stop();
    std::this_thread::sleep_for(500ms);
    mBroker->start();
    // A client of the restarted broker waits for the answer (one message, at most 40 s).
    std::vector<std::string> subscribe = clientArgs(Subscriber, *mBroker);
    subscribe.insert(subscribe.end(), {"-i", "faults-subscriber", "-q", "2", "-t", answerTopic,
                                       "-C", "1", "-W", "40"});
    Process subscriber(subscribe);
    ASSERT_TRUE(eventually([&] {
        return mBroker->log().find("Received SUBSCRIBE from faults-subscriber") !=
               std::string::npos;
    }));
    ASSERT_LT(std::chrono::steady_clock::now() - cutAt, CutTime)
        << "the page ended before the broker was back: the test proves nothing";

    EXPECT_EQ(subscriber.wait(60s), 0) << "no answer after the reconnection\n" << mBroker->log();
    EXPECT_EQ(subscriber.out(), "{\"completed\":true}\n");
    // At least once: the client library may send an answer again that the service sends again
    // as well, so a second copy of the same answer is allowed, silence or more copies are not.
    const size_t answers = publishesOn(mBroker->log(), answerTopic).size();
    EXPECT_GE(answers, 1u) << mBroker->log();
    EXPECT_LE(answers, 2u) << mBroker->log();
    EXPECT_TRUE(mSocket.printer().waitFor(
        [](const vprinter::Tl60& p) { return vprinter::textLines(p.printed()).size() == 2; },
        Patience));
    EXPECT_EQ(vprinter::textLines(mSocket.printer().printed()),
              (std::vector<std::string>{"before", "after"}));
}

INSTANTIATE_TEST_SUITE_P(Pages, BrokerFault, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Asynchronous" : "Synchronous";
                         });

} // namespace
} // namespace faults
