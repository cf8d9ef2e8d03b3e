// Jobs::Job: the reported form of a job.
#include "jobs/Job.h"

#include <ctime>

namespace zelvo::PrinterManager::Jobs {

// Uses POSIX gmtime_r. The formatted text is 20 characters, so 32 bytes leaves room for the
// terminating NUL.
std::string utcText(int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// The "error" and "warnings" keys appear only when set, so a job without them has four keys.
nlohmann::json Job::toJson() const {
    nlohmann::json document = {
        {"id", id}, {"state", state}, {"attempts", attempts}, {"at", utcText(updated)}};
    if (!error.is_null())
        document["error"] = error;
    if (!warnings.empty())
        document["warnings"] = warnings;
    return document;
}

} // namespace zelvo::PrinterManager::Jobs
