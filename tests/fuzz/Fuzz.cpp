// The pieces the fuzz targets share: scratch directory, quiet log and the recording rig.
#include "Fuzz.h"

#include "Log.h"

#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace fuzz {

namespace {

// Empty until scratchDir first runs; removeScratchDir reads it at exit.
std::string gScratchDir;

// Registered with atexit, so errors are swallowed rather than thrown during exit.
void removeScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(gScratchDir, ignored);
}

} // namespace

// For example, "ab\ncd" gives {"ab", "cd"}, "ab\n" gives {"ab", ""}, and "ab" with no line feed
// gives {"ab", ""}.
std::pair<std::string, std::string> Input::splitFirstLine() const {
    const size_t end = text.find('\n');
    if (end == std::string::npos)
        return {text, ""};
    return {text.substr(0, end), text.substr(end + 1)};
}

void readOut(const zelvo::PrinterManager::Types::Status& status) {
    // Results are discarded; the calls only run the status code paths a client would reach.
    status.toJson();
    status.hasError();
}

// Log::setLevel(Error) still lets errors through; a mask holding only LOG_EMERG, which the log
// never uses, keeps syslog (and the system journal) free of the millions of fuzzed requests.
void quietLog() {
    Log::setLevel(Log::Error);
    setlogmask(LOG_MASK(LOG_EMERG));
}

const std::string& scratchDir() {
    if (gScratchDir.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "voltrin-fuzz-XXXXXX");
        // mkdtemp replaces the XXXXXX in place, which is why the pattern is a mutable string
        // passed through data().
        if (!mkdtemp(pattern.data()))
            throw std::system_error(errno, std::generic_category(), "mkdtemp");
        gScratchDir = pattern;
        std::filesystem::current_path(gScratchDir);
        std::atexit(removeScratchDir);
    }
    return gScratchDir;
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Checked after the write, so a file that failed to open and a failed write both throw.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

void copySampleImages() {
    for (const auto& entry : std::filesystem::directory_iterator(VOLTRIN_FUZZ_IMAGES))
        std::filesystem::copy_file(entry.path(),
                                   std::filesystem::path(scratchDir()) / entry.path().filename(),
                                   std::filesystem::copy_options::overwrite_existing);
}

zelvo::PrinterManager::PrinterManager::DriverFactory recordingFactory(RecordingDriver** latest) {
    return [latest](const std::string&) {
        auto driver = std::make_unique<RecordingDriver>();
        // Only BitActive is set, so the manager sees an active printer with no error bits.
        std::bitset<32> active;
        active.set(zelvo::PrinterManager::Types::Status::BitActive);
        driver->mStatusToReport.fromBitset(active);
        // Overwritten for each driver made, so it always points at the newest one.
        if (latest)
            *latest = driver.get();
        return driver;
    };
}

RecordingRig::RecordingRig() {
    quietLog();
    const std::string config = scratchDir() + "/voltrin.json";
    // 3600000 ms is one hour between status monitor ticks.
    writeFile(config, R"({"statusPeriod": 3600000})");
    mManager = std::make_shared<zelvo::PrinterManager::PrinterManager>(
        "/nonexistent/printer", config, recordingFactory(&mDriver));
    mManager->readConfigFile();
    mManager->start();
    if (!mManager->active())
        throw std::logic_error("the recording driver did not start");
}

RecordingRig::~RecordingRig() {
    mManager->stop();
}

// The order matters: transmit flushes the bytes that setDefaults and setStyle produced before the
// record is cleared, so only the next input's output is left in it.
void RecordingRig::fresh() {
    mDriver->setDefaults();
    mDriver->setStyle(zelvo::PrinterManager::Types::Style());
    mDriver->transmit();
    mDriver->mTransmissions.clear();
}

} // namespace fuzz
