// The built daemon with a serial printer named on the command line ("-m mplus2", "-m kpm54") on
// a pseudo-terminal, its virtual printer at the line's speed on the other end: it prints what
// TCP and MQTT clients send, reports paper out and refuses to print meanwhile.
#include "LineClient.h"
#include "Mosquitto.h"
#include "MqttProbe.h"
#include "Process.h"
#include "vprinter/Kpm54.h"
#include "vprinter/Mplus2.h"
#include "vprinter/Printed.h"
#include "vprinter/PtyPair.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

using namespace std::chrono_literals;

namespace {

struct SerialModel {
    const char* name;  // "-m" value
    const char* model; // what the printer reports as its model
};

std::unique_ptr<vprinter::VirtualPrinter> startPrinter(const std::string& name,
                                                       vprinter::PtyPair& pty) {
    if (name == "mplus2")
        return std::make_unique<vprinter::Mplus2>(pty);
    return std::make_unique<vprinter::Kpm54>(pty);
}

bool printedLine(const vprinter::VirtualPrinter& printer, const std::string& text) {
    const auto lines = vprinter::textLines(printer.printed());
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

class SerialDaemon : public ::testing::TestWithParam<SerialModel> {};

} // namespace

TEST_P(SerialDaemon, PrintsOverTcpAndMqttAndRefusesWhileOutOfPaper) {
    if (!Mosquitto::available())
        GTEST_SKIP() << "mosquitto is not installed";
    const SerialModel& model = GetParam();
    Mosquitto broker;
    vprinter::PtyPair pty;
    const std::string link = pty.linkAt("/tmp/voltrin-serial-" + std::to_string(getpid()));
    auto printer = startPrinter(model.name, pty);

    const std::string config = "/tmp/voltrin-serial-" + std::to_string(getpid()) + ".json";
    std::ofstream(config) << nlohmann::json{{"mqtt", {{"url", broker.address()}}}}.dump();
    MqttProbe probe(broker.url(), "zelvo/voltrin/#");
    Process daemon(
        {VOLTRIN_BINARY, "-e", "-vvv", "-p", "0", "-m", model.name, "-d", link, "-f", config});
    ASSERT_TRUE(daemon.waitForStderr("Main blocks here!", 30s)) << daemon.err();
    const std::string err = daemon.err();
    const std::string listening = "Listening on 127.0.0.1:";
    const size_t at = err.find(listening);
    ASSERT_NE(at, std::string::npos) << err;
    LineClient client(static_cast<uint16_t>(std::stoi(err.substr(at + listening.size()))));
    EXPECT_EQ(client.line(), model.model);
    client.line(); // the status
    EXPECT_EQ(client.line(), "OK");

    client.send("Printed over TCP\n");
    EXPECT_EQ(client.line(), "OK");
    EXPECT_TRUE(
        printer->waitFor([](const auto& p) { return printedLine(p, "Printed over TCP"); }, 10s));

    ASSERT_TRUE(probe.waitForTopic("zelvo/voltrin/status", 20s)); // the service is connected
    probe.publish("zelvo/voltrin/print/line", "Printed over MQTT", 1);
    EXPECT_TRUE(
        printer->waitFor([](const auto& p) { return printedLine(p, "Printed over MQTT"); }, 10s));

    // Out of paper: once the status monitor has seen it, lines are refused and nothing prints.
    printer->setPaperOut(true);
    std::string answer;
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
        client.send("Refused\n");
        answer = client.line();
        if (answer != "OK")
            break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(answer.rfind("ERROR: -1 ", 0), 0u) << answer;
    printer->clear();
    client.send("Refused again\n");
    EXPECT_EQ(client.line().rfind("ERROR: -1 ", 0), 0u);
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(printedLine(*printer, "Refused again"));

    // Paper back: printing resumes.
    printer->setPaperOut(false);
    const auto back = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < back) {
        client.send("Paper is back\n");
        if (client.line() == "OK")
            break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(
        printer->waitFor([](const auto& p) { return printedLine(p, "Paper is back"); }, 10s));

    client.socket().close();
    kill(daemon.pid(), SIGTERM);
    EXPECT_EQ(daemon.wait(30s), 0) << daemon.err();
    std::remove(config.c_str());
}

// A printer that does not answer at start (switched off behind its adapter) does not hold the
// daemon: it serves at once, refuses to print, and prints once the printer answers. A printer
// whose adapter is unplugged is lost and found again when a new one appears at the link.
TEST_P(SerialDaemon, AMutePrinterAtStartAndAnUnpluggedOneAreFoundAgain) {
    const SerialModel& model = GetParam();
    auto pty = std::make_unique<vprinter::PtyPair>();
    const std::string link = pty->linkAt("/tmp/voltrin-serial-" + std::to_string(getpid()));
    auto printer = startPrinter(model.name, *pty);
    printer->setMute(true);

    const std::string config = "/tmp/voltrin-serial-" + std::to_string(getpid()) + ".json";
    // No broker there: this test is about the printer only.
    std::ofstream(config) << R"({"mqtt": {"url": "127.0.0.1:1"}})";
    const auto start = std::chrono::steady_clock::now();
    Process daemon(
        {VOLTRIN_BINARY, "-e", "-vvv", "-p", "0", "-m", model.name, "-d", link, "-f", config});
    ASSERT_TRUE(daemon.waitForStderr("Main blocks here!", 30s)) << daemon.err();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
    const std::string err = daemon.err();
    const std::string listening = "Listening on 127.0.0.1:";
    const size_t at = err.find(listening);
    ASSERT_NE(at, std::string::npos) << err;
    LineClient client(static_cast<uint16_t>(std::stoi(err.substr(at + listening.size()))));
    client.lines(3); // the greeting

    // Prints once the printer answers (the silent one is dropped and detected again).
    printer->setMute(false);
    auto printsEventually = [&](const std::string& text) {
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < end) {
            client.send(text + "\n");
            if (client.line() == "OK")
                return printer->waitFor([&](const auto& p) { return printedLine(p, text); }, 10s);
            std::this_thread::sleep_for(200ms);
        }
        return false;
    };
    EXPECT_TRUE(printsEventually("After the silence"));

    // Unplugged: the link then points at a new adapter's port.
    printer.reset();
    pty.reset();
    pty = std::make_unique<vprinter::PtyPair>();
    pty->linkAt(link);
    printer = startPrinter(model.name, *pty);
    EXPECT_TRUE(printsEventually("After the unplug"));

    client.socket().close();
    kill(daemon.pid(), SIGTERM);
    EXPECT_EQ(daemon.wait(30s), 0) << daemon.err();
    std::remove(config.c_str());
}

INSTANTIATE_TEST_SUITE_P(Models, SerialDaemon,
                         ::testing::Values(SerialModel{"mplus2", "PLUSII-USB, mPLUS2/PLUS2"},
                                           SerialModel{"kpm54", "KPM54"}),
                         [](const auto& info) { return std::string(info.param.name); });
