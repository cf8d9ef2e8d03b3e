// SII::LinkedDriver: opening and closing the device with its link, status, waits after a print
// run and a cut, and the model's messages.
#include "printers/sii/LinkedDriver.h"

#include <cstdarg>
#include <stdexcept>

#include "String.h"

namespace zelvo::PrinterManager::Printers::SII {

namespace {

using namespace std::chrono_literals;

// PrintRunTimeout bounds verify() and the first wait of awaitCut(). TimeToCut is the wait for an
// error after each cut. TimeToReset is the pause after reset() before the second cut.
constexpr auto PrintRunTimeout = 10000ms;
constexpr auto TimeToCut = 500ms;
constexpr auto TimeToReset = 800ms;

} // namespace

// Opens nothing. The model calls openDevice() and then startLink() from its own constructor.
LinkedDriver::LinkedDriver(unsigned long bufferSize, unsigned long fontADots,
                           unsigned long fontBDots, unsigned long maxDots, const char* tag)
    : Protocol::EscPos::Driver(bufferSize, fontADots, fontBDots, maxDots), mTag(tag) {}

LinkedDriver::~LinkedDriver() {
    closeDevice();
}

void LinkedDriver::openDevice(const std::string& path, AutoStatus::LinkModel model) {
    log(Log::Debug, "Opening device %s...", path.c_str());
    // Link requests go through the same buffer and transmit() as print data, so a model's override
    // (the CAPD247's screening) sees them too.
    model.send = [this](const Bytes& bytes) {
        append(bytes);
        transmit();
    };
    if (!model.reset)
        model.reset = [this] { reset(); };
    // LinkedDevice keeps a reference to mStatusChanged, which lives as long as this driver.
    mDevice = std::make_unique<SII::LinkedDevice>(path, std::move(model), mStatusChanged, mTag);
}

void LinkedDriver::startLink(const std::string& path) {
    log(Log::Debug, "Opened device %s.", path.c_str());
    log(Log::Debug, "starting loop");
    mDevice->link().start();
}

void LinkedDriver::closeDevice() {
    if (!mDevice)
        return;
    log(Log::Debug, "Closing device...");
    // Destroying the LinkedDevice stops and joins the reader before the handle is closed.
    mDevice.reset();
    log(Log::Debug, "Closed device.");
}

Types::Status LinkedDriver::getStatus() {
    // Runs the caller-side work the reader deferred first, so the status returned reflects it.
    mDevice->link().catchUp();
    return mDevice->link().status();
}

void LinkedDriver::verify() {
    const Types::Status status = mDevice->link().waitForPrintRunEnd(PrintRunTimeout);
    if (status.hasError())
        throw std::runtime_error(errorText(status));
}

Printers::Driver::ConnectionType LinkedDriver::getConnectionType() const {
    return USB;
}

std::string LinkedDriver::getModel() const {
    return mModelName;
}

std::string LinkedDriver::getFirmwareVersion() const {
    return mFirmwareVersion;
}

std::string LinkedDriver::getManufacturer() const {
    return mManufacturer;
}

// An autocutter error right after a cut is often a blade that did not return: one reset and a
// second cut clear it; an error that remains is the caller's.
void LinkedDriver::awaitCut(bool full) {
    // This wait's result is dropped; only the error waits below decide what is thrown.
    mDevice->link().waitForPrintRunEnd(PrintRunTimeout);
    Types::Status status = mDevice->link().waitForError(TimeToCut);
    if (status.hasAutoCutterError()) {
        reset();
        mDevice->link().waitForError(TimeToReset);
        Protocol::EscPos::Driver::cut(full);
        status = mDevice->link().waitForError(TimeToCut);
    }
    if (status.hasError())
        throw std::runtime_error(errorText(status));
}

void LinkedDriver::append(const Bytes& bytes) {
    writeBytes(bytes);
}

std::string LinkedDriver::errorText(const Types::Status& status) {
    // The '#' prefix counts toward the width of 8, so word 0x10 prints "ERROR: 0x000010". A zero
    // word gets no prefix: "ERROR: 00000000".
    return String::format("ERROR: %#08lx", status.toBitset().to_ulong());
}

// The variadic arguments are forwarded as a va_list, so the tag is added once by Log and not
// formatted twice.
void LinkedDriver::log(Log::Level level, const char* format, ...) const {
    va_list args;
    va_start(args, format);
    Log::vprintTagged(level, mTag, format, args);
    va_end(args);
}

} // namespace zelvo::PrinterManager::Printers::SII
