// ReceiptTiming: the timing loop of the receipt benchmarks.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <exception>
#include <string>

#include "bench/QrEncodeClock.h"
#include "bench/SkipSleeps.h"
#include "bench/ThreadCpuClock.h"

namespace voltrin::bench {

// A text of the same length as `text` that differs in its last character.
inline std::string otherText(std::string text) {
    if (!text.empty())
        text.back() = text.back() == 'x' ? 'y' : 'x';
    return text;
}

// Runs `print(turn)` (turn 0, 1, 2, ...) once per iteration with sleeps skipped, and sets each
// iteration's time to the thread's CPU time less qrcodegen's encodeText, which is left out of
// the figure. An exception skips the benchmark with its text. Returns the encodeText time per
// iteration in microseconds (0 without iterations).
template <typename Print> double timeReceipts(benchmark::State& state, Print print) {
    std::chrono::nanoseconds encodeText{0};
    unsigned turn = 0;
    const SkipSleeps noPauses;
    for (auto _ : state) {
        const auto qrBefore = qrEncodeTime();
        const auto start = threadCpuTime();
        try {
            print(turn++);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            break;
        }
        const auto elapsed = threadCpuTime() - start;
        const auto library = qrEncodeTime() - qrBefore;
        encodeText += library;
        state.SetIterationTime(std::chrono::duration<double>(elapsed - library).count());
    }
    const double n = static_cast<double>(state.iterations());
    return n == 0 ? 0 : std::chrono::duration<double, std::micro>(encodeText).count() / n;
}

} // namespace voltrin::bench
