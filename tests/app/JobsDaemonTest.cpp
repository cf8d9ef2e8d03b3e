// The built daemon's job queue across a power cut: jobs answered "queued" while the printer has
// no paper survive a SIGKILL of the daemon, and the next daemon prints each of them once, in
// the order they were sent, when paper is back.
#include "Mosquitto.h"
#include "MqttProbe.h"
#include "Process.h"
#include "vprinter/Mplus2.h"
#include "vprinter/Printed.h"
#include "vprinter/PtyPair.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

constexpr auto Patience = 30s;
constexpr int JobCount = 20;

std::string jobText(int index) {
    return "Kitchen ticket " + std::to_string(index);
}

// The last state each job reported, by id.
std::map<std::string, std::string> lastStates(const std::vector<MqttReceived>& messages) {
    std::map<std::string, std::string> states;
    for (const MqttReceived& message : messages) {
        const json answer = json::parse(message.payload, nullptr, false);
        if (answer.is_object() && answer.contains("id") && answer.contains("state"))
            states[answer["id"].get<std::string>()] = answer["state"].get<std::string>();
    }
    return states;
}

bool allIn(const std::map<std::string, std::string>& states, const std::string& state) {
    if (states.size() != JobCount)
        return false;
    return std::all_of(states.begin(), states.end(),
                       [&](const auto& entry) { return entry.second == state; });
}

bool seesPaperOut(const std::vector<MqttReceived>& messages) {
    for (const MqttReceived& message : messages) {
        const json status = json::parse(message.payload, nullptr, false);
        if (status.is_object() && status["service"] == true &&
            status["printer"]["outOfPaper"] == true)
            return true;
    }
    return false;
}

class Daemon {
public:
    Daemon(const std::string& link, const std::string& config)
        : mProcess({VOLTRIN_BINARY, "-e", "-p", "0", "-m", "mplus2", "-d", link, "-f", config}) {}
    Process& process() { return mProcess; }

private:
    Process mProcess;
};

} // namespace

TEST(JobsDaemon, QueuedJobsSurviveAKilledDaemonAndPrintOnceEachInOrder) {
    if (!Mosquitto::available())
        GTEST_SKIP() << "mosquitto is not installed";
    Mosquitto broker;
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("voltrin-jobs-daemon-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string config = (dir / "voltrin.json").string();
    std::ofstream(config) << json{{"mqtt", {{"url", broker.address()}, {"base", "shop"}}},
                                  {"jobs", {{"path", (dir / "jobs.db").string()}}}}
                                 .dump();
    vprinter::PtyPair pty;
    const std::string link = pty.linkAt((dir / "printer").string());
    vprinter::Mplus2 printer(pty);
    printer.setPaperOut(true);

    MqttProbe status(broker.url(), "shop/status");
    MqttProbe answers(broker.url(), "shop/print/job/response/#");
    std::vector<std::string> expected; // the jobs' texts in the order they were queued
    {
        auto daemon = std::make_unique<Daemon>(link, config);
        ASSERT_TRUE(status.waitFor(seesPaperOut, Patience)) << daemon->process().err();
        // A job not answered yet is sent again, as a till does, under the same id (a known id
        // prints nothing more): the test does not rest on every first try arriving.
        bool queued = false;
        const auto end = std::chrono::steady_clock::now() + Patience;
        while (!queued && std::chrono::steady_clock::now() < end) {
            const auto states = lastStates(answers.messages());
            for (int i = 0; i < JobCount; ++i)
                if (states.count("ticket-" + std::to_string(i)) == 0)
                    answers.publish("shop/print/job/request/ticket-" + std::to_string(i),
                                    json::array({jobText(i)}).dump(), 1);
            queued =
                answers.waitFor([](const auto& m) { return allIn(lastStates(m), "queued"); }, 2s);
        }
        daemon->process().readOutput();
        ASSERT_TRUE(queued) << daemon->process().err();
        // The jobs print in the order they were accepted.
        for (const MqttReceived& message : answers.messages()) {
            const json answer = json::parse(message.payload, nullptr, false);
            if (answer.is_object() && answer.value("state", "") == "queued") {
                const std::string text =
                    "Kitchen ticket " + answer["id"].get<std::string>().substr(7);
                if (std::find(expected.begin(), expected.end(), text) == expected.end())
                    expected.push_back(text);
            }
        }
        // A power cut: no chance to close the database.
        kill(daemon->process().pid(), SIGKILL);
        EXPECT_EQ(daemon->process().wait(Patience), 128 + SIGKILL);
    }
    EXPECT_TRUE(vprinter::textLines(printer.printed()).empty());

    answers.clear();
    status.clear();
    Daemon daemon(link, config);
    ASSERT_TRUE(status.waitFor(seesPaperOut, Patience)) << daemon.process().err();
    printer.setPaperOut(false);
    ASSERT_TRUE(
        answers.waitFor([](const auto& m) { return allIn(lastStates(m), "printed"); }, Patience))
        << daemon.process().err();

    std::vector<std::string> printed;
    for (const std::string& line : vprinter::textLines(printer.printed()))
        if (line.rfind("Kitchen ticket ", 0) == 0)
            printed.push_back(line);
    EXPECT_EQ(printed, expected);

    kill(daemon.process().pid(), SIGTERM);
    EXPECT_EQ(daemon.process().wait(Patience), 0);
    std::filesystem::remove_all(dir);
}
