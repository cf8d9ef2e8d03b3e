// Eventually: waits for a condition that another thread makes true.
#pragma once

#include <chrono>
#include <thread>

// Polls `condition` every 5 ms until it holds or `timeout` passes; returns the last result.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
