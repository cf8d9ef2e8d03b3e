// SkipSleeps: while one lives, nanosleep() on its thread returns at once.
//
// The mPlus2 driver pauses 1 ms per image row after each band, so that its printer prints the
// band before the next arrives. With the bytes discarded there is no printer to wait for, and
// the pause (no CPU time, so not part of the figures) would only make a benchmark of the receipt
// take a second per iteration.
#pragma once

namespace voltrin::bench {

class SkipSleeps {
public:
    SkipSleeps();
    ~SkipSleeps();
    SkipSleeps(const SkipSleeps&) = delete;
    SkipSleeps& operator=(const SkipSleeps&) = delete;

private:
    bool mWas;
};

} // namespace voltrin::bench
