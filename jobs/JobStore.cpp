// Jobs::JobStore: schema, durability settings and the queries of the job queue.
#include "jobs/JobStore.h"

#include <sqlite3.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <stdexcept>

namespace zelvo::PrinterManager::Jobs {

namespace {

constexpr const char* Schema = "CREATE TABLE IF NOT EXISTS jobs ("
                               "seq INTEGER PRIMARY KEY AUTOINCREMENT, "
                               "id TEXT NOT NULL UNIQUE, "
                               "lines TEXT NOT NULL, "
                               "state TEXT NOT NULL, "
                               "attempts INTEGER NOT NULL, "
                               "accepted INTEGER NOT NULL, "
                               "updated INTEGER NOT NULL, "
                               "expires INTEGER NOT NULL, "
                               "error TEXT)";
// A database that opened but failed its check.
struct DamagedDatabase : std::runtime_error {
    using std::runtime_error::runtime_error;
};

constexpr const char* Columns =
    "seq, id, lines, state, attempts, accepted, updated, expires, error";

// True for the failures of a file that holds no usable database.
bool unusable(const std::exception& failure) {
    if (const auto* sqlite = dynamic_cast<const SQLite::Exception*>(&failure)) {
        // Extended result codes keep the primary code in their low byte, so SQLITE_CORRUPT_VTAB
        // (267) masks to SQLITE_CORRUPT (11) and counts as damage too.
        const int code = sqlite->getErrorCode() & 0xFF; // the primary result code
        return code == SQLITE_NOTADB || code == SQLITE_CORRUPT;
    }
    // A failure that is not from SQLite counts only when it is the quick_check failure thrown by
    // open.
    return dynamic_cast<const DamagedDatabase*>(&failure) != nullptr;
}

} // namespace

// Each failure of the first open is sorted by unusable: any other failure is rethrown with the
// path and leaves the file untouched. A file that is not a database, or that fails its check, is
// renamed aside and opened again once; if that second open fails, its exception leaves the
// constructor.
JobStore::JobStore(const std::string& path) {
    try {
        open(path);
    } catch (const std::exception& first) {
        // Only a file that is not a database, or a damaged one, is replaced. One that cannot be
        // opened for another reason (a read-only or missing directory, a lock held by another
        // process, a full disk) may be perfectly good: it stays where it is, untouched.
        if (!unusable(first))
            throw std::runtime_error("Could not open the job database " + path + ": " +
                                     first.what());
        // Kept for whoever wants to look at it, and the queue starts afresh so that printing
        // goes on.
        mDb.reset();
        // For example, path "jobs.db" at 1000 seconds since the epoch becomes
        // "jobs.db.corrupt-1000".
        mSetAside = path + ".corrupt-" + std::to_string(std::time(nullptr));
        std::error_code ec;
        std::filesystem::rename(path, mSetAside, ec);
        if (ec)
            throw std::runtime_error("Could not open the job database " + path + ": " +
                                     first.what());
        // The WAL and shared-memory files follow the main file so that the fresh database does not
        // pick them up; ec is not checked here, so a missing sidecar does not stop the reopen.
        for (const char* suffix : {"-wal", "-shm"})
            std::filesystem::rename(path + suffix, mSetAside + suffix, ec);
        open(path);
    }
}

void JobStore::open(const std::string& path) {
    // The third argument is SQLiteCpp's busy timeout in milliseconds: a lock held elsewhere is
    // waited on for up to 2000 ms before the open fails.
    mDb = std::make_unique<SQLite::Database>(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE,
                                             2000);
    mDb->exec("PRAGMA journal_mode=WAL");
    // FULL: a transaction that returned is on the disk, also after a power cut.
    mDb->exec("PRAGMA synchronous=FULL");
    mDb->exec(Schema);
    // The index serves each query that filters on state and orders by seq, such as nextQueued and
    // inState.
    mDb->exec("CREATE INDEX IF NOT EXISTS jobs_state ON jobs (state, seq)");
    // Reads every page once: a damaged file fails here rather than in the middle of printing.
    SQLite::Statement check(*mDb, "PRAGMA quick_check");
    // quick_check yields a single "ok" row for a sound file; no row, or any other text, is treated
    // as damage.
    if (!check.executeStep() || check.getColumn(0).getString() != "ok")
        throw DamagedDatabase("the database is damaged");
}

// Column positions follow Columns, which every SELECT here puts first. The parse is called without
// exceptions, so malformed JSON gives a discarded value rather than throwing.
Job JobStore::read(SQLite::Statement& row) {
    Job job;
    job.seq = row.getColumn(0).getInt64();
    job.id = row.getColumn(1).getString();
    job.lines = nlohmann::json::parse(row.getColumn(2).getString(), nullptr, false);
    job.state = row.getColumn(3).getString();
    job.attempts = row.getColumn(4).getInt();
    job.accepted = row.getColumn(5).getInt64();
    job.updated = row.getColumn(6).getInt64();
    job.expires = row.getColumn(7).getInt64();
    // A NULL error column leaves job.error at whatever Job gives it by default.
    if (!row.getColumn(8).isNull())
        job.error = nlohmann::json::parse(row.getColumn(8).getString(), nullptr, false);
    return job;
}

// A duplicate id breaks the UNIQUE constraint and exec throws. seq is the rowid, and AUTOINCREMENT
// never reuses a deleted one, so acceptance order holds after forgetFinishedBefore.
void JobStore::insert(Job& job) {
    SQLite::Statement insert(*mDb, "INSERT INTO jobs (id, lines, state, attempts, accepted, "
                                   "updated, expires, error) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    insert.bind(1, job.id);
    insert.bind(2, job.lines.dump());
    insert.bind(3, job.state);
    insert.bind(4, job.attempts);
    insert.bind(5, job.accepted);
    insert.bind(6, job.updated);
    insert.bind(7, job.expires);
    if (job.error.is_null())
        insert.bind(8);
    else
        insert.bind(8, job.error.dump());
    insert.exec();
    job.seq = mDb->getLastInsertRowid();
}

// Only the mutable columns change; lines, accepted and expires stay as inserted. An unknown id
// matches no row and raises no error.
void JobStore::update(const Job& job) {
    SQLite::Statement update(
        *mDb, "UPDATE jobs SET state = ?, attempts = ?, updated = ?, error = ? WHERE id = ?");
    update.bind(1, job.state);
    update.bind(2, job.attempts);
    update.bind(3, job.updated);
    if (job.error.is_null())
        update.bind(4);
    else
        update.bind(4, job.error.dump());
    update.bind(5, job.id);
    update.exec();
}

std::optional<Job> JobStore::find(const std::string& id) {
    SQLite::Statement query(*mDb, std::string("SELECT ") + Columns + " FROM jobs WHERE id = ?");
    query.bind(1, id);
    if (!query.executeStep())
        return std::nullopt;
    return read(query);
}

// The three states listed here are what unfinished means throughout: oldestUnfinished,
// countUnfinished, recentFinished and forgetFinishedBefore repeat the same list, so a change must
// be made in all five.
std::vector<Job> JobStore::unfinished() {
    SQLite::Statement query(*mDb, std::string("SELECT ") + Columns +
                                      " FROM jobs WHERE state IN ('queued', 'printing', "
                                      "'interrupted') ORDER BY seq");
    std::vector<Job> jobs;
    while (query.executeStep())
        jobs.push_back(read(query));
    return jobs;
}

std::optional<Job> JobStore::nextQueued() {
    SQLite::Statement query(*mDb, std::string("SELECT ") + Columns +
                                      " FROM jobs WHERE state = 'queued' ORDER BY seq LIMIT 1");
    if (!query.executeStep())
        return std::nullopt;
    return read(query);
}

std::vector<Job> JobStore::inState(const std::string& state) {
    SQLite::Statement query(*mDb, std::string("SELECT ") + Columns +
                                      " FROM jobs WHERE state = ? ORDER BY seq");
    query.bind(1, state);
    std::vector<Job> jobs;
    while (query.executeStep())
        jobs.push_back(read(query));
    return jobs;
}

// An expires of 0 means no time to live. With expires 100, now 100 selects the job and now 99 does
// not.
std::vector<Job> JobStore::expiredAt(int64_t now) {
    SQLite::Statement query(*mDb, std::string("SELECT ") + Columns +
                                      " FROM jobs WHERE state = 'queued' AND expires > 0 AND "
                                      "expires <= ? ORDER BY seq");
    query.bind(1, now);
    std::vector<Job> jobs;
    while (query.executeStep())
        jobs.push_back(read(query));
    return jobs;
}

int JobStore::countState(const std::string& state) {
    SQLite::Statement query(*mDb, "SELECT COUNT(*) FROM jobs WHERE state = ?");
    query.bind(1, state);
    // COUNT(*) always yields one row, so the step's result is not checked.
    query.executeStep();
    return query.getColumn(0).getInt();
}

int64_t JobStore::oldestUnfinished() {
    SQLite::Statement query(*mDb, "SELECT MIN(accepted) FROM jobs WHERE state IN ('queued', "
                                  "'printing', 'interrupted')");
    // MIN over no rows still yields one row holding NULL, which becomes 0.
    if (!query.executeStep() || query.getColumn(0).isNull())
        return 0;
    return query.getColumn(0).getInt64();
}

std::vector<Job> JobStore::recentFinished(int limit) {
    SQLite::Statement query(*mDb, std::string("SELECT ") + Columns +
                                      " FROM jobs WHERE state NOT IN ('queued', 'printing', "
                                      "'interrupted') ORDER BY updated DESC, seq DESC LIMIT ?");
    query.bind(1, limit);
    std::vector<Job> jobs;
    while (query.executeStep())
        jobs.push_back(read(query));
    return jobs;
}

void JobStore::forgetFinishedBefore(int64_t before) {
    SQLite::Statement remove(*mDb, "DELETE FROM jobs WHERE state NOT IN ('queued', 'printing', "
                                   "'interrupted') AND updated < ?");
    remove.bind(1, before);
    remove.exec();
}

int JobStore::countUnfinished() {
    SQLite::Statement query(
        *mDb, "SELECT COUNT(*) FROM jobs WHERE state IN ('queued', 'printing', 'interrupted')");
    query.executeStep();
    return query.getColumn(0).getInt();
}

} // namespace zelvo::PrinterManager::Jobs
