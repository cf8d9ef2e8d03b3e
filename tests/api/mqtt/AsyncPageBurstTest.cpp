// Asynchronous pages under a burst, over a real broker and the virtual TL60: however many pages
// arrive at once, the service works them off with a fixed number of threads, prints each page
// whole and in the order the pages arrived, and every answer reaches the sender.
#include "Rig.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

size_t threadCount() {
    size_t count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks))
            if (entry->d_name[0] != '.')
                ++count;
        closedir(tasks);
    }
    return count;
}

class MqttAsyncPages : public faults::PrinterFault {
protected:
    void SetUp() override {
        if (!Mosquitto::available())
            GTEST_SKIP() << "mosquitto is not installed";
        mBroker = std::make_unique<Mosquitto>();
        mDaemon.withMqtt(*mBroker, true);
        mProbe = std::make_unique<MqttProbe>(mBroker->url(), "zelvo/voltrin/#");
        faults::PrinterFault::SetUp();
        ASSERT_TRUE(mProbe->waitForTopic("zelvo/voltrin/status", faults::Patience));
        // The page topic is the service's last subscription: once the broker has it, every
        // request reaches the service.
        ASSERT_TRUE(faults::eventually([&] {
            return mBroker->log().find("zelvo/voltrin/print/page/request/# (QoS") !=
                   std::string::npos;
        })) << mBroker->log();
        mProbe.reset();
    }
    void TearDown() override {
        mProbe.reset();
        mDaemon.stopMqtt();
    }

    std::unique_ptr<Mosquitto> mBroker;
    std::unique_ptr<MqttProbe> mProbe;
};

TEST_F(MqttAsyncPages, ABurstPrintsEveryPageWholeInArrivalOrderWithBoundedThreads) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    constexpr int Count = 300; // every step is several times slower under a sanitizer
#else
    constexpr int Count = 1000;
#endif
    MqttProbe answers(mBroker->url(), "zelvo/voltrin/print/page/+/#");
    MqttProbe till(mBroker->url(), "till/nothing");

    const size_t before = threadCount();
    std::atomic<bool> sampling{true};
    std::atomic<size_t> most{before};
    std::thread sampler([&] {
        while (sampling) {
            most = std::max(most.load(), threadCount());
            std::this_thread::sleep_for(5ms);
        }
    });

    // Every other page turns bold on and back to normal: a page's style must stay inside it.
    std::vector<std::string> expected;
    for (int i = 0; i < Count; ++i) {
        const std::string name = "page " + std::to_string(i);
        json lines = json::array();
        if (i % 2 == 0)
            lines.push_back("@bold");
        lines.push_back(name + " first");
        lines.push_back(name + " second");
        if (i % 2 == 0)
            lines.push_back("@normal");
        expected.push_back(name + " first");
        expected.push_back(name + " second");
        till.publish("zelvo/voltrin/print/page/request/burst/" + std::to_string(i), lines.dump(),
                     1);
    }

    const auto finished = [](const std::vector<MqttReceived>& messages) {
        return std::count_if(messages.begin(), messages.end(), [](const MqttReceived& m) {
            return m.topic.find("/print/page/finished/") != std::string::npos;
        });
    };
    const bool all =
        answers.waitFor([&](const auto& messages) { return finished(messages) == Count; }, 120s);
    sampling = false;
    sampler.join();
    ASSERT_TRUE(all) << finished(answers.messages()) << " of " << Count << " pages finished";

    // Each page answered at once and again when printed, both times as completed.
    std::map<std::string, std::vector<json>> byPage;
    for (const MqttReceived& m : answers.messages()) {
        if (m.topic.find("/request/") != std::string::npos)
            continue; // the till's own requests
        const std::string kind = m.topic.find("/finished/") != std::string::npos ? "f" : "r";
        byPage[m.topic.substr(m.topic.find("/burst/"))].push_back(
            json{{"kind", kind}, {"answer", json::parse(m.payload)}});
    }
    ASSERT_EQ(byPage.size(), static_cast<size_t>(Count));
    for (const auto& [page, seen] : byPage)
        EXPECT_EQ(seen, (std::vector<json>{{{"kind", "r"}, {"answer", {{"completed", true}}}},
                                           {{"kind", "f"}, {"answer", {{"completed", true}}}}}))
            << page;

    EXPECT_TRUE(faults::eventually([&] { return textLines().size() >= expected.size(); }, 60s));
    EXPECT_EQ(textLines(), expected);
    for (const vprinter::Printed& line :
         vprinter::ofKind(printer().printed(), vprinter::Printed::Kind::Text)) {
        const int page = std::stoi(line.text().substr(5));
        EXPECT_EQ(line.style.bold, page % 2 == 0) << line.text();
    }
    // The pages wait in a queue, not in threads of their own.
    EXPECT_LT(most.load(), before + 8) << "threads before the burst: " << before;
}

} // namespace
