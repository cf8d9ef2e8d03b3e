// The built daemon's metrics endpoint, with a serial printer on a pseudo-terminal: the page is
// valid exposition text, its counters follow tickets, paper out and an unplug, a disabled
// endpoint opens no port, and a real Prometheus server scrapes it.
#include "HttpGet.h"
#include "LineClient.h"
#include "MetricsPage.h"
#include "Mosquitto.h"
#include "MqttProbe.h"
#include "Process.h"
#include "Prometheus.h"
#include "vprinter/Mplus2.h"
#include "vprinter/PtyPair.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

using namespace std::chrono_literals;

namespace {

// `promtool check metrics` on `page`: its exit status and what it printed.
std::pair<int, std::string> promtoolCheck(const std::string& page) {
    // mkstemp fills in the trailing XXXXXX of this writable array in place, so `name` then holds
    // the path of the file it created.
    char name[] = "/tmp/voltrin-metrics-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0)
        return {-1, "no temporary file"};
    // The descriptor is only needed to claim a unique name; the page is written through a separate
    // stream and handed to promtool by shell redirection.
    close(fd);
    std::ofstream(name) << page;
    // Standard error is merged so promtool's complaints end up in `output` and show in the failure
    // message.
    const std::string command = std::string("promtool check metrics < ") + name + " 2>&1";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[512];
    // If popen failed, `pipe` is null, the loop never runs and `output` stays empty.
    while (pipe && fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    // pclose yields a wait status, which is zero only when promtool exited with 0; -1 stands for a
    // failed popen.
    const int status = pipe ? pclose(pipe) : -1;
    std::remove(name);
    return {status, output};
}

// The TCP ports the process listens on (its sockets matched with the kernel's table).
std::set<uint16_t> listeningPorts(pid_t pid) {
    // Socket inodes are kept as text so they compare directly with the inode column of the
    // kernel's tables.
    std::set<std::string> inodes;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR* dir = opendir(fds.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            // readlink does not add a terminator; the zero-filled buffer, read at most size - 1
            // bytes, keeps one.
            char target[128] = {};
            const std::string path = fds + "/" + entry->d_name;
            // A socket's link reads like "socket:[12345]" (14 characters), and substr(8, 14 - 9)
            // leaves "12345". Entries such as "." and ".." fail readlink and are skipped.
            if (readlink(path.c_str(), target, sizeof target - 1) > 0 &&
                std::string(target).rfind("socket:[", 0) == 0)
                inodes.insert(std::string(target).substr(8, std::string(target).size() - 9));
        }
        closedir(dir);
    }
    std::set<uint16_t> ports;
    // Both tables are read because a listening socket may sit in either the IPv4 or the IPv6
    // table.
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line); // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            // The inode is the tenth whitespace-separated column, so every column before it is
            // read in order.
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
                timeout >> inode;
            // State 0A is the kernel's LISTEN state. The local address looks like "0100007F:1F90",
            // and the hex after the colon is the port (1F90 is 8080).
            if (state == "0A" && inodes.count(inode))
                ports.insert(static_cast<uint16_t>(
                    std::stoul(local.substr(local.find(':') + 1), nullptr, 16)));
        }
    }
    return ports;
}

// A daemon on a virtual Mplus2 behind a pseudo-terminal link, with the configuration given.
class MetricsDaemon : public ::testing::Test {
protected:
    // Each step depends on the one before: the link must exist before the printer and the daemon's
    // -d argument use it, and the ports are read from stderr only after the daemon says it is
    // ready.
    void start(const nlohmann::json& config) {
        const std::string id = std::to_string(getpid());
        // The pid in the link and configuration names keeps test processes running at once from
        // sharing files.
        mLink = mPty->linkAt("/tmp/voltrin-metrics-" + id);
        mPrinter = std::make_unique<vprinter::Mplus2>(*mPty);
        mConfig = "/tmp/voltrin-metrics-" + id + ".json";
        std::ofstream(mConfig) << config.dump();
        // Port 0 lets the system choose the TCP port, which the daemon then reports on stderr.
        mDaemon = std::make_unique<Process>(std::vector<std::string>{
            VOLTRIN_BINARY, "-e", "-vvv", "-p", "0", "-m", "mplus2", "-d", mLink, "-f", mConfig});
        // An ASSERT in a void helper returns only from start, not from the test, so tests check
        // mMetricsPort themselves.
        ASSERT_TRUE(mDaemon->waitForStderr("Main blocks here!", 30s)) << mDaemon->err();
        mTcpPort = portAfter(mDaemon->err(), "Listening on 127.0.0.1:");
        // When the endpoint is off, the disabled test expects this to be 0.
        mMetricsPort = portAfter(mDaemon->err(), "Serving metrics on 127.0.0.1:");
    }

