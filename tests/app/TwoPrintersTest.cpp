// Two daemons on one machine, each started as an instance of the template unit starts it: only
// its configuration file, which names its printer, its TCP port and its base topic, and a state
// directory of its own. Each prints on its own printer and keeps its own jobs.
#include "LineClient.h"
#include "Loopback.h"
#include "Process.h"
#include "vprinter/Mplus2.h"
#include "vprinter/Printed.h"
#include "vprinter/PtyPair.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

bool printedLine(const vprinter::VirtualPrinter& printer, const std::string& text) {
    const auto lines = vprinter::textLines(printer.printed());
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

// One instance: its printer behind a link, its file, its state directory and its daemon.
struct Instance {
    Instance(const fs::path& dir, const std::string& name)
        : config(dir / (name + ".json")), state(dir / name), port(freeLoopbackPort()) {
        link = pty.linkAt((dir / ("printer-" + name)).string());
        printer = std::make_unique<vprinter::Mplus2>(pty);
        fs::create_directories(state);
        std::ofstream(config)
            << nlohmann::json{{"device", link},
                              {"tcp", {{"port", port}}},
                              {"mqtt", {{"url", "127.0.0.1:1"}, {"base", "shop/" + name}}}}
                   .dump();
        daemon = std::make_unique<Process>(
            std::vector<std::string>{VOLTRIN_BINARY, "-e", "-vvv", "-m", "mplus2", "-f",
                                     config.string()},
            std::vector<std::string>{"STATE_DIRECTORY=" + state.string()});
    }
    ~Instance() {
        kill(daemon->pid(), SIGTERM);
        EXPECT_EQ(daemon->wait(30s), 0) << daemon->err();
    }

    vprinter::PtyPair pty;
    std::string link;
    std::unique_ptr<vprinter::Mplus2> printer;
    fs::path config;
    fs::path state;
    uint16_t port;
    std::unique_ptr<Process> daemon;
};

} // namespace

TEST(TwoPrinters, InstancesPrintOnTheirOwnPrintersAndKeepTheirOwnJobs) {
    char pattern[] = "/tmp/voltrin-instances-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    {
        Instance receipt(dir, "receipt");
        Instance kitchen(dir, "kitchen");
        for (Instance* instance : {&receipt, &kitchen})
            ASSERT_TRUE(instance->daemon->waitForStderr("Main blocks here!", 30s))
                << instance->daemon->err();
        EXPECT_NE(receipt.daemon->err().find("Device " + receipt.link), std::string::npos)
            << receipt.daemon->err();

        LineClient toReceipt(receipt.port);
        LineClient toKitchen(kitchen.port);
        EXPECT_EQ(toReceipt.line(), "PLUSII-USB, mPLUS2/PLUS2");
        EXPECT_EQ(toKitchen.line(), "PLUSII-USB, mPLUS2/PLUS2");
        toReceipt.lines(2);
        toKitchen.lines(2);
        toReceipt.send("Receipt 17\n");
        toKitchen.send("Kitchen: two soups\n");
        EXPECT_EQ(toReceipt.line(), "OK");
        EXPECT_EQ(toKitchen.line(), "OK");
        EXPECT_TRUE(receipt.printer->waitFor(
            [](const auto& p) { return printedLine(p, "Receipt 17"); }, 10s));
        EXPECT_TRUE(kitchen.printer->waitFor(
            [](const auto& p) { return printedLine(p, "Kitchen: two soups"); }, 10s));
        EXPECT_FALSE(printedLine(*receipt.printer, "Kitchen: two soups"));
        EXPECT_FALSE(printedLine(*kitchen.printer, "Receipt 17"));

        for (Instance* instance : {&receipt, &kitchen}) {
            EXPECT_TRUE(fs::exists(instance->state / "jobs.db")) << instance->state;
            // The daemon rewrites its file at start: the device stays named there.
            std::ifstream in(instance->config);
            EXPECT_EQ(nlohmann::json::parse(in)["device"], instance->link);
        }
    }
    fs::remove_all(dir);
}
