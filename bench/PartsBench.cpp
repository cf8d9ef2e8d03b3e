// Benchmarks of the receipt's parts: line layout, code page conversion and QR codes on the TL60,
// the logo on every model, and PNG and BMP decoding.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <qrcodegen/qrcodegen.hpp>

#include "Helpers.h"
#include "bench/ImageFiles.h"
#include "bench/ModelRigs.h"
#include "bench/Receipt.h"
#include "bench/SkipSleeps.h"
#include "bench/ThreadCpuClock.h"
#include "printers/Image.h"
#include "types/QrCode.h"

namespace voltrin::bench {
namespace {

namespace Printers = zelvo::PrinterManager::Printers;
namespace Types = zelvo::PrinterManager::Types;

constexpr unsigned long Ccsid858 = 858; // the TL60's default code page

// The TL60's driver; the benchmarks of one model's parts use it.
Printers::Driver& tl60() {
    return modelRig("tl60").driver();
}

// The 40 receipt lines already in the printer's code page: layout alone.
void LineLayout(benchmark::State& state) {
    Printers::Driver& driver = tl60();
    std::vector<std::string> lines;
    for (const ReceiptLine& line : standardReceipt().lines)
        lines.push_back(Helpers::utf8ToIbmCcsid(line.text, Ccsid858));
    for (auto _ : state)
        for (const std::string& line : lines)
            driver.printString(line);
    state.SetItemsProcessed(state.iterations() * static_cast<long>(lines.size()));
}
BENCHMARK(LineLayout)->Unit(benchmark::kMicrosecond);

// The 40 receipt lines from UTF-8 to code page 858.
void Utf8ToCodePage(benchmark::State& state) {
    const auto& lines = standardReceipt().lines;
    for (auto _ : state)
        for (const ReceiptLine& line : lines)
            benchmark::DoNotOptimize(Helpers::utf8ToIbmCcsid(line.text, Ccsid858));
    state.SetItemsProcessed(state.iterations() * static_cast<long>(lines.size()));
}
BENCHMARK(Utf8ToCodePage)->Unit(benchmark::kMicrosecond);

// The receipt's logo as the model prints it (at most its width x 800 dots), into its image
// commands; the thread's CPU time (the mPlus2 driver sleeps between bands for its printer).
void ImageBanding(benchmark::State& state, const std::string& model) {
    ModelRig* rig = modelRig(state, model);
    if (rig == nullptr)
        return;
    const Raster& logo = rig->logo();
    const SkipSleeps noPauses;
    for (auto _ : state) {
        const auto start = threadCpuTime();
        try {
            rig->driver().printImgBuffer(logo.bits, logo.width, logo.height);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(threadCpuTime() - start).count());
    }
    state.counters["logo_width"] = static_cast<double>(logo.width);
}

const bool ImageBandingRegistered = [] {
    for (const std::string& model : benchModels())
        benchmark::RegisterBenchmark(("ImageBanding/" + model).c_str(), ImageBanding, model)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
    return true;
}();

// The receipt's 60-character URL as a QR code, printed again: the driver keeps the raster of
// the last code, so this is the bands alone.
void QrRendering(benchmark::State& state) {
    Printers::Driver& driver = tl60();
    const Types::QrCode qr(standardReceipt().qrcode, Types::QrCode::Medium);
    for (auto _ : state)
        driver.printQR(qr);
}
BENCHMARK(QrRendering)->Unit(benchmark::kMicrosecond);

// qrcodegen's encodeText for the receipt's URL: the library's own time, which a new code costs.
void QrSymbol(benchmark::State& state) {
    const std::string& text = standardReceipt().qrcode;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            qrcodegen::QrCode::encodeText(text.c_str(), qrcodegen::QrCode::Ecc::MEDIUM));
}
BENCHMARK(QrSymbol)->Unit(benchmark::kMicrosecond);

// The 576 x 800 logo files, written once into a temporary directory.
class LogoFiles {
public:
    LogoFiles() {
        char pattern[] = "/tmp/voltrin-bench.XXXXXX";
        if (!mkdtemp(pattern))
            throw std::runtime_error("cannot make a temporary directory");
        mDir = pattern;
        const Receipt& receipt = standardReceipt();
        png = mDir + "/logo.png";
        bmp = mDir + "/logo.bmp";
        writeLogoPng(png, receipt.sourceWidth, receipt.logoHeight);
        writeLogoBmp(bmp, receipt.sourceWidth, receipt.logoHeight);
    }
    ~LogoFiles() { std::filesystem::remove_all(mDir); }
    std::string png;
    std::string bmp;

private:
    std::string mDir;
};

const LogoFiles& logoFiles() {
    static const LogoFiles files;
    return files;
}

void decode(benchmark::State& state, const std::string& path) {
    for (auto _ : state) {
        Printers::Image image;
        if (Printers::Image_open(path.c_str(), &image) != 0) {
            state.SkipWithError(("cannot decode " + path).c_str());
            break;
        }
        benchmark::DoNotOptimize(image.data);
        Printers::Image_close(&image);
    }
}

void PngDecoding(benchmark::State& state) {
    decode(state, logoFiles().png);
}
BENCHMARK(PngDecoding)->Unit(benchmark::kMicrosecond);

void BmpDecoding(benchmark::State& state) {
    decode(state, logoFiles().bmp);
}
BENCHMARK(BmpDecoding)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace voltrin::bench
