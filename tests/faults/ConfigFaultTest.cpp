// A configuration file that cannot be written: the daemon starts and serves all the same, logs
// the failure, and leaves whatever was there as it was (no half-written file, no temporary file
// left behind). The tests run as root too, where permission bits do not stop a write, so every
// case is unwritable for another reason.
#include "Process.h"
#include "Rig.h"

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace faults {
namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// What is at the configuration path (and around it) before the daemon runs, and how to tell
// that it is still as it was afterwards.
struct Case {
    const char* name;
    // Prepares the scratch directory `dir`; returns the configuration path to give the daemon.
    std::string (*prepare)(const std::string& dir);
    // The path whose content must stay unchanged (empty: nothing to compare).
    std::string (*kept)(const std::string& dir);
    // Whether the daemon can read the old file (and so applies its status period).
    bool readable;
};

const std::string OldDocument = "{\n    \"note\": \"keep me\",\n    \"statusPeriod\": 250\n}\n";

const Case Cases[] = {
    // The file itself is fine, but a name of 250 characters leaves no room for the name of the
    // temporary file the new content is written to first.
    {"NameWithoutRoomForATemporaryFile",
     [](const std::string& dir) {
         const std::string path = dir + "/" + std::string(245, 'c') + ".json";
         std::ofstream(path) << OldDocument;
         return path;
     },
     [](const std::string& dir) { return dir + "/" + std::string(245, 'c') + ".json"; }, true},
    // The configuration directory was replaced by a file.
    {"DirectoryReplacedByAFile",
     [](const std::string& dir) {
         std::ofstream(dir + "/etc") << "not a directory\n";
         return dir + "/etc/voltrin.json";
     },
     [](const std::string& dir) { return dir + "/etc"; }, false},
    // A directory stands where the file should be.
    {"DirectoryInsteadOfTheFile",
     [](const std::string& dir) {
         std::filesystem::create_directory(dir + "/voltrin.json");
         return dir + "/voltrin.json";
     },
     [](const std::string&) { return std::string(); }, false},
    // A file system nobody writes to.
    {"ReadOnlyFileSystem", [](const std::string&) { return std::string("/proc/version"); },
     [](const std::string&) { return std::string("/proc/version"); }, false},
};

class UnwritableConfig : public ::testing::TestWithParam<Case> {
protected:
    Socket mScratch; // only its directory
};

TEST_P(UnwritableConfig, DaemonStartsServesAndLeavesTheOldFile) {
    const Case& c = GetParam();
    const std::string dir = mScratch.dir();
    const std::string path = c.prepare(dir);
    const std::string keptPath = c.kept(dir);
    const std::string before = keptPath.empty() ? "" : readFile(keptPath);

    Process daemon({VOLTRIN_BINARY, "-e", "-vvv", "-p", "0", "-f", path, "/nonexistent/printer"});
    ASSERT_TRUE(daemon.waitForStderr("Main blocks here!", Patience)) << daemon.err();
    kill(daemon.pid(), SIGTERM);
    EXPECT_EQ(daemon.wait(Patience), 0);
    const std::string& log = daemon.err();
    EXPECT_NE(log.find("Could not write config file: '" + path + "'."), std::string::npos) << log;
    const bool readFailed =
        log.find("Could not read config file: '" + path + "'.") != std::string::npos ||
        log.find("Config file '" + path + "' is empty.") != std::string::npos;
    EXPECT_EQ(readFailed, !c.readable) << log;

    if (!keptPath.empty()) {
        EXPECT_EQ(readFile(keptPath), before);
    }
    if (std::string(c.name) == "DirectoryInsteadOfTheFile") {
        EXPECT_TRUE(std::filesystem::is_directory(path) && std::filesystem::is_empty(path));
    }
    // No temporary file was left next to it.
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    }
}

INSTANTIATE_TEST_SUITE_P(Config, UnwritableConfig, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

// The same through the manager, as the program entry and a later configuration change use it:
// the old file's settings are read and applied, every write fails quietly, and changes still
// take effect in the running daemon.
TEST(UnwritableConfigManager, ReadsTheOldFileAndAppliesChangesWithoutWriting) {
    Socket scratch;
    const std::string path = Cases[0].prepare(scratch.dir());
    zelvo::PrinterManager::PrinterManager manager(
        "/nonexistent/printer", path, [](const std::string&) {
            return std::unique_ptr<zelvo::PrinterManager::Printers::Driver>();
        });
    manager.readConfigFile();
    EXPECT_EQ(manager.getConfig()["statusPeriod"], 250);
    EXPECT_EQ(manager.getConfig()["note"], "keep me");
    manager.start();
    manager.writeConfigFile();
    manager.setConfig({{"statusPeriod", 300}});
    EXPECT_EQ(manager.getConfig()["statusPeriod"], 300);
    manager.stop();
    EXPECT_EQ(readFile(path), OldDocument);
}

} // namespace
} // namespace faults
