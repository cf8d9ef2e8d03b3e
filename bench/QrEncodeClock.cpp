// qrcodegen::QrCode::encodeText, timed: this definition in the benchmark executable comes before
// the shared library's, so the drivers' calls reach it; it calls the library's own through
// dlsym(RTLD_NEXT) and adds the call's CPU time to the calling thread's total.
#include "bench/QrEncodeClock.h"

#include "bench/ThreadCpuClock.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include <qrcodegen/qrcodegen.hpp>

namespace voltrin::bench {

namespace {
thread_local std::chrono::nanoseconds tQrEncodeTime{0};
} // namespace

std::chrono::nanoseconds qrEncodeTime() {
    return tQrEncodeTime;
}

} // namespace voltrin::bench

namespace qrcodegen {

QrCode QrCode::encodeText(const char* text, Ecc ecl) {
    using EncodeText = QrCode (*)(const char*, Ecc);
    static const EncodeText library = [] {
        void* symbol = dlsym(RTLD_NEXT, "_ZN9qrcodegen6QrCode10encodeTextEPKcNS0_3EccE");
        if (symbol == nullptr) {
            std::fprintf(stderr, "voltrin-bench: qrcodegen's encodeText not found: %s\n",
                         dlerror());
            std::abort();
        }
        return reinterpret_cast<EncodeText>(symbol);
    }();
    const auto start = voltrin::bench::threadCpuTime();
    QrCode code = library(text, ecl);
    voltrin::bench::tQrEncodeTime += voltrin::bench::threadCpuTime() - start;
    return code;
}

} // namespace qrcodegen
