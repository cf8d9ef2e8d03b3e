// Prometheus: a real Prometheus server for one test, on a free loopback port, in a temporary
// directory of its own, scraping one target every second.
#pragma once

#include "Process.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class Prometheus {
public:
    // Starts the server scraping 127.0.0.1:`targetPort` (path /metrics) and waits until it is
    // ready; throws std::runtime_error when it does not come up.
    explicit Prometheus(uint16_t targetPort);
    ~Prometheus();
    Prometheus(const Prometheus&) = delete;
    Prometheus& operator=(const Prometheus&) = delete;

    // The value of the first series an instant query returns; none when it returns none.
    std::optional<double> query(const std::string& expression);
    // Queries until the value is `expected` or the time-out passes; the last value seen.
    std::optional<double> waitFor(const std::string& expression, double expected,
                                  std::chrono::milliseconds timeout);

private:
    std::string mDir;
    uint16_t mPort = 0;
    std::unique_ptr<Process> mServer;
};
