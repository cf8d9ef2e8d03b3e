// Fuzz target: the bytes a Seiko CAPD247 sends (automatic status frames and answers) into its
// driver, in chunks as its reader receives them, with quiet pauses between some of them.
#include "Fuzz.h"

#include "printers/autostatus/Link.h"
#include "printers/seiko/capd247/Driver.h"
#include "vprinter/Capd247.h"
#include "vprinter/PtyPair.h"

#include <algorithm>
#include <memory>

namespace zelvo::PrinterManager::Printers::AutoStatus {

// What the reader thread does with a block it read, and with a quiet line.
struct LinkTestAccess {
    static void receive(Link& link, const unsigned char* bytes, size_t size) {
        link.incommingCallback(bytes, size);
    }
    static void quiet(Link& link) {
        if (link.mModel.framer->pending())
            link.deliver(link.mModel.framer->release());
    }
};

} // namespace zelvo::PrinterManager::Printers::AutoStatus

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
        const std::string& bytes = input.text;
        size_t at = 0;
        while (at < bytes.size()) {
            const unsigned char head = static_cast<unsigned char>(bytes[at++]);
            const size_t end = std::min(bytes.size(), at + 1 + head % 32);
            if (at == end)
                break;
            LinkTestAccess::receive(link, reinterpret_cast<const unsigned char*>(bytes.data()) + at,
                                    end - at);
            if (head & 0x80)
                LinkTestAccess::quiet(link);
            at = end;
        }
        const auto status = mDriver->getStatus();
        status.toJson();
        status.hasError();
    }

private:
    vprinter::PtyPair mPty;
    std::unique_ptr<vprinter::Capd247> mPrinter;
    std::unique_ptr<Driver> mDriver;
};

} // namespace

VOLTRIN_FUZZ_TARGET(Target)
