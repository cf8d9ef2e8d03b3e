// Jobs::JobQueue: acceptance, the worker that prints the head of the queue, and its reports.
#include "jobs/JobQueue.h"

#include "String.h"
#include "commands/Page.h"
#include "metrics/Counters.h"

#include <cstdarg>
#include <ctime>
#include <stdexcept>

namespace zelvo::PrinterManager::Jobs {

namespace {

// Hands the sizes of a summary (none: null) to the metrics.
void countJobs(const nlohmann::json& summary) {
    // A null summary (the reports before the last one waiting, or no store) leaves the metrics as
    // they were.
    if (summary.is_object())
        Metrics::Counters::global().jobs(summary["queued"].get<int64_t>(),
                                         summary["interrupted"].get<int64_t>());
}

using nlohmann::json;

// While jobs wait, the worker looks this often whether the printer became ready and whether a
// time to live ended; a status period is 500 ms by default.
constexpr auto ReadyPoll = std::chrono::milliseconds(200);
// Multiplies keepDays for the cut-off: 7 days gives 604800 seconds before now.
constexpr int64_t SecondsPerDay = 86400;

int64_t now() {
    return static_cast<int64_t>(std::time(nullptr));
}

// The lines of a job payload (a page, or {"lines": [...], "ttl": SECONDS}) and its time to
// live (none given: -1); std::invalid_argument says what is wrong with it.
json parseJob(const std::string& payload, int64_t& ttl) {
    // The size is checked before parsing, so a payload over 1048576 bytes is never parsed.
    if (payload.size() > JobQueue::MaxPayloadBytes)
        throw std::invalid_argument(String::format("Job too large (%zu bytes, at most %zu)",
                                                   payload.size(), JobQueue::MaxPayloadBytes));
    // Parsing without exceptions returns a discarded value on bad JSON instead of throwing.
    const json document = json::parse(payload, nullptr, false);
    if (document.is_discarded())
        throw std::invalid_argument("Malformed json");
    // A bare array is the lines itself. Any other non-object value fails the array test below.
    json lines = document;
    ttl = -1;
    if (document.is_object()) {
        if (!document.contains("lines"))
            throw std::invalid_argument("A job object needs \"lines\"");
        lines = document["lines"];
        if (document.contains("ttl")) {
            const json& value = document["ttl"];
            // A ttl of 0 is accepted and means no expiry for this job, overriding the default;
            // only -1 falls back to the settings.
            if (!value.is_number_integer() || value.get<int64_t>() < 0)
                throw std::invalid_argument("\"ttl\" must be a number of seconds");
            ttl = value.get<int64_t>();
        }
    }
    if (!lines.is_array() || lines.empty())
        throw std::invalid_argument("A job needs a non-empty array of lines");
    for (const json& line : lines)
        if (!line.is_string())
            throw std::invalid_argument("Every line of a job must be a string");
    return lines;
}

} // namespace

json JobQueue::Settings::toJson() const {
    return {{"path", path},
            {"ttl", ttl},
            {"maxQueued", maxQueued},
            {"keepDays", keepDays},
            {"attempts", attempts}};
}

void JobQueue::Settings::update(const json& section) {
    if (!section.is_object())
        return;
    // Applies one key if present. Its value must be an integer at least `least`, so maxQueued 0 or
    // attempts 0 throws. Keys left out keep their values.
    const auto number = [&](const char* key, auto& target, int64_t least) {
        if (!section.contains(key))
            return;
        const json& value = section[key];
        if (!value.is_number_integer() || value.get<int64_t>() < least)
            throw std::invalid_argument(String::format("Invalid jobs.%s", key));
        target = static_cast<std::remove_reference_t<decltype(target)>>(value.get<int64_t>());
    };
    // A throw partway leaves the earlier keys already changed on this object; setConfigCallback
    // works on a copy for that reason.
    number("ttl", ttl, 0);
    number("maxQueued", maxQueued, 1);
    number("keepDays", keepDays, 0);
    number("attempts", attempts, 1);
    if (section.contains("path")) {
        if (!section["path"].is_string() || section["path"].get<std::string>().empty())
            throw std::invalid_argument("Invalid jobs.path");
        path = section["path"].get<std::string>();
    }
}

// mInterpreter is built from mPrinterManager, which the class declares first and so is already
// set.
JobQueue::JobQueue(std::shared_ptr<PrinterManager> manager, Settings settings)
    : mPrinterManager(std::move(manager)), mInterpreter(mPrinterManager),
      mSettings(std::move(settings)) {
    // The callbacks capture this; the destructor removes them.
    mPrinterManager->addGetConfigCallback("jobs", [this] { return getConfigCallback(); });
    mPrinterManager->addSetConfigCallback(
        "jobs", [this](const json& section) { setConfigCallback(section); });
}

// stop joins the worker and drains reports before the report queue closes and the callbacks go.
JobQueue::~JobQueue() {
    stop();
    mReports.close();
    mPrinterManager->removeConfigCallbacks("jobs");
}

void JobQueue::setListener(Listener listener) {
    std::lock_guard<std::mutex> lock(mListenerMutex);
    mListener = std::move(listener);
}

// Returns at once if already running.
void JobQueue::start() {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mRunning)
        return;
    try {
        // The reason is kept so that submit can refuse with it, then the exception is rethrown.
        mStore = std::make_unique<JobStore>(mSettings.path);
        mStartFailure.clear();
    } catch (const std::exception& e) {
        mStartFailure = e.what();
        throw;
    }
    if (!mStore->setAside().empty())
        log(Log::Error, "The job database %s could not be used; kept as %s, a new one started",
            mSettings.path.c_str(), mStore->setAside().c_str());
    log(Log::Info, "Jobs in %s", mSettings.path.c_str());
    // Part of such a job may be on paper: it waits for a retry or a discard.
    const int64_t t = now();
    // Each job a previous run left "printing" is stored and reported as "interrupted".
    for (Job& job : mStore->inState("printing"))
        changeLocked(job, "interrupted", t);
    // keepDays 0 forgets every job finished before now.
    mStore->forgetFinishedBefore(t - mSettings.keepDays * SecondsPerDay);
    countJobs(summaryLocked());
    // Set under mMutex before the thread starts, so the worker's first loop test sees true.
    mRunning = true;
    mWorker = std::thread([this] { worker(); });
}

