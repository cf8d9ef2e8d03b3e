// Fuzz target: the bytes a Seiko CAPD247 sends (automatic status frames and answers) into its
// driver, in chunks as its reader receives them, with quiet pauses between some of them.
#include "Fuzz.h"
#include "LinkAccess.h"

#include "printers/seiko/capd247/Driver.h"
#include "vprinter/Capd247.h"
#include "vprinter/PtyPair.h"

#include <algorithm>
#include <memory>

namespace zelvo::PrinterManager::Printers::Seiko::CAPD247 {

struct DriverTestAccess {
    static AutoStatus::Link& link(Driver& driver) { return driver.mDevice->link(); }
};

} // namespace zelvo::PrinterManager::Printers::Seiko::CAPD247

namespace {

using zelvo::PrinterManager::Printers::AutoStatus::LinkTestAccess;
using zelvo::PrinterManager::Printers::Seiko::CAPD247::Driver;
using zelvo::PrinterManager::Printers::Seiko::CAPD247::DriverTestAccess;

class Target {
public:
    // Received bytes are never refused by an exception.
    using Refused = fuzz::Refusals<>;

    // The driver starts against the virtual CAPD247, then its reader stops and the printer is
    // muted (it still reads what the driver sends): the fuzzed chunks are the only bytes the
    // driver receives.
    Target() {
        fuzz::quietLog();
        zelvo::PrinterManager::Printers::Seiko::CAPD247::setDangerousCommandsRecord(
            "/nonexistent/voltrin-fuzz-record");
        mPrinter = std::make_unique<vprinter::Capd247>(mPty);
        mDriver = std::make_unique<Driver>(mPty.path());
        DriverTestAccess::link(*mDriver).stop();
        mPrinter->setMute(true);
    }

    // The input is a sequence of chunks: a length byte (1 + its low 5 bits bytes follow; with
    // bit 7 set the line goes quiet after the chunk) and the chunk's bytes.
    void run(const fuzz::Input& input) {
        auto& link = DriverTestAccess::link(*mDriver);
        fuzz::forEachChunk(input.text, 32,
                           [&](unsigned char head, const unsigned char* bytes, size_t size) {
                               LinkTestAccess::receive(link, bytes, size);
                               if (head & 0x80)
                                   LinkTestAccess::quiet(link);
                           });
        fuzz::readOut(mDriver->getStatus());
    }

private:
    vprinter::PtyPair mPty;
    std::unique_ptr<vprinter::Capd247> mPrinter;
    std::unique_ptr<Driver> mDriver;
};

} // namespace

VOLTRIN_FUZZ_TARGET(Target)
