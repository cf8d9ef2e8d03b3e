// The fuzz target template and the pieces the targets share (scratch directory, quiet log,
// a printer manager over a recording driver).
//
// Every target is one file stamped from the same template:
//
//     // Fuzz target: <what it feeds with the input>.
//     #include "Fuzz.h"
//     namespace {
//     class Target {
//     public:
//         Target() { ... one-time set-up ... }
//         void run(const fuzz::Input& input) { ... hand the input to the parser ... }
//     };
//     } // namespace
//     VOLTRIN_FUZZ_TARGET(Target)
//
// The template builds the Target once (on the first input) and calls run for every input. A
// standard exception that leaves run is the parser's documented way of refusing the input and
// is ignored; crashes, sanitizer reports, leaks and any other exception end the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "RecordingDriver.h"
#include "manager/PrinterManager.h"

namespace fuzz {

// The input bytes as text, and its split at the first line feed.
struct Input {
    Input(const uint8_t* data, size_t size) : text(reinterpret_cast<const char*>(data), size) {}
    // The text before the first line feed (all of it without one) and the text after it.
    std::pair<std::string, std::string> splitFirstLine() const;

    std::string text;
};

// Runs `step`, ignoring the standard exception by which it refuses its input, so that a target
// can go on with its next step.
template <typename Step> void attempt(Step step) {
    try {
        step();
    } catch (const std::exception&) {
    }
}

// Silences the log: every message is still composed, none reaches syslog.
void quietLog();

// A fresh private directory, made the working directory for the rest of the process (so files
// named by the input resolve inside it); removed at a normal exit. The same path on every call.
const std::string& scratchDir();

// Writes `bytes` to `path` (created or truncated).
void writeFile(const std::string& path, const std::string& bytes);

// Copies the sample images of tests/fuzz/images (a PNG, BMPs, a raw raster) into the scratch
// directory, for the targets whose commands print image files named by the input.
void copySampleImages();

// Makes recording drivers that report an active printer without errors, so every print
// request reaches them; `latest` (if given) is pointed at each driver it makes.
zelvo::PrinterManager::PrinterManager::DriverFactory
recordingFactory(RecordingDriver** latest = nullptr);

// A started printer manager whose driver records instead of printing, in the scratch directory
// with the configuration file "voltrin.json" there. The status monitor ticks once an hour only,
// so the fuzzed calls run alone.
class RecordingRig {
public:
    RecordingRig();
    ~RecordingRig();

    // Back to a default style and an empty record, so that inputs do not pile up state.
    void fresh();

    const std::shared_ptr<zelvo::PrinterManager::PrinterManager>& manager() const {
        return mManager;
    }
    RecordingDriver& driver() { return *mDriver; }

private:
    std::shared_ptr<zelvo::PrinterManager::PrinterManager> mManager;
    RecordingDriver* mDriver = nullptr; // owned by mManager
};

} // namespace fuzz

#define VOLTRIN_FUZZ_TARGET(TargetClass)                                                           \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {                      \
        static TargetClass target;                                                                 \
        try {                                                                                      \
            target.run(fuzz::Input(data, size));                                                   \
        } catch (const std::exception&) {                                                          \
        }                                                                                          \
        return 0;                                                                                  \
    }
