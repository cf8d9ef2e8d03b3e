// Fuzz target: the bytes a Custom TL60 sends (auto-status frames and answers) into its driver.
#include "Fuzz.h"

#include "printers/custom/tl60/Driver.h"
#include "vprinter/PtyPair.h"
#include "vprinter/Tl60.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace zelvo::PrinterManager::Printers::AutoStatus {

// Feeds received bytes to a link as its reader would, on the calling thread.
struct LinkTestAccess {
    static void receive(Link& link, const std::vector<unsigned char>& bytes) {
        link.incommingCallback(bytes.data(), bytes.size());
    }
};

} // namespace zelvo::PrinterManager::Printers::AutoStatus

namespace zelvo::PrinterManager::Printers::Custom::TL60 {

// Hands chunks to the driver's link on the calling thread, its reader stopped.
struct DriverTestAccess {
    static void stopReader(Driver& driver) { driver.mLink->stop(); }
    static void receive(Driver& driver, std::vector<unsigned char> bytes) {
        AutoStatus::LinkTestAccess::receive(*driver.mLink, bytes);
    }
};

} // namespace zelvo::PrinterManager::Printers::Custom::TL60

namespace {

using zelvo::PrinterManager::Printers::Custom::TL60::Driver;
using zelvo::PrinterManager::Printers::Custom::TL60::DriverTestAccess;

class Target {
public:
    // Received bytes are never refused by an exception.
    using Refused = fuzz::Refusals<>;

    // The driver starts against the virtual TL60 (about a second), then its reader and the
    // virtual printer stop: the fuzzed chunks are the only bytes it receives.
    Target() {
        fuzz::quietLog();
        mPrinter = std::make_unique<vprinter::Tl60>(mPty);
        mDriver = std::make_unique<Driver>(mPty.path());
        DriverTestAccess::stopReader(*mDriver);
        mPrinter.reset();
    }

    // The input is a sequence of chunks, each a length byte (1 + its value modulo 32 bytes
    // follow) and the chunk's bytes, as the reader would deliver them after one read.
    void run(const fuzz::Input& input) {
        const std::string& bytes = input.text;
        size_t at = 0;
        while (at < bytes.size()) {
            const size_t length = 1 + static_cast<unsigned char>(bytes[at++]) % 32;
            const size_t end = std::min(bytes.size(), at + length);
            if (at == end)
                break;
            DriverTestAccess::receive(
                *mDriver, std::vector<unsigned char>(bytes.begin() + at, bytes.begin() + end));
            at = end;
        }
        const auto status = mDriver->getStatus();
        status.toJson();
        status.hasError();
    }

private:
    vprinter::PtyPair mPty;
    std::unique_ptr<vprinter::Tl60> mPrinter;
    std::unique_ptr<Driver> mDriver;
};

} // namespace

VOLTRIN_FUZZ_TARGET(Target)
