// Tests of the configuration file: reading, the merged document with the printer's and the
// services' sections, unknown keys surviving, setConfig, and safe rewriting.
#include "PrinterManager.h"
#include "RecordingDriver.h"
#include "StderrCapture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace zelvo::PrinterManager;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Each test gets its own temporary directory holding the configuration path, so no file is carried
// over from one test to the next.
class ConfigFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place, so the template must be a writable array
        // rather than a string literal.
        char name[] = "/tmp/voltrin-config-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        mDir = name;
        mPath = (mDir / "voltrin.json").string();
        // Logging is opened for every test and closed in TearDown; the tests that use
        // StderrCapture look for the manager's messages in what they capture.
        Log::open("voltrin-configtest", true, false);
    }
    void TearDown() override {
        Log::close();
        fs::remove_all(mDir);
    }

    // The temporary stream is closed at the end of the statement, so the whole text is on disk
    // before a manager reads it.
    void writeFile(const std::string& text) { std::ofstream(mPath) << text; }
    json readFile() {
        std::ifstream in(mPath);
        // json::parse throws on malformed text, so a test that reads back a broken file fails
        // there instead of comparing.
        return json::parse(in);
    }

    // A manager with a recording printer and two registered service sections.
    std::unique_ptr<PrinterManager> makeManager(bool printer = true) {
        // The factory ignores the node path. It returns a RecordingDriver whose settings form the
        // printer section of kFullDocument, or, with printer false, a null pointer, as when no
        // printer is found.
        auto m =
            std::make_unique<PrinterManager>("/dev/recorder", mPath, [printer](const std::string&) {
                std::unique_ptr<Printers::Driver> d;
                if (printer) {
                    auto r = std::make_unique<RecordingDriver>();
                    r->mConfig = {{"charCodeTableNumber", 19}, {"reverse", true}};
                    d = std::move(r);
                }
                return d;
            });
        // The getter reads mTcp through this, so it reports the member's current value. The setter
        // appends to mTcpReceived, so tests can count how often a tcp section was handed over.
        m->addGetConfigCallback("tcp", [this] { return mTcp; });
        m->addSetConfigCallback("tcp", [this](json j) { mTcpReceived.push_back(j); });
        m->addGetConfigCallback("mqtt", [] { return json{{"base", "zelvo/voltrin"}}; });
        // A second registration of a name keeps the first.
        m->addGetConfigCallback("tcp", [] { return json("replaced"); });
        return m;
    }

    fs::path mDir;
    std::string mPath;
    json mTcp = {{"interface", "127.0.0.1"}, {"port", 1413}};
    std::vector<json> mTcpReceived;
};

// This is what gets written when the file contributes nothing: statusPeriod 500, the driver's
// settings and each registered getter's section. The replacing tcp getter registered in
// makeManager shows no effect here.
const json kFullDocument = {{"statusPeriod", 500},
                            {"printer", {{"charCodeTableNumber", 19}, {"reverse", true}}},
                            {"tcp", {{"interface", "127.0.0.1"}, {"port", 1413}}},
                            {"mqtt", {{"base", "zelvo/voltrin"}}}};

} // namespace

TEST_F(ConfigFileTest, UnusableFilesLeaveDefaultsAndAreRewrittenWhole) {
    struct Case {
        const char* name;
        const char* content; // nullptr: no file
        const char* logLine;
    };
    // logLine is a fragment expected in the captured stderr; null means no line containing "error"
    // may appear.
    const Case cases[] = {
        {"missing", nullptr, "Could not read config file: '"},
        {"empty", "", "' is empty."},
        {"invalid", "{\"statusPeriod\": ", "' is empty."},
        {"not an object", "[1, 2]", "' is empty."},
        {"empty object", "{}", nullptr},
    };
    for (const auto& c : cases) {
        // The file is removed first so that the "missing" case does not see the previous case's
        // file.
        fs::remove(mPath);
        if (c.content)
            writeFile(c.content);
        auto m = makeManager();
        StderrCapture capture;
        m->readConfigFile();
        const std::string log = capture.text();
        if (c.logLine)
            EXPECT_NE(log.find(c.logLine), std::string::npos) << c.name << ": " << log;
        else
            EXPECT_EQ(log.find("error"), std::string::npos) << c.name;
        // Whatever the input was, a started manager writes the full document, which replaces the
        // unusable file.
        m->start();
        m->writeConfigFile();
        m->stop();
        EXPECT_EQ(readFile(), kFullDocument) << c.name;
        // None of these files has a tcp section, so the tcp setter must never have been called.
        EXPECT_TRUE(mTcpReceived.empty()) << c.name;
    }
}

