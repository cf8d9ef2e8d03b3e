// SkipSleeps and the nanosleep it controls: this definition in the benchmark executable comes
// before the C library's, which it calls through dlsym(RTLD_NEXT) unless the thread skips.
#include "bench/SkipSleeps.h"

#include <dlfcn.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>

namespace voltrin::bench {

namespace {
thread_local bool tSkip = false;
} // namespace

SkipSleeps::SkipSleeps() : mWas(tSkip) {
    tSkip = true;
}

SkipSleeps::~SkipSleeps() {
    tSkip = mWas;
}

} // namespace voltrin::bench

extern "C" int nanosleep(const timespec* duration, timespec* left) {
    using Nanosleep = int (*)(const timespec*, timespec*);
    static const Nanosleep library = [] {
        void* symbol = dlsym(RTLD_NEXT, "nanosleep");
        if (symbol == nullptr) {
            std::fprintf(stderr, "voltrin-bench: nanosleep not found: %s\n", dlerror());
            std::abort();
        }
        return reinterpret_cast<Nanosleep>(symbol);
    }();
    if (voltrin::bench::tSkip) {
        if (left != nullptr)
            *left = timespec{};
        return 0;
    }
    return library(duration, left);
}
