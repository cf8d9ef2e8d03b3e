// Fuzz target: the answers a Hengstler XPM80 gives to its driver's status requests (printer,
// sensor and feeder status, ticket monitoring), each in one or two reads, as its reader hands
// them to the waiting request.
#include "Fuzz.h"
#include "LinkAccess.h"

#include "printers/hengstler/xpm80/Driver.h"
#include "vprinter/PtyPair.h"
#include "vprinter/Xpm80.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

namespace zelvo::PrinterManager::Printers::Hengstler::XPM80 {

struct DriverTestAccess {
    static AutoStatus::Link& link(Driver& driver) { return driver.mDevice->link(); }
    // Ends the poller: the fuzzed requests run alone.
    static void stopPoller(Driver& driver) {
        driver.mRunning = false;
        driver.mPollWait.wake();
        driver.mPollThread.join();
    }
    static void setRequestTimeout(Driver& driver, std::chrono::milliseconds timeout) {
        std::lock_guard<std::mutex> lock(driver.mMutex);
        driver.mRequestTimeout = timeout;
    }
    // The request of the poller's cycle (or of a print run) numbered `step`, as they take turns.
    static void request(Driver& driver, size_t step) {
        std::lock_guard<std::mutex> lock(driver.mMutex);
        PrinterStatusPacket printer;
        TicketMonitorPacket ticket;
        switch (step % 4) {
        case 0:
            driver.requestPrinterStatus(printer);
            break;
        case 1:
            driver.requestSensorStatus();
            break;
        case 2:
            driver.requestFeederStatus();
            break;
        default:
            driver.requestTicketMonitoring(ticket);
            break;
        }
    }
};

} // namespace zelvo::PrinterManager::Printers::Hengstler::XPM80

namespace {

using namespace std::chrono_literals;
using zelvo::PrinterManager::Printers::AutoStatus::LinkTestAccess;
using zelvo::PrinterManager::Printers::Hengstler::XPM80::Driver;
using zelvo::PrinterManager::Printers::Hengstler::XPM80::DriverTestAccess;

class Target {
public:
    // A request refuses an answer of the wrong size by its result, never by an exception.
    using Refused = fuzz::Refusals<>;

    // The driver starts against the virtual XPM80, then its poller and reader stop and the
    // printer is muted (it still reads what the driver sends): each request is answered, within
    // the exchange, by the answer the input gives it.
    Target() {
        fuzz::quietLog();
        mPrinter = std::make_unique<vprinter::Xpm80>(mPty);
        mDriver = std::make_unique<Driver>(mPty.path());
        DriverTestAccess::stopPoller(*mDriver);
        auto& link = DriverTestAccess::link(*mDriver);
        link.stop();
        mPrinter->setMute(true);
        // Without the reader nothing arrives later: a request not answered at once never is.
        DriverTestAccess::setRequestTimeout(*mDriver, 1ms);
        LinkTestAccess::afterSend(link, [this, &link] { answer(link); });
    }

    // The input is a sequence of answers, one per request (printer, sensor, feeder status and
    // ticket monitoring, in turn): a head byte, then the answer's bytes. With bit 7 of the head
    // set the answer is as long as the request expects, else as its low 6 bits say; with bit 6
    // set it arrives in two reads, split in the middle.
    void run(const fuzz::Input& input) {
        mInput = &input.text;
        mAt = 0;
        for (size_t step = 0; mAt < mInput->size(); ++step)
            DriverTestAccess::request(*mDriver, step);
        fuzz::readOut(mDriver->getStatus());
        mInput = nullptr;
    }

private:
    void answer(zelvo::PrinterManager::Printers::AutoStatus::Link& link) {
        if (!mInput || mAt >= mInput->size())
            return;
        const unsigned char head = static_cast<unsigned char>((*mInput)[mAt++]);
        const size_t wanted = (head & 0x80) ? LinkTestAccess::answerRoom(link) : head % 64;
        const size_t size = std::min(wanted, mInput->size() - mAt);
        const auto* bytes = reinterpret_cast<const unsigned char*>(mInput->data()) + mAt;
        mAt += size;
        if (size == 0)
            return;
        const size_t first = (head & 0x40) ? size / 2 : size;
        if (first > 0)
            LinkTestAccess::receive(link, bytes, first);
        if (first < size)
            LinkTestAccess::receive(link, bytes + first, size - first);
    }

    vprinter::PtyPair mPty;
    std::unique_ptr<vprinter::Xpm80> mPrinter;
    std::unique_ptr<Driver> mDriver;
    const std::string* mInput = nullptr; // the input being run
    size_t mAt = 0;                      // where its next answer starts
};

} // namespace

VOLTRIN_FUZZ_TARGET(Target)