    // A clean SIGTERM shutdown must exit with 0; the pseudo-terminal and printer go with the
    // fixture's members afterwards.
    void TearDown() override {
        if (mDaemon) {
            kill(mDaemon->pid(), SIGTERM);
            EXPECT_EQ(mDaemon->wait(30s), 0);
        }
        if (!mConfig.empty())
            std::remove(mConfig.c_str());
    }

    // A non-200 reply is recorded as a failure, but its body is still returned so the caller's
    // checks go on.
    std::string page() {
        const HttpReply reply = httpGet(mMetricsPort, "/metrics");
        EXPECT_EQ(reply.status, 200);
        return reply.body;
    }

    // Reads the page until `series` has the value `expected`; the value last seen.
    std::optional<double> waitForSample(const std::string& series, double expected,
                                        std::chrono::milliseconds timeout = 20s) {
        // Exact comparison works here because the counters compared are whole numbers.
        return waitUntil(
            series, [expected](double v) { return v == expected; }, timeout);
    }

    // The page is polled every 50 ms. The result is the last value seen, or nullopt if the series
    // never appeared, so a failed EXPECT_EQ shows what was actually there.
    std::optional<double> waitUntil(const std::string& series,
                                    const std::function<bool(double)>& wanted,
                                    std::chrono::milliseconds timeout = 20s) {
        std::optional<double> value;
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            value = sampleOf(page(), series);
            if (value && wanted(*value))
                return value;
            std::this_thread::sleep_for(50ms);
        }
        return value;
    }

    // Created with the fixture so start can link it; the unplug test destroys it and makes a new
    // one.
    std::unique_ptr<vprinter::PtyPair> mPty = std::make_unique<vprinter::PtyPair>();
    std::unique_ptr<vprinter::Mplus2> mPrinter;
    std::string mLink;
    std::string mConfig;
    std::unique_ptr<Process> mDaemon;
    uint16_t mTcpPort = 0;
    uint16_t mMetricsPort = 0;
};

// The metrics port is 0 so the system picks a free one, which start reads from the "Serving
// metrics" line.
const nlohmann::json Enabled = {{"mqtt", {{"url", "127.0.0.1:1"}}},
                                {"metrics", {{"enabled", true}, {"port", 0}}}};

} // namespace

