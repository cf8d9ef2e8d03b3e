// The job queue on a real printer stack: the virtual TL60, the real TL60 driver and manager,
// real SQLite files. Each case checks what a point of sale relies on: every accepted job prints
// once, in order, whatever the printer and the daemon go through, and every state is told.
#include "Rig.h"

#include "jobs/JobQueue.h"
#include "jobs/JobStore.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using zelvo::PrinterManager::Jobs::Job;
using zelvo::PrinterManager::Jobs::JobQueue;
using zelvo::PrinterManager::Jobs::JobStore;
using Kind = vprinter::Printed::Kind;

// Every state a job went through, as the listener told it.
class Reports {
public:
    void record(const Job& job, const json& summary) {
        std::lock_guard<std::mutex> lock(mMutex);
        mStates.push_back({job.id, job.state, job.attempts, job.error, job.toJson()});
        if (!summary.is_null())
            mSummary = summary;
        mChanged.notify_all();
    }
    struct State {
        std::string id;
        std::string state;
        int attempts;
        json error;
        json answer; // the job's answer document
    };
    std::vector<std::string> statesOf(const std::string& id) {
        std::lock_guard<std::mutex> lock(mMutex);
        std::vector<std::string> states;
        for (const auto& s : mStates)
            if (s.id == id)
                states.push_back(s.state);
        return states;
    }
    std::vector<State> all() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mStates;
    }
    json summary() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mSummary;
    }
    // Waits until `id` has reached `state` (its latest report).
    bool waitFor(const std::string& id, const std::string& state,
                 std::chrono::milliseconds timeout = faults::Patience) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, timeout, [&] {
            for (auto it = mStates.rbegin(); it != mStates.rend(); ++it)
                if (it->id == id)
                    return it->state == state;
            return false;
        });
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<State> mStates;
    json mSummary;
};

class JobQueueTest : public faults::PrinterFault {
protected:
    void SetUp() override {
        faults::PrinterFault::SetUp();
        mDbPath = mSocket.dir() + "/jobs.db";
    }
    void TearDown() override { mQueue.reset(); }

    JobQueue& startQueue(JobQueue::Settings settings = {}) {
        settings.path = mDbPath;
        mQueue.reset();
        mQueue = std::make_unique<JobQueue>(mDaemonManager(), settings);
        mQueue->setListener([this](const Job& job, const json& s) { mReports.record(job, s); });
        mQueue->start();
        return *mQueue;
    }
    std::shared_ptr<zelvo::PrinterManager::PrinterManager> mDaemonManager() {
        return mDaemon.sharedManager();
    }
    static std::string page(std::initializer_list<const char*> lines) {
        return json(std::vector<std::string>(lines.begin(), lines.end())).dump();
    }

    std::string mDbPath;
    Reports mReports;
    std::unique_ptr<JobQueue> mQueue;
};

// The main path of a shop: paper runs out, tickets keep coming, paper is refilled.
TEST_F(JobQueueTest, JobsSentWithoutPaperPrintInOrderOnceEachWhenPaperIsBack) {
    printer().setPaperOut(true);
    ASSERT_TRUE(faults::eventually([&] { return manager().status().hasError(); }));
    JobQueue& queue = startQueue();
    std::vector<std::string> expected;
    for (int i = 0; i < 5; ++i) {
        const std::string id = "till/" + std::to_string(i);
        queue.submit(id, json({"job " + std::to_string(i), "@cut"}).dump());
        ASSERT_TRUE(mReports.waitFor(id, "queued"));
        expected.push_back("job " + std::to_string(i));
    }
    std::this_thread::sleep_for(300ms); // longer than the worker's look at the printer
    EXPECT_TRUE(textLines().empty());
    EXPECT_EQ(mReports.summary()["queued"], 5);

    printer().setPaperOut(false);
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(mReports.waitFor("till/" + std::to_string(i), "printed"));
    EXPECT_TRUE(faults::eventually([&] { return textLines().size() >= 5; }));
    EXPECT_EQ(textLines(), expected);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(mReports.statesOf("till/" + std::to_string(i)),
                  (std::vector<std::string>{"queued", "printing", "printed"}));
    EXPECT_EQ(mReports.summary()["queued"], 0);
}

// A job whose text needed another code table says so in its "printed" answer; the next job,
// plain, carries no warnings.
TEST_F(JobQueueTest, ThePrintedAnswerCarriesTheTextWarnings) {
    JobQueue& queue = startQueue();
    queue.submit("greek", page({"\u039a\u03b1", "@cut"}));
    ASSERT_TRUE(mReports.waitFor("greek", "printed"));
    queue.submit("plain", page({"plain", "@cut"}));
    ASSERT_TRUE(mReports.waitFor("plain", "printed"));
    for (const auto& state : mReports.all()) {
        if (state.state != "printed")
            continue;
        if (state.id == "greek")
            EXPECT_EQ(state.answer["warnings"],
                      json({"\"\u039a\u03b1\": from other code tables: \u039a (U+039A), "
                            "\u03b1 (U+03B1)"}));
        else
            EXPECT_FALSE(state.answer.contains("warnings")) << state.answer.dump();
    }
}

