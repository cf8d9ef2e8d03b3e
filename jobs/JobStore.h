// Jobs::JobStore: the jobs in an SQLite file, each change committed durably before it is told.
#pragma once

#include "jobs/Job.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelvo::PrinterManager::Jobs {

// Not thread-safe: its owner (the job queue) serialises every call.
class JobStore {
public:
    // Opens or creates the database at `path` (WAL journal, full synchronisation: a change
    // that returned survives a power cut). A file that is not a usable database is moved aside
    // (PATH.corrupt-SECONDS) and a new one created. Throws std::runtime_error when no database
    // can be had at all, and leaves a file that failed to open for any other reason (no access,
    // locked, a full disk) as it is.
    explicit JobStore(const std::string& path);

    // Stores a new job (its seq is assigned); throws std::runtime_error on a storage failure
    // (a full disk, a read-only file) or a known id.
    void insert(Job& job);
    // Writes the job's state, attempts, updated and error.
    void update(const Job& job);
    std::optional<Job> find(const std::string& id);
    // The unfinished jobs in acceptance order.
    std::vector<Job> unfinished();
    // The first queued job in acceptance order.
    std::optional<Job> nextQueued();
    // The jobs in `state`.
    std::vector<Job> inState(const std::string& state);
    // The queued jobs whose time to live ended at `now` or before.
    std::vector<Job> expiredAt(int64_t now);
    // The jobs in `state`, and the earliest acceptance among unfinished jobs (0 when none).
    int countState(const std::string& state);
    int64_t oldestUnfinished();
    // The `limit` finished jobs changed last, most recent first.
    std::vector<Job> recentFinished(int limit);
    // Forgets finished jobs last changed before `before` (seconds since the epoch).
    void forgetFinishedBefore(int64_t before);
    // The unfinished jobs.
    int countUnfinished();

    // Where the unusable file was moved, when one was (empty otherwise).
    const std::string& setAside() const { return mSetAside; }

private:
    void open(const std::string& path);
    static Job read(SQLite::Statement& row);

    std::unique_ptr<SQLite::Database> mDb;
    std::string mSetAside;
};

} // namespace zelvo::PrinterManager::Jobs