TEST_F(MetricsDaemon, CountersFollowTicketsPaperOutAndAnUnplug) {
    start(Enabled);
    ASSERT_NE(mMetricsPort, 0) << mDaemon->err();
    EXPECT_EQ(waitForSample("voltrin_printer_connected", 1), 1);
    const std::string first = page();
    const auto [status, output] = promtoolCheck(first);
    EXPECT_EQ(status, 0) << output << first;
    EXPECT_NE(first.find("voltrin_build_info{version=\""), std::string::npos) << first;
    EXPECT_NE(first.find("model=\"PLUSII-USB, mPLUS2/PLUS2\""), std::string::npos) << first;
    EXPECT_EQ(sampleOf(first, "voltrin_tickets_total"), 0);

    LineClient client(mTcpPort);
    // The greeting is the model, a status text and "OK".
    client.lines(3); // the greeting
    // Five requests with two cuts: two tickets and three printed lines, since the cuts count as
    // requests but not as lines.
    for (const char* line : {"First line\n", "Second line\n", "@cut\n", "Next\n", "@cut\n"}) {
        client.send(line);
        EXPECT_EQ(client.line(), "OK") << line;
    }
    const std::string printed = page();
    EXPECT_EQ(sampleOf(printed, "voltrin_tickets_total"), 2);
    EXPECT_EQ(sampleOf(printed, "voltrin_lines_total"), 3);
    EXPECT_GT(sampleOf(printed, "voltrin_bytes_sent_total").value_or(0), 10);
    EXPECT_EQ(sampleOf(printed, "voltrin_request_duration_seconds_count{interface=\"tcp\"}"), 5);
    EXPECT_EQ(sampleOf(printed, "voltrin_errors_total{kind=\"refused\"}"), 0);

    // Out of paper: the flag rises, a line is rejected (and its request refused), and the time
    // out of paper counts once the paper is back.
    mPrinter->setPaperOut(true);
    EXPECT_EQ(waitForSample("voltrin_printer_status{flag=\"outOfPaper\"}", 1), 1);
    client.send("No paper\n");
    // A line refused for paper out is answered with an "ERROR: -1 " prefix instead of "OK".
    EXPECT_EQ(client.line().rfind("ERROR: -1 ", 0), 0u);
    const std::string out = page();
    EXPECT_GE(sampleOf(out, "voltrin_errors_total{kind=\"rejected\"}").value_or(0), 1);
    EXPECT_EQ(sampleOf(out, "voltrin_errors_total{kind=\"refused\"}"), 1);
    // Time out of paper grows while paper is out, so the test waits until it is positive rather
    // than expecting a value.
    EXPECT_GT(waitUntil("voltrin_paper_out_seconds_total", [](double v) { return v > 0; }), 0);
    mPrinter->setPaperOut(false);
    EXPECT_EQ(waitForSample("voltrin_printer_status{flag=\"outOfPaper\"}", 0), 0);
    const double paperOut = sampleOf(page(), "voltrin_paper_out_seconds_total").value_or(-1);
    EXPECT_GT(paperOut, 0);
    // Checking again 100 ms later shows the counter stopped once paper was back.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(sampleOf(page(), "voltrin_paper_out_seconds_total"), paperOut); // stopped

    // Unplugged, then a printer at the link again.
    mPrinter.reset();
    // The printer refers to *mPty, so it goes first; dropping the pair removes the daemon's end of
    // the link.
    mPty.reset();
    EXPECT_EQ(waitForSample("voltrin_printer_connected", 0), 0);
    EXPECT_EQ(waitForSample("voltrin_errors_total{kind=\"lost\"}", 1), 1);
    mPty = std::make_unique<vprinter::PtyPair>();
    // A new pair at the same path stands for a printer plugged back in, which moves the reconnect
    // counter from 0 to 1.
    mPty->linkAt(mLink);
    mPrinter = std::make_unique<vprinter::Mplus2>(*mPty);
    EXPECT_EQ(waitForSample("voltrin_printer_connected", 1), 1);
    EXPECT_EQ(waitForSample("voltrin_printer_reconnects_total", 1), 1);
    const std::string last = page();
    const auto [lastStatus, lastOutput] = promtoolCheck(last);
    EXPECT_EQ(lastStatus, 0) << lastOutput << last;
}

// Only GET /metrics is served.
TEST_F(MetricsDaemon, AnswersOtherPathsWithNotFound) {
    start(Enabled);
    ASSERT_NE(mMetricsPort, 0) << mDaemon->err();
    // Both the root and a path that only starts with /metrics must get 404.
    EXPECT_EQ(httpGet(mMetricsPort, "/").status, 404);
    EXPECT_EQ(httpGet(mMetricsPort, "/metrics/more").status, 404);
}

