// The built daemon on a real broker: the status a subscriber finds once the daemon is gone,
// whether it was killed or stopped together with many others.
#include "Mosquitto.h"
#include "MqttProbe.h"
#include "Process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto Patience = 20s;

// One daemon without a printer, connected to `broker` below `base`, with a configuration file
// of its own.
class Daemon {
public:
    Daemon(const Mosquitto& broker, const std::string& base, int index)
        : mConfig("/tmp/voltrin-daemon-mqtt-" + std::to_string(getpid()) + "-" +
                  std::to_string(index) + ".json") {
        std::ofstream(mConfig) << json{{"mqtt", {{"url", broker.address()}, {"base", base}}}};
        mProcess = std::make_unique<Process>(std::vector<std::string>{
            VOLTRIN_BINARY, "-p", "0", "-f", mConfig, "/nonexistent/printer"});
    }
    ~Daemon() {
        mProcess.reset();
        std::remove(mConfig.c_str());
    }

    Process& process() { return *mProcess; }

private:
    std::string mConfig;
    std::unique_ptr<Process> mProcess;
};

// The "service" flag of the last status seen on each status topic.
std::map<std::string, bool> services(const std::vector<MqttReceived>& messages) {
    std::map<std::string, bool> last;
    for (const auto& m : messages)
        last[m.topic] = json::parse(m.payload)["service"].get<bool>();
    return last;
}

bool all(const std::map<std::string, bool>& flags, size_t count, bool value) {
    if (flags.size() != count)
        return false;
    for (const auto& [topic, flag] : flags)
        if (flag != value)
            return false;
    return true;
}

TEST(DaemonOnBroker, AKilledDaemonLeavesServiceFalse) {
    if (!Mosquitto::available())
        GTEST_SKIP() << "mosquitto is not installed";
    Mosquitto broker;
    MqttProbe watch(broker.url(), "killed/status");
    Daemon daemon(broker, "killed", 0);
    ASSERT_TRUE(watch.waitFor([](const auto& m) { return all(services(m), 1, true); }, Patience))
        << broker.log();

    kill(daemon.process().pid(), SIGKILL);
    EXPECT_EQ(daemon.process().wait(Patience), 128 + SIGKILL);
    // The broker publishes the last will as soon as it sees the connection closed.
    ASSERT_TRUE(watch.waitFor([](const auto& m) { return all(services(m), 1, false); }, Patience))
        << broker.log();
    MqttProbe fresh(broker.url(), "killed/status");
    const auto retained = fresh.waitForTopic("killed/status", Patience);
    ASSERT_TRUE(retained);
    EXPECT_TRUE(retained->retained);
    EXPECT_EQ(json::parse(retained->payload)["service"], false);
}

// Stopped at once, each daemon waits for the broker to confirm its final status before it
// disconnects (a clean disconnect sets off no last will).
TEST(DaemonOnBroker, DaemonsStoppedTogetherAllLeaveServiceFalse) {
    if (!Mosquitto::available())
        GTEST_SKIP() << "mosquitto is not installed";
    constexpr size_t Count = 8;
    Mosquitto broker;
    MqttProbe watch(broker.url(), "together/+/status");
    std::vector<std::unique_ptr<Daemon>> daemons;
    for (size_t i = 0; i < Count; ++i)
        daemons.push_back(
            std::make_unique<Daemon>(broker, "together/" + std::to_string(i), static_cast<int>(i)));
    ASSERT_TRUE(
        watch.waitFor([](const auto& m) { return all(services(m), Count, true); }, Patience))
        << broker.log();

    for (const auto& daemon : daemons)
        kill(daemon->process().pid(), SIGTERM);
    for (const auto& daemon : daemons)
        EXPECT_EQ(daemon->process().wait(Patience), 0) << daemon->process().err();
    MqttProbe fresh(broker.url(), "together/+/status");
    ASSERT_TRUE(fresh.waitFor([](const auto& m) { return m.size() >= Count; }, Patience));
    EXPECT_TRUE(all(services(fresh.messages()), Count, false)) << broker.log();
}

} // namespace
