// Jobs::JobQueue: print jobs kept until printed, expired or discarded, printed one at a time in
// the order they were accepted, across printer faults and restarts.
#pragma once

#include "Log.h"
#include "WorkQueue.h"
#include "commands/Interpreter.h"
#include "jobs/Job.h"
#include "jobs/JobStore.h"
#include "manager/PrinterManager.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace zelvo::PrinterManager::Jobs {

class JobQueue {
public:
    // The "jobs" configuration section.
    struct Settings {
        // The database file.
        std::string path;
        // The time to live of a job that names none, in seconds; 0: none.
        int64_t ttl = 3600;
        // The most unfinished jobs.
        int maxQueued = 10000;
        // How long finished jobs are remembered.
        int keepDays = 7;
        // The most print attempts of one job.
        int attempts = 3;

        nlohmann::json toJson() const;
        // Takes the members present; throws std::invalid_argument for a bad value.
        void update(const nlohmann::json& section);
    };

    // A job changed state (also a refusal, which stores nothing). `summary` is summary() as it
    // is when the last report waiting is told, null for the reports before it (a burst of
    // changes ends with one summary). Called in the order of the changes on the queue's
    // reporting thread, without the queue's lock (a listener that publishes may wait for a
    // client library whose own thread is in submit meanwhile).
    using Listener = std::function<void(const Job& job, const nlohmann::json& summary)>;

    // A payload larger than this is refused.
    static constexpr size_t MaxPayloadBytes = 1 << 20;
    // Reports not yet delivered beyond this are dropped (and logged).
    static constexpr size_t MaxPendingReports = 100000;
    // Finished jobs listed by list().
    static constexpr int ListedFinished = 50;

    // Registers the "jobs" configuration section with the manager.
    JobQueue(std::shared_ptr<PrinterManager> manager, Settings settings);
    ~JobQueue();
    JobQueue(const JobQueue&) = delete;
    JobQueue& operator=(const JobQueue&) = delete;

    void setListener(Listener listener);
    // Opens the database (a bad one is set aside), reports every job a previous run left
    // printing as "interrupted" and starts the worker. Throws std::runtime_error when no
    // database can be opened.
    void start();
    // Lets the job being printed end, then joins the worker.
    void stop();

    // A job request: stored and reported "queued", or reported "refused" (bad payload, queue
    // full, storage failing), or, for a known id, its current state reported again.
    void submit(const std::string& id, const std::string& payload);
    // Drops a job that has not printed (queued, interrupted, failed); std::invalid_argument
    // for an unknown id or a job that cannot be dropped.
    void discard(const std::string& id);
    // Queues again a job that failed or was interrupted, with its attempts counted afresh.
    void retry(const std::string& id);
    // The unfinished jobs, then the most recent finished ones.
    nlohmann::json list();
    // {"queued": N, "interrupted": N, "oldest": seconds the oldest unfinished job waits}.
    nlohmann::json summary();

    nlohmann::json getConfigCallback();
    void setConfigCallback(const nlohmann::json& section);

private:
    void worker();
    // The stored job `id`; std::invalid_argument when the queue is not running or knows no
    // such job. The caller holds mMutex.
    std::optional<Job> knownLocked(const std::string& id);
    // Marks queued jobs whose time to live passed "expired"; the caller holds mMutex.
    void expireLocked(int64_t now);
    // Stores the job's new state and tells the listener; the caller holds mMutex.
    void changeLocked(Job& job, const std::string& state, int64_t now);
    void reportLocked(const Job& job);
    nlohmann::json summaryLocked();
    // summary() for the reporting thread: takes mMutex; null when the queue has no store.
    nlohmann::json currentSummary();
    bool printerReady();
    static void log(Log::Level level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

    const std::shared_ptr<PrinterManager> mPrinterManager;
    Commands::Interpreter mInterpreter;
    // Guards everything below. Lock order: mMutex, then the listener's own locks; never held
    // while a job prints (the worker holds the printer's ticket then instead).
    std::mutex mMutex;
    std::condition_variable mWake; // a job came, the printer may be ready, or stop
    Settings mSettings;
    std::unique_ptr<JobStore> mStore;
    bool mRunning = false;
    // Why the last start could not open the database (requests are refused with it); empty
    // when it could.
    std::string mStartFailure;
    // Started by start, joined by stop.
    std::thread mWorker;
    // Guards mListener; taken alone, held while the listener runs (so that after setListener
    // no call of the previous listener runs).
    std::mutex mListenerMutex;
    Listener mListener;
    // Reports posted and not yet told.
    std::atomic<size_t> mUndelivered{0};
    // Delivers the reports in order; declared last, so closed before the rest goes away.
    WorkQueue mReports{MaxPendingReports};
};

} // namespace zelvo::PrinterManager::Jobs