void JobQueue::stop() {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (!mRunning)
            return;
        mRunning = false;
    }
    mWake.notify_all();
    // A print under way completes first, since printPage is never interrupted.
    mWorker.join();
    // Reports may call currentSummary, which takes mMutex, so the lock is not held while draining
    // for up to 3 s.
    if (!mReports.drain(std::chrono::seconds(3)))
        log(Log::Warning, "Job reports still undelivered at stop");
    std::lock_guard<std::mutex> lock(mMutex);
    // Reset after the drain, so a report delivered later gets a null summary.
    mStore.reset();
}

json JobQueue::currentSummary() {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mStore)
        return nullptr;
    try {
        return summaryLocked();
    } catch (const std::exception& e) {
        log(Log::Error, "Could not count the jobs: %s", e.what());
        return nullptr;
    }
}

void JobQueue::reportLocked(const Job& job) {
    // Counted before posting, so a report already queued sees this one pending and carries no
    // summary.
    ++mUndelivered;
    const bool posted = mReports.post([this, job] {
        // Only the last report waiting carries the summary: a burst of changes (a queue that
        // drains) is summed up once at its end instead of once per change.
        json summary;
        // After three quick changes the count is 3. The first two deliveries bring it to 2 and 1
        // and pass null; the third reaches 0 and fetches the summary.
        if (--mUndelivered == 0)
            summary = currentSummary();
        countJobs(summary);
        std::lock_guard<std::mutex> lock(mListenerMutex);
        if (!mListener)
            return;
        try {
            mListener(job, summary);
        } catch (const std::exception& e) {
            log(Log::Error, "Could not report job %s: %s", job.id.c_str(), e.what());
        }
    });
    // When the post is refused the count is undone, so a later report can still reach 0.
    if (!posted) {
        --mUndelivered;
        log(Log::Error, "Too many job reports waiting: the %s state of job %s is not told",
            job.state.c_str(), job.id.c_str());
    }
}

