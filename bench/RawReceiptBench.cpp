// Benchmarks of raw printing: the standard receipt as a client library writes it (ESC/POS
// bytes), decoded and carried out through every model's driver, bytes discarded. Times are the
// benchmark thread's CPU time (see ThreadCpuClock.h); as in Receipt/<model>, qrcodegen's
// encodeText is left out (counter encode_text_us) and the QR code changes every receipt.
//
// RawReceipt/<model>: counters raw_bytes (the client's bytes) and usb_us (the time those bytes
// take over a USB full-speed link at about 1 MB/s).
#include <benchmark/benchmark.h>

#include <chrono>
#include <exception>
#include <string>

#include "api/raw/Translator.h"
#include "bench/ModelRigs.h"
#include "bench/Receipt.h"
#include "bench/ReceiptTiming.h"

namespace voltrin::bench {
namespace {

using Bytes = std::vector<unsigned char>;
namespace Raw = zelvo::PrinterManager::API::Raw;

constexpr double UsbBytesPerSecond = 1e6;

void append(Bytes& out, std::initializer_list<unsigned char> bytes) {
    out.insert(out.end(), bytes);
}

// UTF-8 to Windows-1252, as a client that selected ESC t 16 sends it (what 1252 lacks: '?').
void appendCp1252(Bytes& out, const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        unsigned long cp = c;
        std::size_t n = 1;
        if (c >= 0xf0)
            n = 4;
        else if (c >= 0xe0)
            n = 3, cp = c & 0x0f;
        else if (c >= 0xc0)
            n = 2, cp = c & 0x1f;
        for (std::size_t k = 1; k < n && i + k < text.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
        i += n;
        out.push_back(cp < 0x100 ? static_cast<unsigned char>(cp) : cp == 0x20ac ? 0x80 : '?');
    }
}

Bytes rawReceipt(const Receipt& receipt, const std::string& qrText, const Raster& logo) {
    Bytes out;
    append(out, {0x1b, 0x40, 0x1b, 0x74, 16});
    for (const ReceiptLine& line : receipt.lines) {
        append(out, {0x1b, 0x45, static_cast<unsigned char>(line.bold), 0x1b, 0x61,
                     static_cast<unsigned char>(line.center)});
        appendCp1252(out, line.text);
        out.push_back('\n');
    }
    append(out, {0x1b, 0x45, 0, 0x1b, 0x61, 1});
    const std::size_t store = qrText.size() + 3;
    append(out, {0x1d, 0x28, 0x6b, 0x03, 0x00, 0x31, 0x45, 0x31});
    append(out, {0x1d, 0x28, 0x6b, static_cast<unsigned char>(store & 0xff),
                 static_cast<unsigned char>(store >> 8), 0x31, 0x50, 0x30});
    out.insert(out.end(), qrText.begin(), qrText.end());
    append(out, {0x1d, 0x28, 0x6b, 0x03, 0x00, 0x31, 0x51, 0x30});
    append(out,
           {0x1d, 0x48, 0x02, 0x1d, 0x6b, 73, static_cast<unsigned char>(receipt.barcode.size())});
    out.insert(out.end(), receipt.barcode.begin(), receipt.barcode.end());
    const unsigned long xBytes = logo.width / 8;
    append(out,
           {0x1d, 0x76, 0x30, 0x00, static_cast<unsigned char>(xBytes & 0xff),
            static_cast<unsigned char>(xBytes >> 8), static_cast<unsigned char>(logo.height & 0xff),
            static_cast<unsigned char>(logo.height >> 8)});
    out.insert(out.end(), logo.bits.begin(), logo.bits.end());
    append(out, {0x1b, 0x61, 0, 0x1d, 0x56, 0x00});
    return out;
}

void rawReceipts(benchmark::State& state, const std::string& model) {
    ModelRig* rig = modelRig(state, model);
    if (rig == nullptr)
        return;
    const Receipt& receipt = standardReceipt();
    const Bytes streams[2] = {rawReceipt(receipt, receipt.qrcode, rig->logo()),
                              rawReceipt(receipt, otherText(receipt.qrcode), rig->logo())};
    Raw::PrintTargetOf<zelvo::PrinterManager::Printers::Driver> target(rig->driver());
    const double encodeText = timeReceipts(state, [&](unsigned turn) {
        escpos::Decoder decoder = Raw::clientDecoder();
        Raw::Translator translator(target);
        for (const auto& item : decoder.feed(streams[turn % 2]))
            translator.carryOut(item);
        translator.finish();
    });
    if (state.iterations() == 0)
        return;
    state.counters["raw_bytes"] = static_cast<double>(streams[0].size());
    state.counters["usb_us"] = static_cast<double>(streams[0].size()) / UsbBytesPerSecond * 1e6;
    state.counters["encode_text_us"] = encodeText;
}

const bool Registered = [] {
    for (const std::string& model : benchModels())
        benchmark::RegisterBenchmark(("RawReceipt/" + model).c_str(), rawReceipts, model)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
    return true;
}();

} // namespace
} // namespace voltrin::bench