TEST_F(ConfigFileTest, SectionsReachTheirOwnersAndUnknownKeysSurvive) {
    writeFile(R"({"note": {"who": "ops", "list": [1, 2]}, "statusPeriod": 250,
                  "tcp": {"port": 9100}, "printer": {"reverse": false}})");
    auto m = makeManager();
    m->readConfigFile();
    ASSERT_EQ(mTcpReceived.size(), 1u);
    // The file's tcp section reaches its setter unchanged.
    EXPECT_EQ(mTcpReceived[0], (json{{"port", 9100}}));
    m->start();
    m->writeConfigFile();
    m->stop();

    const json written = readFile();
    // A key that no owner claims is written back exactly as it was read.
    EXPECT_EQ(written["note"], (json{{"who", "ops"}, {"list", {1, 2}}}));
    EXPECT_EQ(written["statusPeriod"], 250);
    // The written tcp section comes from the getter (port 1413), not from the file's port 9100.
    EXPECT_EQ(written["tcp"], mTcp);
    EXPECT_EQ(written["mqtt"], (json{{"base", "zelvo/voltrin"}}));
    // The file's printer section reached the new driver, and the driver's own settings are
    // what is written back.
    EXPECT_EQ(written["printer"], (json{{"reverse", false}}));
}

TEST_F(ConfigFileTest, WithoutPrinterTheFileKeepsItsPrinterSection) {
    writeFile(R"({"printer": {"reverse": false}})");
    auto m = makeManager(false);
    m->readConfigFile();
    m->start();
    m->writeConfigFile();
    // With no driver, the printer section read from the file stays in the merged document.
    EXPECT_EQ(m->getConfig()["printer"], (json{{"reverse", false}}));
    m->stop();
    EXPECT_EQ(readFile()["printer"], (json{{"reverse", false}}));
}

TEST_F(ConfigFileTest, SetConfigAppliesAndRewritesTheFile) {
    auto m = makeManager();
    m->readConfigFile();
    m->start();
    m->writeConfigFile();
    // Only statusPeriod changes in the result. The tcp part goes to the setter, and the written
    // tcp section still comes from mTcp.
    m->setConfig({{"statusPeriod", 2000}, {"tcp", {{"port", 1500}}}});
    ASSERT_EQ(mTcpReceived.size(), 1u);
    EXPECT_EQ(mTcpReceived[0], (json{{"port", 1500}}));
    json expected = kFullDocument;
    expected["statusPeriod"] = 2000;
    EXPECT_EQ(readFile(), expected);
    EXPECT_EQ(m->getConfig(), expected);
    m->stop();
}

TEST_F(ConfigFileTest, SectionThatChangesKindReplacesTheOldValue) {
    auto m = makeManager(false);
    // The earlier value's kind does not matter: a number, then an object, then a string each
    // replace what was there.
    m->setConfig({{"extra", 5}});
    m->setConfig({{"extra", {{"a", 1}}}});
    EXPECT_EQ(m->getConfig()["extra"], (json{{"a", 1}}));
    m->setConfig({{"extra", "plain"}});
    EXPECT_EQ(m->getConfig()["extra"], "plain");
}

