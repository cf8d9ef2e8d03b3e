// API::Raw::Config: where raw printing listens and the bounds of one connection.
#pragma once

#include "ListenerSettings.h"
#include "Log.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace zelvo::PrinterManager::API::Raw {

class Config : public ListenerSettings {
public:
    static constexpr uint64_t DefaultPort = 9100;

    Config();
    ~Config() override = default;

    void defaults();
    // A connection that sends nothing this long is closed ("idleTimeout", seconds, fractions
    // allowed; at least 1 ms).
    std::chrono::milliseconds idleTimeout() const;
    // A connection that sends more bytes than this is closed ("maxJobBytes").
    uint64_t maxJobBytes() const;

private:
    static void log(Log::Level level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
};

} // namespace zelvo::PrinterManager::API::Raw
