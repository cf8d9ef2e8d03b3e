// voltrin-bench: the micro-benchmarks; logging set up as the daemon does it by default.
#include <benchmark/benchmark.h>

#include "Log.h"

int main(int argc, char** argv) {
    // The daemon's default: syslog at info level, so the drivers' debug messages are composed
    // and then filtered out, as they are in production.
    Log::open("voltrin-bench", false, false);
    Log::setLevel(Log::Info);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Log::close();
    return 0;
}