// The store is updated before the report, so a failing update throws and nothing is reported.
void JobQueue::changeLocked(Job& job, const std::string& state, int64_t t) {
    job.state = state;
    job.updated = t;
    mStore->update(job);
    reportLocked(job);
}

void JobQueue::submit(const std::string& id, const std::string& payload) {
    std::lock_guard<std::mutex> lock(mMutex);
    Job job;
    job.id = id;
    job.accepted = job.updated = now();
    // A refusal is reported but never stored.
    const auto refuse = [&](const std::string& why) {
        job.state = "refused";
        job.error = why;
        log(Log::Warning, "Job %s refused: %s", id.c_str(), why.c_str());
        reportLocked(job);
    };
    if (!mRunning || !mStore)
        return refuse(mStartFailure.empty() ? "The job queue is not running"
                                            : "Job storage failed: " + mStartFailure);
    try {
        // A request sent again (a client's retry) prints nothing: it learns where the job is.
        if (const std::optional<Job> known = mStore->find(id)) {
            reportLocked(*known);
            return;
        }
        int64_t ttl = -1;
        job.lines = parseJob(payload, ttl);
        // Unfinished jobs count toward the limit: with maxQueued 10000, the 10001st is refused.
        if (mStore->countUnfinished() >= mSettings.maxQueued)
            return refuse(String::format("The job queue is full (%d jobs)", mSettings.maxQueued));
        if (ttl < 0)
            ttl = mSettings.ttl;
        // Accepted at t with the default ttl of 3600, a job expires at t + 3600; ttl 0 gives 0,
        // meaning none.
        job.expires = ttl > 0 ? job.accepted + ttl : 0;
        job.state = "queued";
    } catch (const std::invalid_argument& e) {
        return refuse(e.what());
    } catch (const std::exception& e) {
        return refuse(std::string("Job storage failed: ") + e.what());
    }
    try {
        mStore->insert(job);
    } catch (const std::exception& e) {
        return refuse(std::string("Job storage failed: ") + e.what());
    }
    reportLocked(job);
    // Wakes a worker waiting for jobs.
    mWake.notify_all();
}

// Throws instead of returning empty, so callers can dereference the result.
std::optional<Job> JobQueue::knownLocked(const std::string& id) {
    if (!mStore)
        throw std::invalid_argument("The job queue is not running");
    std::optional<Job> job = mStore->find(id);
    if (!job)
        throw std::invalid_argument("Unknown job: " + id);
    return job;
}

void JobQueue::discard(const std::string& id) {
    std::lock_guard<std::mutex> lock(mMutex);
    std::optional<Job> job = knownLocked(id);
    // Printing, printed, expired and discarded jobs cannot be discarded.
    if (job->state != "queued" && job->state != "interrupted" && job->state != "failed")
        throw std::invalid_argument("Job " + id + " is " + job->state + ": it cannot be discarded");
    changeLocked(*job, "discarded", now());
}

void JobQueue::retry(const std::string& id) {
    std::lock_guard<std::mutex> lock(mMutex);
    std::optional<Job> job = knownLocked(id);
    if (job->state != "failed" && job->state != "interrupted")
        throw std::invalid_argument("Job " + id + " is " + job->state + ": only a failed or " +
                                    "interrupted job can be retried");
    // The full attempts budget applies again.
    job->attempts = 0;
    job->error = nullptr;
    // A retried job takes its place by its acceptance again; its time to live starts anew.
    changeLocked(*job, "queued", now());
    mWake.notify_all();
}

json JobQueue::list() {
    std::lock_guard<std::mutex> lock(mMutex);
    json jobs = json::array();
    if (!mStore)
        return jobs;
    for (const Job& job : mStore->unfinished())
        jobs.push_back(job.toJson());
    // At most ListedFinished (50) finished jobs are listed, after all unfinished ones.
    for (const Job& job : mStore->recentFinished(ListedFinished))
        jobs.push_back(job.toJson());
    return jobs;
}

json JobQueue::summary() {
    std::lock_guard<std::mutex> lock(mMutex);
    return summaryLocked();
}

