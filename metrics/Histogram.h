// Metrics::Histogram: durations counted in fixed buckets, lock-free.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>

namespace zelvo::PrinterManager::Metrics {

class Histogram {
public:
    // The upper bounds of the buckets, in seconds (the last, +Inf, is implied).
    static constexpr std::array<double, 14> Bounds = {
        0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};

    void observe(std::chrono::nanoseconds duration);

    // Observations up to Bounds[i] (cumulative); i == Bounds.size() is every observation.
    uint64_t cumulative(std::size_t i) const;
    uint64_t count() const;
    double sumSeconds() const;
    void reset();

private:
    // Observations per bucket (not cumulative); the last one holds those beyond every bound.
    std::array<std::atomic<uint64_t>, Bounds.size() + 1> mBuckets{};
    std::atomic<uint64_t> mSumNs{0};
};

} // namespace zelvo::PrinterManager::Metrics
