// The benchmarks' printers: each model's discarding driver on its virtual printer.
#pragma once

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/Discarding.h"
#include "bench/Receipt.h"
#include "printers/Driver.h"

namespace vprinter {
class PtyPair;
class VirtualPrinter;
} // namespace vprinter

namespace voltrin::bench {

// One model's virtual printer on a pseudo-terminal and its discarding driver opened on it.
class ModelRig {
public:
    ModelRig(std::unique_ptr<vprinter::PtyPair> pty,
             std::unique_ptr<vprinter::VirtualPrinter> printer,
             std::unique_ptr<zelvo::PrinterManager::Printers::Driver> driver, Discarder& discarder,
             const Receipt& receipt);
    // The driver first (it stops its threads and closes the device), then the printer.
    ~ModelRig();

    zelvo::PrinterManager::Printers::Driver& driver() { return *mDriver; }
    const Discarder& discarder() const { return mDiscarder; }
    // The receipt's logo as this model prints it: its left columns, at most the model's width.
    const Raster& logo() const { return mLogo; }

private:
    std::unique_ptr<vprinter::PtyPair> mPty;
    std::unique_ptr<vprinter::VirtualPrinter> mPrinter;
    std::unique_ptr<zelvo::PrinterManager::Printers::Driver> mDriver;
    Discarder& mDiscarder; // the driver's
    Raster mLogo;
};

// The models, by the virtual printer tool's names ("tl60", "mplus2", ...), in a fixed order.
const std::vector<std::string>& benchModels();

// The rig of `model`, made on first use (a driver's start-up takes up to a few seconds) and kept
// until the process ends. Throws std::runtime_error with the reason when the model cannot be
// set up, on every call.
ModelRig& modelRig(const std::string& model);
// modelRig for a benchmark: null, after state.SkipWithError(the reason), when the model cannot be
// set up.
ModelRig* modelRig(benchmark::State& state, const std::string& model);

} // namespace voltrin::bench