json JobQueue::summaryLocked() {
    if (!mStore)
        return {{"queued", 0}, {"interrupted", 0}, {"oldest", 0}};
    const int64_t oldest = mStore->oldestUnfinished();
    // A job being printed counts as queued. "oldest" never goes negative, and 0 stands for none.
    return {{"queued", mStore->countState("queued") + mStore->countState("printing")},
            {"interrupted", mStore->countState("interrupted")},
            {"oldest", oldest > 0 ? std::max<int64_t>(0, now() - oldest) : 0}};
}

json JobQueue::getConfigCallback() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mSettings.toJson();
}

// A new path takes effect at the next start; the other settings at once.
void JobQueue::setConfigCallback(const json& section) {
    std::lock_guard<std::mutex> lock(mMutex);
    // A throwing update leaves mSettings unchanged, and the exception reaches the caller.
    Settings next = mSettings;
    next.update(section);
    mSettings = next;
    mWake.notify_all();
}

void JobQueue::expireLocked(int64_t t) {
    // Each job expiredAt returns is logged and reported as "expired" at time t.
    for (Job& job : mStore->expiredAt(t)) {
        log(Log::Info, "Job %s expired", job.id.c_str());
        changeLocked(job, "expired", t);
    }
}

// Called without mMutex, since it asks the manager.
bool JobQueue::printerReady() {
    return mPrinterManager->active() && !mPrinterManager->status().hasError();
}

void JobQueue::worker() {
    // mMutex is held except while asking the printer and while printing.
    std::unique_lock<std::mutex> lock(mMutex);
    while (mRunning) {
        std::optional<Job> job;
        try {
            // Expiry runs before choosing the next job, so an expired head is never printed.
            expireLocked(now());
            job = mStore->nextQueued();
        } catch (const std::exception& e) {
            log(Log::Error, "Job storage failed: %s", e.what());
            // The predicate ends the pause early on stop.
            mWake.wait_for(lock, std::chrono::seconds(1), [this] { return !mRunning; });
            continue;
        }
        if (!job) {
            // Waits without a timeout until submit, retry, a settings change or stop notifies; a
            // spurious wake just loops.
            mWake.wait(lock);
            continue;
        }
        lock.unlock();
        const bool ready = printerReady();
        lock.lock();
        if (!ready) {
            // Polls every 200 ms while the printer is not ready; stop ends the wait.
            mWake.wait_for(lock, ReadyPoll, [this] { return !mRunning; });
            continue;
        }
        try {
            // Read again: a discard may have come while the printer was asked.
            job = mStore->find(job->id);
            if (!job || job->state != "queued")
                continue;
            // Counted when printing starts, so a crash mid-print still uses an attempt.
            ++job->attempts;
            job->error = nullptr;
            changeLocked(*job, "printing", now());
        } catch (const std::exception& e) {
            // A failing store is asked again after a pause, not in a tight loop.
            log(Log::Error, "Job storage failed: %s", e.what());
            mWake.wait_for(lock, std::chrono::seconds(1), [this] { return !mRunning; });
            continue;
        }

        // The lock is released so submit, list and discard proceed during the print; the job here
        // is a local copy.
        lock.unlock();
        const Commands::PageOutcome outcome =
            Commands::printPage(mInterpreter, *mPrinterManager, job->lines);
        lock.lock();
        job->warnings = outcome.warnings;

        try {
            if (outcome.completed) {
                changeLocked(*job, "printed", now());
            } else {
                job->error = outcome.error;
                // Only a printer fault with attempts left goes back to "queued". With attempts 3,
                // failures on attempts 1 and 2 requeue and the third marks the job "failed". Any
                // other error fails at once.
                const bool again = outcome.printerFault && job->attempts < mSettings.attempts;
                log(Log::Warning, "Job %s attempt %d failed: %s", job->id.c_str(), job->attempts,
                    outcome.error.dump().c_str());
                // Back to the head of the queue: it keeps its place by acceptance.
                changeLocked(*job, again ? "queued" : "failed", now());
            }
        } catch (const std::exception& e) {
            log(Log::Error, "Job storage failed: %s", e.what());
        }
    }
}

// Every message carries the "[Jobs::JobQueue] " tag.
void JobQueue::log(Log::Level level, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    Log::vprintTagged(level, "[Jobs::JobQueue] ", fmt, args);
    va_end(args);
}

} // namespace zelvo::PrinterManager::Jobs
