// The fuzz target template and the pieces the targets share (input chunks, scratch directory,
// quiet log, a printer manager over a recording driver).
//
// Every target is one file stamped from the same template:
//
//     // Fuzz target: <what it feeds with the input>.
//     #include "Fuzz.h"
//     namespace {
//     class Target {
//     public:
//         // The exceptions by which the parser documents that it refuses an input.
//         using Refused = fuzz::Refusals<std::invalid_argument>;
//         Target() { ... one-time set-up ... }
//         void run(const fuzz::Input& input) { ... hand the input to the parser ... }
//     };
//     } // namespace
//     VOLTRIN_FUZZ_TARGET(Target)
//
// The template builds the Target once (on the first input) and calls run for every input. An
// exception of a type the target lists in Refused is the parser's documented way of refusing
// the input and is ignored; any other exception (a logic error that surfaces as, say,
// std::length_error or std::bad_variant_access), crashes, sanitizer reports and leaks end the
// run. The list names the parser's own types, never std::exception or std::logic_error.
//
// The same file also builds a plain executable (FuzzReplay.cpp's main) that feeds every file of
// the target's corpus to LLVMFuzzerTestOneInput, registered as a test of the normal build.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "RecordingDriver.h"
#include "manager/PrinterManager.h"
#include "types/Status.h"

namespace fuzz {

// The input bytes as text, and its split at the first line feed.
struct Input {
    Input(const uint8_t* data, size_t size) : text(reinterpret_cast<const char*>(data), size) {}
    // The text before the first line feed (all of it without one) and the text after it.
    std::pair<std::string, std::string> splitFirstLine() const;

    std::string text;
};

// Refusals<E...>::attempt(step) runs `step`, ignoring an exception of one of the types E (and
// of their subclasses), so that a target can go on with its next step; any other exception
// passes. Refusals<> ignores nothing.
template <typename... Refused> struct Refusals;

template <> struct Refusals<> {
    template <typename Step> static void attempt(Step&& step) { step(); }
};

template <typename First, typename... Rest> struct Refusals<First, Rest...> {
    template <typename Step> static void attempt(Step&& step) {
        try {
            Refusals<Rest...>::attempt(step);
        } catch (const First&) {
        }
    }
};

// Splits `text` into chunks, each a head byte followed by 1 + head % `sizes` bytes (fewer at
// the end), and calls step(head, bytes, size) for every chunk that has bytes.
template <typename Step> void forEachChunk(const std::string& text, size_t sizes, Step step) {
    size_t at = 0;
    while (at < text.size()) {
        const unsigned char head = static_cast<unsigned char>(text[at++]);
        const size_t end = std::min(text.size(), at + 1 + head % sizes);
        if (at == end)
            return;
        step(head, reinterpret_cast<const unsigned char*>(text.data()) + at, end - at);
        at = end;
    }
}

// What a caller does with a driver's status: reads it out as its clients would.
void readOut(const zelvo::PrinterManager::Types::Status& status);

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
        const fuzz::Input input(data, size);                                                       \
        TargetClass::Refused::attempt([&] { target.run(input); });                                 \
        return 0;                                                                                  \
    }
