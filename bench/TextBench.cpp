// Benchmarks of UTF-8 text on the TL60: the receipt's lines through the driver's text path
// beside the conversion and layout it replaced, and a line drawn for characters no code table
// has.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Helpers.h"
#include "bench/ModelRigs.h"
#include "bench/Receipt.h"
#include "printers/custom/tl60/Config.h"
#include "printers/text/LineDrawer.h"

namespace voltrin::bench {
namespace {

namespace Printers = zelvo::PrinterManager::Printers;

// The 40 receipt lines, every character in page 858, through printUtf8Line.
void Utf8Lines(benchmark::State& state) {
    Printers::Driver& driver = modelRig("tl60").driver();
    const auto& lines = standardReceipt().lines;
    for (auto _ : state)
        for (const ReceiptLine& line : lines)
            driver.printUtf8Line(line.text);
    state.SetItemsProcessed(state.iterations() * static_cast<long>(lines.size()));
}
BENCHMARK(Utf8Lines)->Unit(benchmark::kMicrosecond);

// The same lines as the text path had them before other tables and drawing: the code page from
// the model's settings, one conversion to it, then the layout.
void Utf8LinesBaseline(benchmark::State& state) {
    Printers::Driver& driver = modelRig("tl60").driver();
    const Printers::Custom::TL60::Config config; // the TL60's defaults, as the driver has them
    const auto& lines = standardReceipt().lines;
    for (auto _ : state)
        for (const ReceiptLine& line : lines)
            driver.printString(Helpers::utf8ToIbmCcsid(line.text, config.ibmCcsid()));
    state.SetItemsProcessed(state.iterations() * static_cast<long>(lines.size()));
}
BENCHMARK(Utf8LinesBaseline)->Unit(benchmark::kMicrosecond);

// A line of 40 Arabic characters drawn at the TL60's cell (412 x 24 dots), fonts loaded once.
void DrawnLine(benchmark::State& state) {
    Printers::Text::LineDrawer drawer;
    // "Thank you for your visit", three times over: 40 characters.
    const std::string text =
        "\u0634\u0643\u0631\u0627 \u0644\u0632\u064a\u0627\u0631\u062a\u0643\u0645 "
        "\u0634\u0643\u0631\u0627 \u0644\u0632\u064a\u0627\u0631\u062a\u0643\u0645 "
        "\u0634\u0643\u0631\u0627 \u0644\u0632\u064a\u0627\u0631\u062a\u0643";
    const Printers::Text::DrawStyle style{408, 24};
    for (auto _ : state)
        benchmark::DoNotOptimize(drawer.draw(text, style));
}
BENCHMARK(DrawnLine)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace voltrin::bench
