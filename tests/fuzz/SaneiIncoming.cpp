// Fuzz target: the bytes a Sanei SK printer sends (automatic status blocks and answers to the
// identification requests) into its driver, in chunks as its reader receives them, some while a
// request waits for its answer, with quiet pauses between some of them. The SK1311 stands for
// both models: the SK1211 differs only by its widths and code tables.
#include "Fuzz.h"
#include "LinkAccess.h"

#include "printers/sanei/sk1311/Driver.h"
#include "vprinter/PtyPair.h"
#include "vprinter/Sanei.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace zelvo::PrinterManager::Printers::Sanei {

struct DriverTestAccess {
    static AutoStatus::Link& link(Driver& driver) { return driver.mDevice->link(); }
    // ESC s 02, answered by 5F 01, the model text, 00.
    static std::string identifyModel(Driver& driver) {
        return driver.identify({0x1B, 0x73, 0x02}, 2, "Could not get model of printer");
    }
};

} // namespace zelvo::PrinterManager::Printers::Sanei

namespace {

using namespace std::chrono_literals;
using zelvo::PrinterManager::Printers::AutoStatus::LinkTestAccess;
using zelvo::PrinterManager::Printers::Sanei::DriverTestAccess;
using zelvo::PrinterManager::Printers::Sanei::SK1311::Driver;
using Bytes = zelvo::PrinterManager::Printers::AutoStatus::Bytes;

class Target {
public:
    // Received bytes are never refused by an exception; an identification request that gets
    // no answer throws its documented std::runtime_error (see run).
    using Refused = fuzz::Refusals<>;

    // The driver starts against the virtual SK1311, then its reader stops and the printer is
    // muted (it still reads what the driver sends): the fuzzed chunks are the only bytes the
    // driver receives. A request is then answered, within the exchange, by the chunk the input
    // gives it.
    Target() {
        fuzz::quietLog();
        mPrinter = std::make_unique<vprinter::Sanei>(mPty, vprinter::Sanei::sk1311());
        mDriver = std::make_unique<Driver>(mPty.path());
        auto& link = DriverTestAccess::link(*mDriver);
        link.stop();
        mPrinter->setMute(true);
        // Without the reader nothing arrives later: a request not answered at once never is.
        Driver::setIdentificationTimeout(1ms);
        LinkTestAccess::afterSend(link, [this, &link] {
            if (mAnswer)
                LinkTestAccess::receive(link, mAnswer->data(), mAnswer->size());
            mAnswer.reset();
        });
    }

    // The input is a sequence of chunks: a length byte (1 + its low 5 bits bytes follow; with
    // bit 6 set the chunk answers a model request sent just before it, with bit 7 set the line
    // goes quiet after the chunk) and the chunk's bytes.
    void run(const fuzz::Input& input) {
        auto& link = DriverTestAccess::link(*mDriver);
        fuzz::forEachChunk(input.text, 32,
                           [&](unsigned char head, const unsigned char* bytes, size_t size) {
                               if (head & 0x40) {
                                   mAnswer = Bytes(bytes, bytes + size);
                                   fuzz::Refusals<std::runtime_error>::attempt(
                                       [&] { DriverTestAccess::identifyModel(*mDriver); });
                               } else {
                                   LinkTestAccess::receive(link, bytes, size);
                               }
                               if (head & 0x80)
                                   LinkTestAccess::quiet(link);
                           });
        fuzz::readOut(mDriver->getStatus());
    }

private:
    vprinter::PtyPair mPty;
    std::unique_ptr<vprinter::Sanei> mPrinter;
    std::unique_ptr<Driver> mDriver;
    std::optional<Bytes> mAnswer; // the answer to the next request
};

} // namespace

VOLTRIN_FUZZ_TARGET(Target)
