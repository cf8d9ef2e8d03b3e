// Jobs::Job: one print job as it is stored and reported.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace zelvo::PrinterManager::Jobs {

struct Job {
    // The order of acceptance.
    int64_t seq = 0;
    std::string id;
    // The page: a JSON array of lines.
    nlohmann::json lines;
    // "queued", "printing", "printed", "failed", "expired", "discarded", "interrupted" (and
    // "refused" in answers only: such a job is never stored).
    std::string state;
    int attempts = 0;
    // Seconds since the epoch: accepted, last change, and the end of its time to live (0: none).
    int64_t accepted = 0;
    int64_t updated = 0;
    int64_t expires = 0;
    // The last failure (a page error document), null when none.
    nlohmann::json error;
    // The warnings of its last print (see Commands::PageOutcome), in its answers only.
    std::vector<std::string> warnings;

    bool finished() const {
        return state == "printed" || state == "failed" || state == "expired" ||
               state == "discarded";
    }
    // {"id", "state", "attempts", "at" (the last change, UTC), "error" when there is one,
    // "warnings" when there are any}.
    nlohmann::json toJson() const;
};

// "2026-12-13T08:00:00Z".
std::string utcText(int64_t seconds);

} // namespace zelvo::PrinterManager::Jobs