TEST_F(JobQueueTest, ARepeatedIdPrintsNothingAndIsAnsweredWithItsState) {
    JobQueue& queue = startQueue();
    queue.submit("a", page({"once"}));
    ASSERT_TRUE(mReports.waitFor("a", "printed"));
    queue.submit("a", page({"twice?"}));
    EXPECT_TRUE(faults::eventually([&] { return mReports.statesOf("a").size() >= 4; }));
    std::this_thread::sleep_for(200ms); // a print of the second request would be decoded by now
    EXPECT_EQ(mReports.statesOf("a"),
              (std::vector<std::string>{"queued", "printing", "printed", "printed"}));
    EXPECT_TRUE(faults::eventually([&] { return !textLines().empty(); }));
    EXPECT_EQ(textLines(), (std::vector<std::string>{"once"}));
}

// Bad requests are refused at once and touch nothing already queued.
TEST_F(JobQueueTest, BadRequestsAndAFullQueueAreRefused) {
    printer().setPaperOut(true);
    ASSERT_TRUE(faults::eventually([&] { return manager().status().hasError(); }));
    JobQueue::Settings settings;
    settings.maxQueued = 2;
    JobQueue& queue = startQueue(settings);
    queue.submit("one", page({"1"}));
    queue.submit("two", page({"2"}));
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"full", page({"3"})},
        {"malformed", "[\"a\""},
        {"empty", "[]"},
        {"number-line", "[\"a\", 3]"},
        {"bad-ttl", R"({"lines": ["a"], "ttl": -1})"},
        {"no-lines", R"({"ttl": 5})"},
        {"huge",
         json(std::vector<std::string>{std::string(JobQueue::MaxPayloadBytes, 'x')}).dump()},
    };
    for (const auto& [id, payload] : bad) {
        queue.submit(id, payload);
        EXPECT_TRUE(mReports.waitFor(id, "refused")) << id;
        EXPECT_EQ(mReports.statesOf(id), std::vector<std::string>{"refused"}) << id;
    }
    for (const auto& report : mReports.all()) {
        if (report.state == "refused") {
            EXPECT_TRUE(report.error.is_string() && !report.error.get<std::string>().empty());
        }
    }
    EXPECT_EQ(mReports.summary()["queued"], 2);
    printer().setPaperOut(false);
    ASSERT_TRUE(mReports.waitFor("two", "printed"));
    EXPECT_TRUE(faults::eventually([&] { return textLines().size() >= 2; }));
    EXPECT_EQ(textLines(), (std::vector<std::string>{"1", "2"}));
}

TEST_F(JobQueueTest, ExpiredAndDiscardedJobsNeverPrint) {
    printer().setPaperOut(true);
    ASSERT_TRUE(faults::eventually([&] { return manager().status().hasError(); }));
    JobQueue& queue = startQueue();
    queue.submit("stale", R"({"lines": ["stale"], "ttl": 1})");
    queue.submit("dropped", page({"dropped"}));
    queue.submit("kept", page({"kept"}));
    queue.discard("dropped");
    EXPECT_THROW(queue.discard("unknown"), std::invalid_argument);
    EXPECT_THROW(queue.retry("kept"), std::invalid_argument);
    ASSERT_TRUE(mReports.waitFor("stale", "expired", 5s));
    printer().setPaperOut(false);
    ASSERT_TRUE(mReports.waitFor("kept", "printed"));
    EXPECT_TRUE(faults::eventually([&] { return !textLines().empty(); }));
    EXPECT_EQ(textLines(), (std::vector<std::string>{"kept"}));
    EXPECT_EQ(mReports.statesOf("dropped"), (std::vector<std::string>{"queued", "discarded"}));
    EXPECT_THROW(queue.discard("kept"), std::invalid_argument);
}

