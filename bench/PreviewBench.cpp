// Benchmarks of previews: the standard receipt drawn by each model's preview (its driver on an
// in-process virtual printer, the renderer on its bytes), against the time the receipt takes to
// leave the printer.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <string>

#include "bench/ModelRigs.h"
#include "bench/Receipt.h"
#include "preview/Bitmap.h"
#include "preview/page/PagePreviewer.h"

namespace voltrin::bench {
namespace {

// Thermal receipt printers print at about 250 mm/s, 8 dots a millimetre.
constexpr double PaperMmPerSecond = 250.0;
constexpr double DotsPerMm = 8.0;

// The standard receipt as a page: its lines with their style, its QR code and barcode, a cut.
nlohmann::json receiptPage() {
    const Receipt& receipt = standardReceipt();
    nlohmann::json page = nlohmann::json::array();
    for (const ReceiptLine& line : receipt.lines) {
        page.push_back(std::string(line.bold ? "@bold" : "@normal") +
                       (line.center ? " center" : " left"));
        page.push_back(line.text);
    }
    page.push_back("@normal center");
    page.push_back("@qrcode '" + receipt.qrcode + "' qrlevel m");
    page.push_back("@barcode " + receipt.barcode + " bartype CODE128 barhri under");
    page.push_back("@cut");
    return page;
}

void pagePreviews(benchmark::State& state, const std::string& model) {
    preview::PagePreviewer previewer;
    preview::PageRequest request;
    request.model = model;
    request.lines = receiptPage();
    std::vector<unsigned char> png;
    try {
        png = previewer.png(request, model); // the model's preview printer starts here
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(png = previewer.png(request, model));
    const preview::Bitmap picture = preview::Bitmap::fromPng(png.data(), png.size());
    state.counters["height_dots"] = picture.height();
    state.counters["print_us"] = picture.height() / DotsPerMm / PaperMmPerSecond * 1e6;
}

const bool Registered = [] {
    for (const std::string& model : benchModels())
        benchmark::RegisterBenchmark(("PagePreview/" + model).c_str(), pagePreviews, model)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    return true;
}();

} // namespace
} // namespace voltrin::bench
