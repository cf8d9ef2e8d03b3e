// Benchmarks of the standard receipt encoded through every model's driver, bytes discarded.
// Times are the benchmark thread's CPU time (see ThreadCpuClock.h).
//
// Receipt/<model>: each receipt carries a QR code the driver has not drawn before (the receipt's
// URL and one of the same length take turns), so a model that draws its codes as rasters calls
// qrcodegen's encodeText once a receipt. That call is the library's own time: it is left out of
// the figure and reported beside it (counter encode_text_us). A model that sends its codes as a
// printer command never calls it and counts the whole receipt.
// RepeatedReceipt/<model>: the same receipt again and again, so the driver's last QR raster is
// reused: what a repeated receipt costs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <exception>
#include <string>

#include "bench/ModelRigs.h"
#include "bench/Receipt.h"
#include "bench/ReceiptTiming.h"

namespace voltrin::bench {
namespace {

void receipts(benchmark::State& state, const std::string& model, bool newCodes) {
    ModelRig* rig = modelRig(state, model);
    if (rig == nullptr)
        return;
    const Receipt& receipt = standardReceipt();
    const std::string texts[2] = {receipt.qrcode, otherText(receipt.qrcode)};
    const std::size_t bytesBefore = rig->discarder().discarded();
    const double encodeText = timeReceipts(state, [&](unsigned turn) {
        printReceipt(rig->driver(), receipt, newCodes ? texts[turn % 2] : texts[0], rig->logo());
    });
    const double n = static_cast<double>(state.iterations());
    if (n == 0)
        return;
    state.counters["bytes_per_receipt"] =
        static_cast<double>(rig->discarder().discarded() - bytesBefore) / n;
    state.counters["encode_text_us"] = encodeText;
    state.counters["logo_width"] = static_cast<double>(rig->logo().width);
}

const bool Registered = [] {
    for (const std::string& model : benchModels()) {
        benchmark::RegisterBenchmark(("Receipt/" + model).c_str(), receipts, model, true)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("RepeatedReceipt/" + model).c_str(), receipts, model, false)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
    }
    return true;
}();

} // namespace
} // namespace voltrin::bench