TEST_F(ConfigFileTest, FailedWriteLeavesTheOldFileIntact) {
    writeFile(R"({"statusPeriod": 700})");
    // A configuration path inside a missing directory cannot be written at all.
    const std::string unwritable = (mDir / "missing" / "voltrin.json").string();
    // The factory returns no driver, and writeConfigFile is called without readConfigFile.
    PrinterManager m("/dev/none", unwritable, [](const std::string&) { return nullptr; });
    StderrCapture capture;
    m.writeConfigFile();
    EXPECT_NE(capture.text().find("Could not write config file: '" + unwritable + "'."),
              std::string::npos);
    EXPECT_EQ(readFile(), (json{{"statusPeriod", 700}}));
    // No temporary file is left behind either.
    EXPECT_EQ(std::distance(fs::directory_iterator(mDir), fs::directory_iterator()), 1);
}

// The file holds the broker password.
TEST_F(ConfigFileTest, RewritesKeepTheModeAndOwnerAndANewFileIsPrivate) {
    const auto modeOf = [this] { return fs::status(mPath).permissions(); };
    // With umask 022 a plain new file would get mode 0644, so the expected 0600 means the manager
    // sets the mode itself.
    const mode_t oldUmask = umask(022);
    {
        auto m = makeManager();
        m->writeConfigFile();
        EXPECT_EQ(modeOf(), fs::perms::owner_read | fs::perms::owner_write);
    }
    // Each mode set here must survive both a plain rewrite and the rewrite made by setConfig.
    for (const mode_t mode : {0600, 0640, 0644}) {
        ASSERT_EQ(chmod(mPath.c_str(), mode), 0);
        auto m = makeManager();
        m->readConfigFile();
        m->writeConfigFile();
        EXPECT_EQ(static_cast<mode_t>(modeOf()), mode);
        m->setConfig({{"statusPeriod", 900}});
        EXPECT_EQ(static_cast<mode_t>(modeOf()), mode);
        EXPECT_EQ(readFile()["statusPeriod"], 900);
    }
    umask(oldUmask);

    if (geteuid() != 0)
        GTEST_SKIP() << "giving the file to another owner needs root";
    // The file is given a uid and gid other than root's; the rewrite must keep both.
    ASSERT_EQ(chown(mPath.c_str(), 65534, 65534), 0);
    auto m = makeManager();
    m->writeConfigFile();
    struct stat st {};
    ASSERT_EQ(stat(mPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
}

// A file the daemon cannot read was never applied; replacing it with the defaults would lose
// the administrator's settings. The write runs in a child that gives up root.
TEST_F(ConfigFileTest, AFileThatCannotBeReadIsNotReplaced) {
    const std::string content = R"({"statusPeriod": 700, "mqtt": {"password": "kept"}})";
    writeFile(content);
    // The file is made write-only for its owner. The directory is opened to everyone so that a
    // child which has dropped root can still create files in it.
    ASSERT_EQ(chmod(mPath.c_str(), 0200), 0);
    ASSERT_EQ(chmod(mDir.c_str(), 0777), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Running as root, the child switches to another user so that the file's missing read
        // permission applies to it; exit code 2 reports a failed switch.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(2);
        if (access(mPath.c_str(), R_OK) == 0)
            _exit(3); // the file is readable after all: nothing to test
        auto m = makeManager();
        m->readConfigFile();
        m->writeConfigFile();
        // Neither writeConfigFile nor setConfig may replace a file that was never read.
        m->setConfig({{"statusPeriod", 900}});
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3)
        GTEST_SKIP() << "the owner's file is readable to this user";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::ifstream in(mPath);
    std::stringstream text;
    text << in.rdbuf();
    // The file is compared byte for byte, so even reformatting counts as a replacement.
    EXPECT_EQ(text.str(), content);
    EXPECT_EQ(std::distance(fs::directory_iterator(mDir), fs::directory_iterator()), 1);
}
