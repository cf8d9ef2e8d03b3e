// Benchmark of the standard receipt encoded through the TL60 driver, bytes discarded.
#include <benchmark/benchmark.h>

#include "bench/DiscardingTl60.h"
#include "bench/Receipt.h"
#include "bench/Rig.h"

namespace voltrin::bench {
namespace {

void StandardReceipt(benchmark::State& state) {
    DiscardingTl60& driver = sharedRig().driver();
    const Receipt& receipt = standardReceipt();
    const std::size_t before = driver.discarded();
    for (auto _ : state)
        printReceipt(driver, receipt);
    state.counters["bytes_per_receipt"] = benchmark::Counter(
        static_cast<double>(driver.discarded() - before) / static_cast<double>(state.iterations()));
}
BENCHMARK(StandardReceipt)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace voltrin::bench