// The daemon stops (or dies) with jobs queued: the next start prints each of them once. A job
// the previous run left printing is interrupted and waits for a retry.
TEST_F(JobQueueTest, QueuedJobsSurviveARestartAndAnInterruptedOneWaitsForRetry) {
    printer().setPaperOut(true);
    ASSERT_TRUE(faults::eventually([&] { return manager().status().hasError(); }));
    startQueue().submit("survivor", page({"survivor"}));
    ASSERT_TRUE(mReports.waitFor("survivor", "queued"));
    mQueue.reset();
    {
        // What a power cut in the middle of a job leaves behind.
        JobStore store(mDbPath);
        Job job;
        job.id = "half";
        job.lines = json::array({"half"});
        job.state = "printing";
        job.attempts = 1;
        store.insert(job);
    }
    printer().setPaperOut(false);
    ASSERT_TRUE(faults::eventually([&] { return !manager().status().hasError(); }));
    JobQueue& queue = startQueue();
    ASSERT_TRUE(mReports.waitFor("half", "interrupted"));
    ASSERT_TRUE(mReports.waitFor("survivor", "printed"));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(textLines(), (std::vector<std::string>{"survivor"}));
    EXPECT_EQ(mReports.summary()["interrupted"], 1);

    queue.retry("half");
    ASSERT_TRUE(mReports.waitFor("half", "printed"));
    EXPECT_TRUE(faults::eventually([&] { return textLines().size() >= 2; }));
    EXPECT_EQ(textLines(), (std::vector<std::string>{"survivor", "half"}));
}

// The printer is pulled out in the middle of a job: the job goes back to the head of the queue
// and prints whole from its first line once the printer is back, each attempt told.
TEST_F(JobQueueTest, AJobCutShortByAnUnplugPrintsWholeOnceThePrinterIsBack) {
    // About 42 KB, more than a pseudo-terminal holds: the driver is still writing when the
    // printer goes away at the fifth line.
    std::vector<std::string> lines;
    for (int i = 0; i < 2000; ++i) {
        char text[48];
        std::snprintf(text, sizeof text, "line %04d abcdefghij", i);
        lines.emplace_back(text);
    }
    // The printer reads at a line's pace (100 KB/s), as a real one does, so the driver is still
    // writing when the fifth line is decoded, however the threads are scheduled.
    printer().setBaud(1000000);
    mSocket.setHook(faults::Socket::onNth(
        5, [](const vprinter::Printed& item) { return item.kind == Kind::Text; },
        [](vprinter::Tl60& p) { p.unplug(); }));
    JobQueue& queue = startQueue();
    queue.submit("long", json(lines).dump());
    ASSERT_TRUE(faults::eventually([&] {
        const auto states = mReports.statesOf("long");
        return states.size() >= 3 && states[2] == "queued";
    })) << ::testing::PrintToString(mReports.statesOf("long"));
    // Plugged in again without forgetting the new printer's history: the job may start as soon
    // as the printer is found.
    ASSERT_TRUE(faults::eventually([&] { return !manager().active(); }));
    mSocket.setHook({});
    mSocket.plug();
    ASSERT_TRUE(mReports.waitFor("long", "printed", 60s));
    EXPECT_TRUE(faults::eventually([&] { return textLines().size() >= lines.size(); }, 60s));
    EXPECT_EQ(textLines(), lines);
    const auto all = mReports.all();
    ASSERT_GE(all.size(), 5u);
    EXPECT_EQ(all.back().attempts, 2);
    EXPECT_EQ((std::vector<std::string>{all[0].state, all[1].state, all[2].state}),
              (std::vector<std::string>{"queued", "printing", "queued"}));
    EXPECT_TRUE(all[2].error.is_object());
}

TEST_F(JobQueueTest, AnUnusableDatabaseIsSetAsideAndANewOneStarted) {
    {
        std::ofstream garbage(mDbPath);
        garbage << std::string(8192, 'g');
    }
    JobQueue& queue = startQueue();
    queue.submit("fresh", page({"fresh"}));
    ASSERT_TRUE(mReports.waitFor("fresh", "printed"));
    size_t setAside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(mSocket.dir()))
        if (entry.path().filename().string().rfind("jobs.db.corrupt-", 0) == 0)
            ++setAside;
    EXPECT_EQ(setAside, 1u);
}

