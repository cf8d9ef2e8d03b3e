// Reading a daemon's log and its metrics page in tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>

// The number after `prefix` in the daemon's log ("Listening on 127.0.0.1:"); 0 when absent.
inline uint16_t portAfter(const std::string& log, const std::string& prefix) {
    const std::size_t at = log.find(prefix);
    return at == std::string::npos
               ? 0
               : static_cast<uint16_t>(std::stoi(log.substr(at + prefix.size())));
}

// The value of the sample `series` (name and labels as written on the page).
inline std::optional<double> sampleOf(const std::string& page, const std::string& series) {
    std::istringstream lines(page);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(series + ' ', 0) == 0)
            return std::stod(line.substr(series.size() + 1));
    return std::nullopt;
}
