// Benchmark of one log line as the daemon writes it: to syslog (whose socket may be missing, as
// in a container) and, with -e, mirrored on standard error (sent to /dev/null here).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include "Log.h"

namespace voltrin::bench {
namespace {

// Argument: 1 mirrors the lines on standard error.
void LogLine(benchmark::State& state) {
    const bool mirror = state.range(0) != 0;
    const int saved = dup(STDERR_FILENO);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null, STDERR_FILENO);
    Log::setStdErr(mirror);
    for (auto _ : state)
        Log::info("[TCP::Service] Request: \"%s\" [%s]", "Hello", "48 65 6C 6C 6F");
    Log::setStdErr(false);
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(null);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(LogLine)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace voltrin::bench