// A database that cannot be opened although it may be good (no way to its directory, locked by
// another process) is left exactly as it is: jobs are refused with the storage error and direct
// printing goes on.
TEST_F(JobQueueTest, ADatabaseThatCannotBeOpenedIsLeftAloneAndJobsAreRefused) {
    struct Case {
        const char* name;
        std::function<std::string()> prepare; // returns the database path
    };
    std::unique_ptr<SQLite::Database> holder;
    const std::vector<Case> cases = {
        {"a file where its directory should be",
         [&] {
             std::ofstream(mSocket.dir() + "/not-a-directory") << "x";
             return mSocket.dir() + "/not-a-directory/jobs.db";
         }},
        {"locked by another process",
         [&] {
             const std::string path = mSocket.dir() + "/locked.db";
             { JobStore(path).countUnfinished(); }
             holder = std::make_unique<SQLite::Database>(path, SQLite::OPEN_READWRITE);
             holder->exec("PRAGMA locking_mode=EXCLUSIVE");
             holder->exec("BEGIN EXCLUSIVE");
             holder->exec("INSERT INTO jobs (id, lines, state, attempts, accepted, updated, "
                          "expires) VALUES ('theirs', '[]', 'queued', 0, 0, 0, 0)");
             return path;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JobQueue::Settings settings;
        settings.path = c.prepare();
        const auto before = std::filesystem::directory_iterator(mSocket.dir());
        std::set<std::string> filesBefore;
        for (const auto& entry : before)
            filesBefore.insert(entry.path().filename().string());
        JobQueue queue(mDaemonManager(), settings);
        queue.setListener([this](const Job& job, const json& s) { mReports.record(job, s); });
        EXPECT_THROW(queue.start(), std::runtime_error);
        const std::string id = std::string("refused-") + c.name;
        queue.submit(id, page({"never"}));
        ASSERT_TRUE(mReports.waitFor(id, "refused"));
        const std::string why = mReports.all().back().error.get<std::string>();
        EXPECT_EQ(why.rfind("Job storage failed: Could not open the job database", 0), 0u) << why;

        std::set<std::string> filesAfter;
        for (const auto& entry : std::filesystem::directory_iterator(mSocket.dir()))
            filesAfter.insert(entry.path().filename().string());
        EXPECT_EQ(filesAfter, filesBefore) << "nothing is renamed or set aside";
    }
    holder.reset();

    manager().printLine("direct");
    EXPECT_TRUE(faults::eventually([&] { return !textLines().empty(); }));
    EXPECT_EQ(textLines(), (std::vector<std::string>{"direct"}));
}

// Over a real broker: a burst of jobs from a till, each of whose answers must reach the till,
// however many the broker takes in flight at once.
class MqttJobs : public faults::MqttPrinterFault {
protected:
    void SetUp() override {
        if (!Mosquitto::available())
            GTEST_SKIP() << "mosquitto is not installed";
        JobQueue::Settings settings;
        settings.path = mSocket.dir() + "/jobs.db";
        mJobs = std::make_shared<JobQueue>(mDaemon.sharedManager(), settings);
        mBroker = std::make_unique<Mosquitto>();
        mDaemon.withMqtt(*mBroker, false, mJobs);
        mJobs->start();
        mProbe = std::make_unique<MqttProbe>(mBroker->url(), "zelvo/voltrin/#");
        faults::PrinterFault::SetUp();
        ASSERT_TRUE(mProbe->waitForTopic("zelvo/voltrin/status", faults::Patience));
        ASSERT_TRUE(faults::eventually([&] {
            return mBroker->log().find("zelvo/voltrin/print/job/retry/# (QoS") != std::string::npos;
        })) << mBroker->log();
        mProbe->clear();
    }
    void TearDown() override {
        mProbe.reset();
        mDaemon.stopMqtt();
        if (mJobs)
            mJobs->stop();
    }

    std::shared_ptr<JobQueue> mJobs;
};

TEST_F(MqttJobs, EveryStateOfAThousandJobsSentAtOnceArrives) {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer slows every step of a job several times over: fewer jobs, still fifteen
    // times the broker's limit of messages in flight.
    constexpr int Count = 300;
#else
    constexpr int Count = 1000;
#endif
    // The till hears only the answers, as a point of sale would.
    mProbe.reset();
    MqttProbe answers(mBroker->url(), "zelvo/voltrin/print/job/response/#");
    MqttProbe till(mBroker->url(), "till/nothing");
    for (int i = 0; i < Count; ++i)
        till.publish("zelvo/voltrin/print/job/request/burst/" + std::to_string(i),
                     json::array({"job " + std::to_string(i)}).dump(), 1);
    const auto printedCount = [](const std::vector<MqttReceived>& messages) {
        int printed = 0;
        for (const auto& m : messages)
            if (json::parse(m.payload)["state"] == "printed")
                ++printed;
        return printed;
    };
    EXPECT_TRUE(answers.waitFor(
        [&](const auto& messages) { return printedCount(messages) == Count; }, 120s));
    // Each job answered "queued", "printing" and "printed", each once.
    std::map<std::string, std::vector<std::string>> states;
    for (const auto& m : answers.messages())
        states[m.topic].push_back(json::parse(m.payload)["state"]);
    ASSERT_EQ(states.size(), static_cast<size_t>(Count));
    for (const auto& [topic, seen] : states)
        EXPECT_EQ(seen, (std::vector<std::string>{"queued", "printing", "printed"})) << topic;
    EXPECT_TRUE(faults::eventually([&] { return textLines().size() >= Count; }, 60s));
    EXPECT_EQ(textLines().size(), static_cast<size_t>(Count));
}

} // namespace
