// The daemon as a system service sees it: the configuration file keeps its protection across a
// start, the broker password never reaches the log, and without a syslog socket the log never
// touches the system console.
#include "Mosquitto.h"
#include "MqttProbe.h"
#include "Process.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class SystemService : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/voltrin-service-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        mDir = name;
        mConfig = (mDir / "voltrin.json").string();
    }
    void TearDown() override { fs::remove_all(mDir); }

    void writeConfig(const std::string& text, mode_t mode) {
        std::ofstream(mConfig) << text;
        ASSERT_EQ(chmod(mConfig.c_str(), mode), 0);
    }
    mode_t modeOf() const {
        struct stat st {};
        EXPECT_EQ(stat(mConfig.c_str(), &st), 0);
        return st.st_mode & 07777;
    }
    std::string readConfig() const {
        std::ifstream in(mConfig);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The daemon with debug logging mirrored on standard error, no printer, any free port.
    std::vector<std::string> daemon() const {
        return {VOLTRIN_BINARY, "-e",    "--verbose",           "3", "-p", "0",
                "-f",           mConfig, "/nonexistent/printer"};
    }

    fs::path mDir;
    std::string mConfig;
};

// The pid of the only child of `parent` (a program started under strace).
pid_t childOf(pid_t parent) {
    std::ifstream in("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) +
                     "/children");
    pid_t child = 0;
    in >> child;
    return child;
}

} // namespace

TEST_F(SystemService, ConfigurationKeepsItsModeAndANewOneIsPrivate) {
    writeConfig(R"({"statusPeriod": 600})", 0600);
    {
        Process p(daemon());
        ASSERT_TRUE(p.waitForStderr("Main blocks here!", 20s)) << p.err();
        kill(p.pid(), SIGTERM);
        EXPECT_EQ(p.wait(20s), 0);
    }
    EXPECT_EQ(modeOf(), 0600u);
    EXPECT_NE(readConfig().find("\"mqtt\""), std::string::npos) << "the file was not rewritten";

    fs::remove(mConfig);
    const mode_t oldUmask = umask(022); // the child inherits the usual umask
    Process p(daemon());
    umask(oldUmask);
    ASSERT_TRUE(p.waitForStderr("Main blocks here!", 20s)) << p.err();
    kill(p.pid(), SIGTERM);
    EXPECT_EQ(p.wait(20s), 0);
    EXPECT_EQ(modeOf() & 077, 0u) << std::oct << modeOf();
}

// Every line that could carry it: the settings tables of the start, the published "config"
// document, the received "config/set" with a new password, and the reconnection it causes.
TEST_F(SystemService, ThePasswordLeavesNoTraceInTheLog) {
    if (!Mosquitto::available())
        GTEST_SKIP() << "mosquitto is not installed";
    Mosquitto broker(true);
    const std::string oldPassword = "Zq-7secret-91";
    const std::string newPassword = "Nw-2other-38";
    writeConfig(R"({"mqtt": {"url": ")" + broker.address() + R"(", "password": ")" + oldPassword +
                    R"(", "base": "svc/test"}})",
                0600);
    Process p(daemon());
    ASSERT_TRUE(p.waitForStderr("Publishing retained message", 20s)) << p.err();
    MqttProbe probe(broker.url(), "svc/test/config", "", "");
    probe.publish("svc/test/config/set", R"({"mqtt": {"password": ")" + newPassword + R"("}})", 1);
    ASSERT_TRUE(probe.waitFor(
        [&](const std::vector<MqttReceived>& received) {
            return received.size() >= 2; // the retained document, then the changed one
        },
        20s));
    ASSERT_TRUE(p.waitForStderr("message received", 20s)) << p.err();
    kill(p.pid(), SIGTERM);
    EXPECT_EQ(p.wait(20s), 0);

    EXPECT_NE(readConfig().find(newPassword), std::string::npos) << "the change was not applied";
    EXPECT_NE(p.err().find("mqtt/password"), std::string::npos) << "no settings table was logged";
    EXPECT_EQ(p.err().find(oldPassword), std::string::npos) << p.err();
    EXPECT_EQ(p.err().find(newPassword), std::string::npos) << p.err();
}

// glibc's syslog writes a line it cannot send to /dev/console when asked to (LOG_CONS): an
// open, a write to a terminal and a close for every line. strace makes every connect fail (no
// syslog socket) and records every open.
TEST_F(SystemService, WithoutASyslogSocketTheConsoleIsNeverOpened) {
    const std::string strace = "/usr/bin/strace";
    if (access(strace.c_str(), X_OK) != 0 ||
        std::system((strace + " -f -o /dev/null true >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "strace is missing or cannot trace here";
    const std::string trace = (mDir / "trace").string();
    std::vector<std::string> argv = {strace,
                                     "-f",
                                     "-qq",
                                     "-o",
                                     trace,
                                     "-e",
                                     "trace=open,openat,connect",
                                     "-e",
                                     "inject=connect:error=ENOENT"};
    // LeakSanitizer stops the process with ptrace at exit, which a traced process cannot do.
    const char* asan = std::getenv("ASAN_OPTIONS");
    argv.push_back("-E");
    argv.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0");
    for (const std::string& arg : daemon())
        argv.push_back(arg);
    Process p(argv);
    ASSERT_TRUE(p.waitForStderr("Main blocks here!", 60s)) << p.err();
    const pid_t daemonPid = childOf(p.pid());
    ASSERT_GT(daemonPid, 0);
    kill(daemonPid, SIGTERM);
    EXPECT_EQ(p.wait(60s), 0);

    // The lines reached standard error, the only place left for them.
    EXPECT_NE(p.err().find("Signal caught: Terminated"), std::string::npos) << p.err();
    std::ifstream in(trace);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("connect("), std::string::npos) << "syslog never tried its socket";
    EXPECT_EQ(text.str().find("/dev/console"), std::string::npos);
}
