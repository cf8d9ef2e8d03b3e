// PrinterManager: lifecycle and the facade that guards every driver call.
#include "PrinterManager.h"

#include "manager/Models.h"
#include "printers/DeviceError.h"

#include "String.h"
#include "printers/Image.h"

#include <cstdarg>
#include <stdexcept>
#include <utility>

namespace zelvo::PrinterManager {

PrinterManager::PrinterManager(const std::string& devicePath, const std::string& configFile,
                               DriverFactory factory, Counting counting)
    : mDevicePath(devicePath), mConfigFile(configFile), mFactory(std::move(factory)),
      mCounted(counting == Counting::Counted),
      mOwnCounters(mCounted ? nullptr : std::make_unique<Metrics::Counters>()),
      mCounters(mCounted ? Metrics::Counters::global() : *mOwnCounters),
      mStatusTimer(Timer::Periodic, &PrinterManager::statusFunction, this) {}

void PrinterManager::setSentBytesSink(std::shared_ptr<Metrics::SentBytesSink> sink) {
    std::lock_guard<std::mutex> lock(mDriverMutex);
    mSentSink = std::move(sink);
    if (mSentSink) {
        const std::optional<Model> model = mDriver ? modelOf(*mDriver) : std::nullopt;
        mSentSink->driverChanged(model ? model->name : std::string_view());
    }
}

PrinterManager::~PrinterManager() {
    // The timer is stopped and its worker finished before any member it reaches goes away.
    stop();
}

void PrinterManager::log(Log::Level level, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    Log::vprintTagged(level, "[PrinterManager] ", fmt, args);
    va_end(args);
}

// The factory is a copy, not a call back into the manager: a construction that a stop left
// behind may finish after the manager is gone.
// What the constructor writes (a model's set-up: margins, code table, ...) goes to the sink
// like any print, so that it knows the state the printer starts from.
DriverBuild::Factory PrinterManager::driverFactory() const {
    DriverBuild::Factory factory = mFactory;
    if (!factory)
        factory = [](const std::string& path) { return detectDriver(path); };
    return [factory, sink = mSentSink, counted = mCounted](const std::string& path) {
        const Metrics::SentBytesScope bytes(sink.get(), counted);
        return factory(path);
    };
}

std::shared_ptr<DriverBuild> PrinterManager::beginBuild() {
    mBuild = std::make_shared<DriverBuild>(driverFactory(), mDevicePath);
    return mBuild;
}

void PrinterManager::installBuilt() {
    DriverBuild::Outcome outcome = mBuild->take();
    mBuild.reset(); // finished: its thread is joined at once
    if (outcome.driver) {
        mLastBuildFailure.clear();
        replaceDriver(std::move(outcome.driver));
        return;
    }
    // Detection logs its own lines on every attempt; a constructor's failure is told once,
    // and again only when the reason changes.
    if (outcome.error != mLastBuildFailure && !outcome.error.empty())
        log(Log::Error, "Could not start the printer: %s", outcome.error.c_str());
    mLastBuildFailure = outcome.error;
}

namespace {
// Taken from a string object, not a literal: GCC 12 misreads the copy of a literal this long
// inside the slot (a false -Warray-bounds).
const std::string MoreTextWarnings = "More text warnings were left out";
} // namespace

// A driver tells when its status may have changed; the status monitor then ticks at once, so a
// change is published within moments instead of at the next period. The slot only wakes the
// timer (its own lock, a leaf), so it may run on any driver thread with the driver's locks held.
void PrinterManager::replaceDriver(std::unique_ptr<Printers::Driver> driver) {
    if (driver) {
        driver->mStatusChanged.connect([this] { mStatusTimer.expireNow(); });
        driver->mTextWarning.connect([this](const std::string& warning) {
            std::lock_guard<std::mutex> lock(mTextWarningsMutex);
            if (mTextWarnings.size() < MaxTextWarnings)
                mTextWarnings.push_back(warning);
            else if (mTextWarnings.size() == MaxTextWarnings)
                mTextWarnings.push_back(MoreTextWarnings);
        });
    }
    std::unique_ptr<Printers::Driver> old;
    {
        std::lock_guard<std::mutex> identity(mIdentityMutex);
        old = std::move(mDriver);
    }
    // The old driver closes its device before a new one opens it.
    old.reset();
    if (mSentSink) {
        const std::optional<Model> model = driver ? modelOf(*driver) : std::nullopt;
        mSentSink->driverChanged(model ? model->name : std::string_view());
    }
    std::lock_guard<std::mutex> identity(mIdentityMutex);
    mDriver = std::move(driver);
}

// A constructor may wait seconds for a printer that does not answer; start waits for it
// without holding any lock of the manager, so requests are answered meanwhile and a stop can
// give the construction up.
void PrinterManager::start() {
    std::shared_ptr<DriverBuild> build;
    {
        std::lock_guard<std::mutex> config(mConfigMutex);
        if (mStarted)
            return;
        log(Log::Info, "Starting...");
        mStarted = true;
        log(Log::Info, "Detecting printer type of '%s'", mDevicePath.c_str());
        std::lock_guard<std::mutex> lock(mDriverMutex);
        mMonitoring = true;
        replaceDriver(nullptr);
        mLastBuildFailure.clear();
        build = beginBuild();
    }
    build->wait();

    std::lock_guard<std::mutex> config(mConfigMutex);
    if (!mStarted)
        return;
    {
        std::lock_guard<std::mutex> lock(mDriverMutex);
        // Stopped and started again meanwhile: that stop gave this construction up.
        if (mBuild != build)
            return;
        installBuilt();
        // A printer that cannot be configured now (busy, not answering) is not an error of
        // start: the status monitor finds it again once it is lost.
        const Metrics::SentBytesScope bytes(nullptr, mCounted);
        try {
            if (mDriver) {
                log(Log::Info, "--- PRINTER INFO --------------------");
                log(Log::Info, " Model        : %s", mDriver->getModel().c_str());
                log(Log::Info, " Manufacturer : %s", mDriver->getManufacturer().c_str());
                log(Log::Info, " Firmware Ver : %s", mDriver->getFirmwareVersion().c_str());
                log(Log::Info, " Serial #     : %s", mDriver->getSerialNumber().c_str());
                log(Log::Info, "-------------------------------------");
            }
            const nlohmann::json settings = mConfig.toJson();
            if (mDriver && settings.is_object() && settings.contains("printer")) {
                log(Log::Info, "Setting printer's config");
                mDriver->setConfig(settings["printer"]);
            }
        } catch (const std::exception& e) {
            log(Log::Error, "Could not start the printer: %s", e.what());
        }
    }
    mStatusTimer.start(statusPeriodMs());
    log(Log::Info, "Started");
}

// A construction under way is given up first: a constructor that checks
// Printers::constructionCancelled() ends within moments, any other is left to finish on its own
// thread after a short grace (its driver is then destroyed there).
void PrinterManager::stop() {
    std::lock_guard<std::mutex> config(mConfigMutex);
    if (!mStarted)
        return;
    log(Log::Info, "Stopping...");
    mStarted = false;
    mStatusTimer.stop();
    std::shared_ptr<DriverBuild> build;
    {
        std::lock_guard<std::mutex> lock(mDriverMutex);
        mMonitoring = false;
        build = std::move(mBuild);
    }
    if (build)
        build->abandon();
    {
        std::lock_guard<std::mutex> lock(mDriverMutex);
        replaceDriver(nullptr);
    }
    log(Log::Info, "Stopped!");
}

void PrinterManager::restart() {
    log(Log::Info, "Restarting...");
    bool started = false;
    {
        std::lock_guard<std::mutex> config(mConfigMutex);
        started = mStarted;
    }
    if (started) {
        stop();
        start();
    }
    log(Log::Info, "Restarted!");
}

bool PrinterManager::active() const {
    std::lock_guard<std::mutex> identity(mIdentityMutex);
    return mDriver != nullptr;
}

std::string PrinterManager::getDevice() const {
    return mDevicePath;
}

void PrinterManager::checkDriver() const {
    if (!active())
        throw std::invalid_argument("Driver not active");
}

void PrinterManager::check() {
    checkDriver();
    const Types::Status status = mDriver->getStatus();
    if (status.hasError()) {
        mCounters.error(Metrics::Error::Rejected);
        log(Log::Error, "status: %s", status.toJson().dump().c_str());
        throw std::runtime_error(
            String::format("0x%08lx", static_cast<unsigned long>(status.toBitset().to_ulong())));
    }
}

Types::Status PrinterManager::status() {
    std::lock_guard<std::mutex> lock(mDriverMutex);
    if (!mDriver)
        return Types::Status();
    const Metrics::SentBytesScope bytes(nullptr, mCounted);
    try {
        return mDriver->getStatus();
    } catch (const std::exception&) {
        return Types::Status();
    }
}

template <typename Call> auto PrinterManager::withIdentity(Call call) const {
    std::lock_guard<std::mutex> identity(mIdentityMutex);
    if (!mDriver)
        throw std::invalid_argument("Driver not active");
    return call(*mDriver);
}

std::string PrinterManager::getModel() const {
    return withIdentity([](const Printers::Driver& d) { return d.getModel(); });
}

std::string PrinterManager::getModelName() const {
    std::lock_guard<std::mutex> identity(mIdentityMutex);
    if (!mDriver)
        return {};
    const std::optional<Model> model = modelOf(*mDriver);
    return model ? std::string(model->name) : std::string();
}

std::string PrinterManager::getFirmware() const {
    return withIdentity([](const Printers::Driver& d) { return d.getFirmwareVersion(); });
}

std::string PrinterManager::getManufacturer() const {
    return withIdentity([](const Printers::Driver& d) { return d.getManufacturer(); });
}

std::string PrinterManager::getSerialNumber() const {
    return withIdentity([](const Printers::Driver& d) { return d.getSerialNumber(); });
}

std::string PrinterManager::getType() const {
    switch (withIdentity([](const Printers::Driver& d) { return d.getConnectionType(); })) {
    case Printers::Driver::Serial:
        return "Serial";
    case Printers::Driver::USB:
        return "USB";
    default:
        return "Undefined";
    }
}

std::string PrinterManager::getConnectionType() const {
    switch (withIdentity([](const Printers::Driver& d) { return d.getConnectionType(); })) {
    case Printers::Driver::Serial:
        return "serial";
    case Printers::Driver::USB:
        return "usb";
    default:
        return "";
    }
}

// Operations guarded by checkDriver alone; the guard runs again under the lock, because the
// status monitor may have dropped the driver in between.
std::unique_lock<std::recursive_mutex> PrinterManager::holdTicket() {
    return std::unique_lock<std::recursive_mutex>(mTicketMutex);
}

std::vector<std::string> PrinterManager::takeTextWarnings() {
    std::lock_guard<std::mutex> lock(mTextWarningsMutex);
    return std::exchange(mTextWarnings, {});
}

template <typename Call> auto PrinterManager::withDriver(Call call) {
    checkDriver();
    std::lock_guard<std::recursive_mutex> ticket(mTicketMutex);
    std::lock_guard<std::mutex> lock(mDriverMutex);
    checkDriver();
    const Metrics::SentBytesScope bytes(mSentSink.get(), mCounted);
    try {
        return call(*mDriver);
    } catch (const Printers::DeviceError& e) {
        dropFailedDriver(e.what());
        throw;
    }
}

// Print operations: the lock is taken before the printer-status gate, so the status checked is
// the one the printer has when the bytes go out.
template <typename Call> void PrinterManager::printing(Call call) {
    std::lock_guard<std::recursive_mutex> ticket(mTicketMutex);
    std::lock_guard<std::mutex> lock(mDriverMutex);
    const Metrics::SentBytesScope bytes(mSentSink.get(), mCounted);
    check();
    try {
        call(*mDriver);
    } catch (const Printers::DeviceError& e) {
        dropFailedDriver(e.what());
        throw;
    }
}

// The same as a status tick that finds the printer gone: the contact is published as lost
// (once), and the next tick, due at once, builds a driver for the device again.
void PrinterManager::dropFailedDriver(const std::string& reason) {
    log(Log::Error, "The device failed (%s): opening the printer again", reason.c_str());
    mCounters.error(Metrics::Error::Device);
    replaceDriver(nullptr);
    std::bitset<32> bits = mPreviousStatus;
    bits.reset(4);
    if (mMonitoring && bits != mPreviousStatus) {
        Types::Status lost;
        lost.fromBitset(bits);
        mStatusSignal.emit(lost);
        mCounters.printerStatus(static_cast<uint32_t>(bits.to_ulong()), false);
        mPreviousStatus = bits;
    }
    mStatusTimer.expireNow();
}

Types::Style PrinterManager::getStyle() {
    return withDriver([](Printers::Driver& d) { return d.getStyle(); });
}
void PrinterManager::defaults() {
    withDriver([](Printers::Driver& d) { d.setDefaults(); });
}
void PrinterManager::reset() {
    withDriver([](Printers::Driver& d) { d.reset(); });
}
void PrinterManager::verify() {
    withDriver([](Printers::Driver& d) { d.verify(); });
}

void PrinterManager::setStyle(const Types::Style& style) {
    printing([&](Printers::Driver& d) { d.setStyle(style); });
}
void PrinterManager::feed(unsigned long lines) {
    printing([&](Printers::Driver& d) { d.feed(lines); });
}
void PrinterManager::cut(bool full) {
    printing([&](Printers::Driver& d) { d.cut(full); });
    mCounters.ticketPrinted();
}
void PrinterManager::printHex(const std::string& text) {
    printing([&](Printers::Driver& d) { d.printHex(text); });
}
void PrinterManager::printQR(const Types::QrCode& code) {
    printing([&](Printers::Driver& d) { d.printQR(code); });
}
void PrinterManager::printBarcode(const Types::Barcode& code) {
    printing([&](Printers::Driver& d) { d.printBarcode(code); });
}
void PrinterManager::printImgBuffer(const std::vector<unsigned char>& bits, unsigned long width,
                                    unsigned long height) {
    printing([&](Printers::Driver& d) { d.printImgBuffer(bits, width, height); });
}

// The raster rows hold ceil(width / 8) bytes; the driver gets the width rounded up to whole
// bytes, so the padding dots (white) print and a width that is not a multiple of 8 is no error.
void PrinterManager::printImg(const std::string& path) {
    Printers::Image image;
    const int result = Printers::Image_open(path.c_str(), &image);
    struct Closer {
        Printers::Image* image;
        ~Closer() { Printers::Image_close(image); }
    } closer{&image};
    if (result < 0)
        throw std::runtime_error(String::format("Could not open image file: %s", path.c_str()));
    const unsigned long rowBytes = (static_cast<unsigned long>(image.width) + 7) / 8;
    const unsigned long width = rowBytes * 8;
    const unsigned long height = static_cast<unsigned long>(image.height);
    const std::vector<unsigned char> bits(image.data, image.data + rowBytes * height);
    printing([&](Printers::Driver& d) { d.printImgBuffer(bits, width, height); });
}

// The lock is held across all pieces, so the lines of concurrent callers never interleave.
void PrinterManager::printLine(const std::string& text) {
    printing([&](Printers::Driver& d) {
        if (text.empty()) {
            d.feed(1);
            return;
        }
        const auto pieces = String::tokenizeV(text, "\n");
        for (const auto& piece : pieces)
            d.printString(piece);
        mCounters.linesPrinted(pieces.size());
    });
}

void PrinterManager::printUtf8Line(const std::string& text) {
    printing([&](Printers::Driver& d) {
        const auto pieces = String::tokenizeV(text, "\n");
        for (const auto& piece : pieces)
            d.printUtf8Line(piece);
        mCounters.linesPrinted(pieces.size());
    });
}

} // namespace zelvo::PrinterManager
