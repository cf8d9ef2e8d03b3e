// Custom::TL60::Driver: device writes, the TL60's auto-status as data for the shared link, and
// the TL60's commands.
#include "printers/custom/tl60/Driver.h"
#include "metrics/SentBytes.h"
#include "printers/custom/tl60/IOError.h"

#include <aio.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <stdexcept>

#include "Helpers.h"
#include "String.h"
#include "printers/Construction.h"

namespace zelvo::PrinterManager::Printers::Custom::TL60 {

namespace {

using namespace std::chrono_literals;

constexpr unsigned long BufferSize = 512;
constexpr unsigned long FontADots = 18;
constexpr unsigned long FontBDots = 14;
constexpr unsigned long MaxDots = 412;

constexpr unsigned char Dle = 0x10;
constexpr unsigned char Esc = 0x1B;
constexpr unsigned char Gs = 0x1D;
constexpr unsigned char Fs = 0x1C;

constexpr unsigned char StatusRequest[] = {Dle, 0x04, 0x14};
constexpr unsigned char AutoStatusEnable[] = {Gs, 0xE0, 0x0F};
constexpr unsigned char SerialNumberRequest[] = {Fs, 0xEA, 0x52};
constexpr unsigned char LeftMargin18Dots[] = {Gs, 0x4C, 0x12, 0x00};
constexpr unsigned char PrintingArea412Dots[] = {Gs, 0x57, 0x9C, 0x01};
constexpr unsigned char AfterStyleChange[] = {Esc, 0x78, 0x02};
constexpr unsigned char CodeTable = 0x74;          // ESC t n
constexpr unsigned char UpsideDown = 0x7B;         // ESC { n
constexpr unsigned char FontSelect[] = {Fs, 0x25}; // FS % n
constexpr unsigned char FullCut[] = {Esc, 0x69};
constexpr unsigned char PartialCut[] = {Esc, 0x6D};

constexpr const char* Model = "Custom TL60";
constexpr const char* Manufacturer = "Custom";

constexpr auto StartUpSettle = 1000ms; // lets the reader start before the first request
constexpr auto AfterStatusRequest = 10ms;
constexpr auto SerialNumberTimeout = 5000ms;
constexpr auto PrintRunTimeout = 10000ms; // a cut waits this long for the motor to stop
constexpr auto TimeToCut = 500ms;         // then this long for an error report
constexpr auto MotorIdleSettle = 40ms;    // lets a motor that is about to start report it
constexpr auto ContactTimeout = 1000ms;   // for the answer to a status request
constexpr auto AnswerSettle = 100ms;      // an answer's pieces follow each other within this
// An error status with no frame for this long is asked for again (at most this often).
constexpr auto StaleErrorAfter = 1000ms;

constexpr auto IdleSleep = 10ms;

constexpr unsigned long MaxAioBytes = 2048;
constexpr auto AioRetry = 50ms;
constexpr time_t AioWaitSeconds = 10;
constexpr long AioWaitNanoseconds = 1;

// Auto-status frame: 6 bytes, the first DLE; bytes 1 to 5 carry the state. The rest of a frame
// split by a read follows within milliseconds; a start that waits longer was garbage.
constexpr size_t StatusFrameSize = 6;
constexpr auto FramePatience = 500ms;

constexpr AutoStatus::FrameRule StatusFrames{StatusFrameSize,
                                             [](unsigned char byte) { return byte == Dle; },
                                             [](unsigned char, size_t) { return true; }};

struct StatusBitRule {
    size_t byte;        // index in the frame
    unsigned char mask; // the bit is set when byte & mask is not 0
    unsigned char bit;  // Types::Status bit number
};
constexpr StatusBitRule StatusBits[] = {
    {3, 0x04, Types::Status::BitMotorMoving},
    {4, 0x80, Types::Status::BitMarkDetectionPaperJam},
    {5, 0x01, Types::Status::BitAutocutter},
    {4, 0x01, Types::Status::BitHead},
    {4, 0xFF, Types::Status::BitAutomaticRecovery}, // any recoverable error reported in byte 4
    {2, 0x04, Types::Status::BitPaperNearEnd},
    {2, 0x01, Types::Status::BitOutOfPaper},
    {2, 0x80, Types::Status::BitPaperOnMark},
};

// Waits at most `limit` for `fd` to take bytes: true once it says it can, false after the limit.
// A wait that cannot tell (it fails, or the device reports only an error) pauses for the whole
// limit, as a plain retry would.
bool waitForRoom(int fd, std::chrono::milliseconds limit) {
    pollfd entry{fd, POLLOUT, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(limit.count()));
    if (ready > 0 && (entry.revents & POLLOUT) != 0)
        return true;
    if (ready != 0)
        std::this_thread::sleep_for(limit);
    return false;
}

std::string hex(const std::vector<unsigned char>& bytes) {
    return Helpers::bytesToHex(bytes);
}

constexpr const char* Tag = "[Customm::TL60::Driver] ";

void logTagged(Log::Level level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void logTagged(Log::Level level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    Log::vprintTagged(level, Tag, format, args);
    va_end(args);
}

// One complete frame (the framer only hands over 6 bytes that begin with DLE); runs on the
// reader thread.
Types::Status decode(const AutoStatus::Bytes& frame) {
    logTagged(Log::Info, "auto-status: [%s]", hex(frame).c_str());
    std::bitset<32> bits;
    bits.set(Types::Status::BitActive);
    for (const StatusBitRule& rule : StatusBits)
        if ((frame[rule.byte] & rule.mask) != 0)
            bits.set(rule.bit);
    Types::Status status;
    status.fromBitset(bits);
    return status;
}

} // namespace

Driver::Driver(std::string path)
    : Protocol::EscPos::Driver(BufferSize, FontADots, FontBDots, MaxDots), mFd(-1) {
    log(Log::Info, "Opening device %s...", path.c_str());
    // O_NOCTTY: a pseudo-terminal or serial node must never become the daemon's controlling
    // terminal. A failed open is not reported here; the first write fails instead.
    mFd = ::open(path.c_str(), O_RDWR | O_EXCL | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);

    AutoStatus::LinkModel model;
    model.framer = std::make_unique<AutoStatus::RuleFramer>(StatusFrames);
    model.decode = decode;
    model.send = [this](const AutoStatus::Bytes& bytes) { writeAll(bytes.data(), bytes.size()); };
    model.reset = [] {}; // the TL60 reports no platen of its own
    model.statusChanged = [this] { mStatusChanged.emit(); };
    model.statusRequest.assign(std::begin(StatusRequest), std::end(StatusRequest));
    model.printRunStatusEvery.reset(); // the printer reports the end of a run by itself
    model.contactCheck = ContactTimeout;
    model.framePatience = FramePatience;
    // The serial number, its one answer, is text: a DLE always starts a status frame.
    model.answersLookLikeFrames = false;
    model.answerSettle = AnswerSettle;
    model.motorSettle = MotorIdleSettle;
    model.staleError = StaleErrorAfter;

    try {
        mLink = std::make_unique<AutoStatus::Link>(mFd, std::move(model), Tag);
        mLink->start();
        startUpPause(StartUpSettle);
        log(Log::Info, "Opened device %s.", path.c_str());
        reqStatus();
        startUpPause(AfterStatusRequest);
        activateAutoStatus();
        readSerialNumber();
        startUpPause(std::chrono::milliseconds(0));
        Driver::setDefaults();
        Driver::setConfig(mConfig.toJson()); // sends the pending ESC t first
        Driver::setStyle(Types::Style(mStyle));
    } catch (...) {
        stop();
        throw;
    }
}

// The daemon may give a construction up (it is stopping): the start-up waits end early then,
// and the constructor throws.
void Driver::startUpPause(std::chrono::milliseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    while (!constructionCancelled()) {
        const auto left = end - std::chrono::steady_clock::now();
        if (left <= std::chrono::nanoseconds::zero())
            break;
        std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(IdleSleep, left));
    }
    if (constructionCancelled())
        throw std::runtime_error("Opening the printer was given up");
}

Driver::~Driver() {
    log(Log::Info, "Closing device...");
    stop();
    log(Log::Info, "Closed device.");
}

void Driver::stop() {
    if (mLink)
        mLink->stop();
    if (mFd >= 0) {
        ::close(mFd);
        mFd = -1;
    }
}

void Driver::reset() {
    throw std::invalid_argument("Operation not supported.");
}

void Driver::setDefaults() {
    Protocol::EscPos::Driver::setDefaults();
    increaseMargins();
    writeCodeTable();
}

// The printer sends a frame whenever its state changes; a frame lost on the way would leave an
// error standing although the printer recovered, refusing every print. The link asks again
// (catchUp) while an error stands and no frame came for a while. getStatus runs between driver
// operations (the manager serialises them), so a request written here cannot split a command
// of the caller's.
Types::Status Driver::getStatus() {
    mLink->catchUp();
    return mLink->status();
}

nlohmann::json Driver::getConfig() {
    return mConfig.toJson();
}

void Driver::setConfig(nlohmann::json config) {
    log(Log::Debug, "Setting config...");
    mConfig.updateFromJson(config);
    const bool reverse = mConfig.reverse();
    write(Esc);
    write(UpsideDown);
    write(reverse ? 1 : 0);
    // The printer now prints in this orientation, so the base must order lines to match.
    mStyle.setReverse(reverse);
    writeCodeTable();
    for (unsigned char byte : FontSelect)
        write(byte);
    write(static_cast<unsigned char>(mConfig.fontType()));
    transmit();
    increaseMargins();
}

std::string Driver::getModel() const {
    return Model;
}

Printers::Driver::ConnectionType Driver::getConnectionType() const {
    return USB;
}

std::string Driver::getFirmwareVersion() const {
    return "";
}

std::string Driver::getManufacturer() const {
    return Manufacturer;
}

std::string Driver::getSerialNumber() const {
    return mSerialNumber;
}

void Driver::setStyle(const Types::Style& style) {
    Protocol::EscPos::Driver::setStyle(style);
    // The printer drops its margins on a style change; they are sent again every time.
    increaseMargins();
    for (unsigned char byte : AfterStyleChange)
        write(byte);
    transmit();
}

// The cut command only starts the print run: the printer reports the motor stopped when the
// paper has left, and an autocutter fault shortly after. Neither result is turned into an
// exception: the printer's state reaches the manager through getStatus(), which refuses the next
// print while an error flag is set. An error seen here is logged.
void Driver::cut(bool full) {
    log(Log::Debug, "Cutting paper...");
    for (unsigned char byte : full ? FullCut : PartialCut)
        write(byte);
    transmit();
    mLink->waitForPrintRunEnd(PrintRunTimeout);
    const Types::Status after = mLink->waitForError(TimeToCut);
    if (after.hasError())
        log(Log::Warning, "Printer reported an error after the cut: 0x%08lx",
            after.toBitset().to_ulong());
    log(Log::Debug, "Cut paper.");
}

void Driver::printUtf8Line(const std::string& text) {
    const std::optional<std::string> encoded = plainBytes(text, mConfig.textSettings());
    if (!encoded)
        return;
    const std::string& bytes = *encoded;
    if (Log::enabled(Log::Debug)) // the dump costs more than the conversion
        log(Log::Debug, "UTF8 conversion (%s -> [%s])", text.c_str(),
            hex(std::vector<unsigned char>(bytes.begin(), bytes.end())).c_str());
    printString(bytes);
}

// The buffer is emptied whatever happens: after a failure its bytes are lost and the next
// operation starts clean.
void Driver::transmit() {
    log(Log::Debug, "Transmitting %zu bytes...", mBuffer.size());
    try {
        writeAll(mBuffer.data(), mBuffer.size());
    } catch (...) {
        mBuffer.clear();
        throw;
    }
    mBuffer.clear();
}

// A device that takes only part of the bytes (a slow serial link, a full pty) gets the rest in
// further writes; only a write that takes nothing at all ends the transmission, so a large image
// is never cut short by the link's speed.
void Driver::writeAll(const unsigned char* data, size_t size) {
    size_t written = 0;
    while (written < size) {
        const unsigned long part =
            write_device(mFd, reinterpret_cast<const char*>(data) + written, size - written);
        if (part == 0)
            break;
        written += part;
    }
    if (written < size)
        throw IOError(String::format("Incomplete write (%zu of %zu)", written, size));
}

// A device with room takes the bytes at once: they are written directly, without the AIO
// request's two thread hand-offs (to the library's worker thread and back), which cost more than
// the write itself for a line of text. Only a device that would block (its input is full) or
// fails goes through the AIO request, whose waits, time-out and error texts then apply as before.
//
// The descriptor is non-blocking, so the AIO worker's write() fails with EAGAIN while the
// printer's input is full; the request is then submitted again once the device can take bytes
// (at most 50 ms later), for as long as the link runs (a vanished printer stops the loop
// through the destructor). A request still in progress after the 10 s wait is cancelled and
// reaped before the control block leaves scope.
unsigned long Driver::write_device(int fd, const char* data, unsigned long size) {
    std::lock_guard<std::mutex> lock(mWriteMutex);
    size = std::min(size, MaxAioBytes);
    if (!mLink->running() || constructionCancelled())
        return 0;

    ssize_t direct;
    do
        direct = ::write(fd, data, size);
    while (direct < 0 && errno == EINTR);
    if (direct > 0) {
        Metrics::bytesWritten(data, static_cast<std::size_t>(direct));
        return static_cast<unsigned long>(direct); // a part: transmit() writes the rest
    }

    struct aiocb request {};
    request.aio_fildes = fd;
    request.aio_buf = const_cast<char*>(data);
    request.aio_nbytes = size;
    request.aio_sigevent.sigev_notify = SIGEV_NONE;

    bool completed = false;
    // Whether the last wait for room ended because the device said it could take bytes: a
    // device that says so and still refuses them is given the plain pause next, so that the
    // retries never spin.
    bool roomReported = false;
    while (mLink->running() && !constructionCancelled()) {
        if (aio_write(&request) != 0) {
            const int error = errno;
            if (error == EAGAIN) {
                std::this_thread::sleep_for(AioRetry);
                continue;
            }
            Log::error("asynchronous write failed: [%d] %s", error, strerror(error));
            throw IOError(
                String::format("asynchronous write failed: [%d] %s", error, strerror(error)));
        }

        const struct aiocb* list[] = {&request};
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::seconds(AioWaitSeconds);
        int error = aio_error(&request);
        while (error == EINPROGRESS && std::chrono::steady_clock::now() < deadline) {
            const struct timespec wait = {AioWaitSeconds, AioWaitNanoseconds};
            aio_suspend(list, 1, &wait); // EINTR or EAGAIN: look again below
            error = aio_error(&request);
        }
        if (error == 0) {
            completed = true;
            break;
        }
        if (error == EINPROGRESS) {
            if (aio_cancel(fd, &request) == AIO_NOTCANCELED) {
                while (aio_error(&request) == EINPROGRESS)
                    aio_suspend(list, 1, nullptr);
            }
            aio_return(&request);
        } else {
            aio_return(&request); // releases the finished request
            if (error == EAGAIN) {
                if (roomReported) {
                    std::this_thread::sleep_for(AioRetry);
                    roomReported = false;
                } else {
                    roomReported = waitForRoom(fd, AioRetry);
                }
                continue;
            }
        }
        Log::error("asynchronous operation failed: [%d] %s", error, strerror(error));
        throw IOError(
            String::format("asynchronous operation failed: [%d] %s", error, strerror(error)));
    }
    if (!completed)
        return 0;

    const ssize_t result = aio_return(&request);
    if (result < 0) {
        const int error = errno;
        Log::error("asynchronous returned error: [%d] %s", error, strerror(error));
        throw IOError(
            String::format("asynchronous returned error: [%d] %s", error, strerror(error)));
    }
    Metrics::bytesWritten(data, static_cast<std::size_t>(result));
    return static_cast<unsigned long>(result);
}

void Driver::readSerialNumber() {
    log(Log::Info, "Reading Serial Number");
    std::vector<unsigned char> response;
    mLink->rpc(AutoStatus::Bytes(std::begin(SerialNumberRequest), std::end(SerialNumberRequest)),
               response, SerialNumberTimeout);
    log(Log::Info, "Got Serial Number: [%s]", hex(response).c_str());
    // The printer pads digits with 00 bytes where it means the digit 0.
    std::replace(response.begin(), response.end(), static_cast<unsigned char>(0x00),
                 static_cast<unsigned char>('0'));
    mSerialNumber.assign(response.begin(), response.end());
    log(Log::Info, "Parsed Serial Number: '%s'", mSerialNumber.c_str());
}

void Driver::reqStatus() {
    Log::info("Requesting status");
    for (unsigned char byte : StatusRequest)
        write(byte);
    transmit();
}

void Driver::activateAutoStatus() {
    Log::info("Activating Autostatus");
    for (unsigned char byte : AutoStatusEnable)
        write(byte);
    transmit();
}

void Driver::increaseMargins() {
    for (unsigned char byte : LeftMargin18Dots)
        write(byte);
    for (unsigned char byte : PrintingArea412Dots)
        write(byte);
    transmit();
}

void Driver::writeCodeTable() {
    write(Esc);
    write(CodeTable);
    write(static_cast<unsigned char>(mConfig.charCodeTableNumber()));
}

void Driver::log(Log::Level level, const char* format, ...) const {
    va_list args;
    va_start(args, format);
    Log::vprintTagged(level, Tag, format, args);
    va_end(args);
}

} // namespace zelvo::PrinterManager::Printers::Custom::TL60