// Disabled by default: the daemon listens on its TCP port only; enabled through the
// configuration topic, it serves at once.
TEST_F(MetricsDaemon, DisabledOpensNoPortUntilTheConfigurationEnablesIt) {
    if (!Mosquitto::available())
        GTEST_SKIP() << "mosquitto is not installed";
    Mosquitto broker;
    MqttProbe probe(broker.url(), "zelvo/voltrin/#");
    // The configuration has no metrics section, so the default (disabled) applies.
    start({{"mqtt", {{"url", broker.address()}}}});
    EXPECT_EQ(mMetricsPort, 0);
    // The metrics port is absent: the only listening socket is the TCP port.
    EXPECT_EQ(listeningPorts(mDaemon->pid()), std::set<uint16_t>{mTcpPort});

    // The daemon's configuration topic appearing shows it is on the broker before the set message
    // goes out.
    ASSERT_TRUE(probe.waitForTopic("zelvo/voltrin/config", 20s));
    probe.publish("zelvo/voltrin/config/set",
                  nlohmann::json{{"metrics", {{"enabled", true}, {"port", 0}}}}.dump(), 1);
    ASSERT_TRUE(mDaemon->waitForStderr("Serving metrics on 127.0.0.1:", 20s)) << mDaemon->err();
    mMetricsPort = portAfter(mDaemon->err(), "Serving metrics on 127.0.0.1:");
    // The metrics port now listens beside the TCP port, with no restart of the daemon.
    EXPECT_EQ(listeningPorts(mDaemon->pid()), (std::set<uint16_t>{mTcpPort, mMetricsPort}));
    EXPECT_EQ(httpGet(mMetricsPort, "/metrics").status, 200);
}

TEST_F(MetricsDaemon, PrometheusScrapesTheTicketCount) {
    start(Enabled);
    ASSERT_NE(mMetricsPort, 0) << mDaemon->err();
    Prometheus prometheus(mMetricsPort);
    LineClient client(mTcpPort);
    client.lines(3);
    for (const char* line :
         {"Ticket one\n", "@cut\n", "Ticket two\n", "@cut\n", "Three\n", "@cut\n"}) {
        client.send(line);
        EXPECT_EQ(client.line(), "OK") << line;
    }
    // Three cuts give three tickets, as seen by a Prometheus scrape rather than by reading the
    // page directly.
    EXPECT_EQ(prometheus.waitFor("voltrin_tickets_total", 3, 30s), 3);
    EXPECT_EQ(prometheus.waitFor("voltrin_printer_connected", 1, 30s), 1);
}

// The retained stats document follows the counters, and a quiet daemon publishes it no more.
TEST_F(MetricsDaemon, PublishesTheStatsDocumentOnlyWhenACounterMoved) {
    if (!Mosquitto::available())
        GTEST_SKIP() << "mosquitto is not installed";
    Mosquitto broker;
    MqttProbe probe(broker.url(), "zelvo/voltrin/stats");
    // A statsPeriod of 1 makes the three-second wait below cover three periods.
    start({{"mqtt", {{"url", broker.address()}, {"statsPeriod", 1}}}});
    LineClient client(mTcpPort);
    client.lines(3);
    for (const char* line : {"Counted\n", "@cut\n"}) {
        client.send(line);
        EXPECT_EQ(client.line(), "OK") << line;
    }
    // Only the newest message counts, since earlier ones may carry older counts.
    const auto counted = [](const std::vector<MqttReceived>& messages) {
        return !messages.empty() && nlohmann::json::parse(messages.back().payload)["tickets"] == 1;
    };
    ASSERT_TRUE(probe.waitFor(counted, 20s));
    const nlohmann::json stats = nlohmann::json::parse(probe.messages().back().payload);
    EXPECT_EQ(stats["lines"], 1);
    // Two requests came over TCP: the text line and the cut.
    EXPECT_EQ(stats["requests"]["tcp"], 2);
    EXPECT_EQ(stats["connected"], true);

    // Retained: a new subscriber gets it at once.
    MqttProbe late(broker.url(), "zelvo/voltrin/stats");
    const auto retained = late.waitForTopic("zelvo/voltrin/stats", 20s);
    ASSERT_TRUE(retained);
    EXPECT_TRUE(retained->retained);
    EXPECT_EQ(nlohmann::json::parse(retained->payload)["tickets"], 1);

    // Nothing moves for three periods: nothing is published.
    probe.clear();
    std::this_thread::sleep_for(3s);
    // The streamed front() is evaluated only when the check fails, that is, when there is a
    // message to show.
    EXPECT_TRUE(probe.messages().empty()) << probe.messages().front().payload;

    // The next ticket is published within a period or so.
    client.send("@cut\n");
    EXPECT_EQ(client.line(), "OK");
    EXPECT_TRUE(probe.waitFor(
        [](const std::vector<MqttReceived>& messages) {
            return !messages.empty() &&
                   nlohmann::json::parse(messages.back().payload)["tickets"] == 2;
        },
        20s));
}
