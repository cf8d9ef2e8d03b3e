// Metrics::Histogram: one relaxed increment per observation; readers sum the buckets.
#include "metrics/Histogram.h"

namespace zelvo::PrinterManager::Metrics {

// The search stops at the first bound the value does not exceed, so a bound is inclusive: 0.003 s
// passes 0.0005, 0.001 and 0.0025 and lands in bucket 3 (0.005), and anything over 10 s leaves i
// at 14, the +Inf bucket.
void Histogram::observe(std::chrono::nanoseconds duration) {
    const double seconds = std::chrono::duration<double>(duration).count();
    std::size_t i = 0;
    while (i < Bounds.size() && seconds > Bounds[i])
        ++i;
    mBuckets[i].fetch_add(1, std::memory_order_relaxed);
    // A negative duration still counts once, in bucket 0, but adds nothing to the sum.
    mSumNs.fetch_add(static_cast<uint64_t>(duration.count() > 0 ? duration.count() : 0),
                     std::memory_order_relaxed);
}

uint64_t Histogram::cumulative(std::size_t i) const {
    uint64_t total = 0;
    // The bucket count caps b, so any i at or past Bounds.size() sums every bucket.
    for (std::size_t b = 0; b <= i && b < mBuckets.size(); ++b)
        total += mBuckets[b].load(std::memory_order_relaxed);
    return total;
}

uint64_t Histogram::count() const {
    return cumulative(Bounds.size());
}

double Histogram::sumSeconds() const {
    return static_cast<double>(mSumNs.load(std::memory_order_relaxed)) / 1e9;
}

void Histogram::reset() {
    for (auto& bucket : mBuckets)
        bucket = 0;
    mSumNs = 0;
}

} // namespace zelvo::PrinterManager::Metrics
