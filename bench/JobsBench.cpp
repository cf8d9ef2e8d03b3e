// Accepting a print job (from the request to its "queued" answer, the job stored durably in
// between) beside a bare SQLite insert and commit with the same durability settings, both in
// files of the same directory.
#include <benchmark/benchmark.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include <unistd.h>

#include "jobs/JobQueue.h"
#include "manager/PrinterManager.h"

namespace voltrin::bench {
namespace {

namespace Jobs = zelvo::PrinterManager::Jobs;
using zelvo::PrinterManager::PrinterManager;

// A directory of its own beside the benchmark's other files, removed with it.
class ScratchDirectory {
public:
    explicit ScratchDirectory(const std::string& name)
        : mPath(std::filesystem::temp_directory_path() /
                ("voltrin-bench-" + name + "-" + std::to_string(getpid()))) {
        std::filesystem::remove_all(mPath);
        std::filesystem::create_directories(mPath);
    }
    ~ScratchDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(mPath, ignored);
    }
    std::string file(const std::string& name) const { return (mPath / name).string(); }

private:
    std::filesystem::path mPath;
};

constexpr const char* Page = R"(["Table 12","2 x Espresso      5.00","@cut"])";

// The queue of a daemon without a printer: every job stays queued, none prints.
void JobAccept(benchmark::State& state) {
    ScratchDirectory dir("jobs");
    auto manager = std::make_shared<PrinterManager>("/nonexistent/printer", dir.file("c.json"));
    Jobs::JobQueue::Settings settings;
    settings.path = dir.file("jobs.db");
    settings.maxQueued = 100000000;
    Jobs::JobQueue queue(manager, settings);
    std::mutex mutex;
    std::condition_variable answered;
    std::string last;
    queue.setListener([&](const Jobs::Job& job, const nlohmann::json&) {
        std::lock_guard<std::mutex> lock(mutex);
        last = job.id + " " + job.state;
        answered.notify_all();
    });
    queue.start();
    long n = 0;
    for (auto _ : state) {
        const std::string id = "job-" + std::to_string(n++);
        queue.submit(id, Page);
        std::unique_lock<std::mutex> lock(mutex);
        answered.wait(lock, [&] { return last == id + " queued"; });
    }
    queue.stop();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(JobAccept)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One row of the same size inserted and committed, with the job store's settings.
void SqliteInsertCommit(benchmark::State& state) {
    ScratchDirectory dir("sqlite");
    SQLite::Database db(dir.file("bare.db"), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("PRAGMA journal_mode=WAL");
    db.exec("PRAGMA synchronous=FULL");
    db.exec("CREATE TABLE rows (seq INTEGER PRIMARY KEY, id TEXT UNIQUE, lines TEXT)");
    SQLite::Statement insert(db, "INSERT INTO rows (id, lines) VALUES (?, ?)");
    long n = 0;
    for (auto _ : state) {
        insert.reset();
        insert.bind(1, "job-" + std::to_string(n++));
        insert.bind(2, Page);
        insert.exec();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(SqliteInsertCommit)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
} // namespace voltrin::bench
