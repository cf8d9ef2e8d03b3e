// Custom::TL60::Driver: device access, reader thread, auto-status and the TL60's commands.
#include "printers/custom/tl60/Driver.h"
#include "printers/custom/tl60/IOError.h"

#include <aio.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <initializer_list>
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
constexpr auto StatusPoll = 5ms;
constexpr auto AnswerSettle = 100ms; // an answer's pieces follow each other within this
constexpr auto RpcSlice = 50ms; // a request's wait looks for a given-up construction this often
// An error status with nothing received for this long is asked for again (at most this often).
constexpr auto StaleErrorAfter = 1000ms;

constexpr auto IdleSleep = 10ms;
constexpr auto ErrorSleep = 1000ms; // after a failed wait or read, and while the device is gone
constexpr size_t ReadChunk = 512;

constexpr unsigned long MaxAioBytes = 2048;
constexpr auto AioRetry = 50ms;
constexpr time_t AioWaitSeconds = 10;
constexpr long AioWaitNanoseconds = 1;

// Auto-status frame: 6 bytes, the first DLE; bytes 1 to 5 carry the state. The rest of a frame
// split by a read follows within milliseconds; a start that waits longer was garbage.
constexpr size_t StatusFrameSize = 6;
constexpr auto FramePatience = 500ms;

AutoStatus::FrameRule statusFrames() {
    return {StatusFrameSize, [](unsigned char byte) { return byte == Dle; },
            [](unsigned char, size_t) { return true; }};
}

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

} // namespace

Driver::Driver(std::string path)
    : Protocol::EscPos::Driver(BufferSize, FontADots, FontBDots, MaxDots), mFd(-1),
      mFramer(statusFrames()), mRunning(false) {
    log(Log::Info, "Opening device %s...", path.c_str());
    // O_NOCTTY: a pseudo-terminal or serial node must never become the daemon's controlling
    // terminal. A failed open is not reported here; the first write fails instead.
    mFd = ::open(path.c_str(), O_RDWR | O_EXCL | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);

    // mRunning is raised before the thread exists: a stop request can then never be overwritten
    // by a reader that starts late.
    mRunning = true;
    try {
        mListenerThread = std::thread(&Driver::listenerFunction, this);
    } catch (...) {
        mRunning = false;
        stop();
        throw;
    }

    try {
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
    mRunning = false;
    mWait.wake();
    if (mListenerThread.joinable())
        mListenerThread.join();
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
// error standing although the printer recovered, refusing every print. getStatus runs between
// driver operations (the manager serialises them), so a request written here cannot split a
// command of the caller's.
Types::Status Driver::getStatus() {
    const Types::Status current = status();
    if (current.hasError() && mRunning)
        askStatusAgain();
    return current;
}

void Driver::askStatusAgain() {
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> lock(mStatusMutex);
        if (now - std::max(mLastReceived, mLastAsked) < StaleErrorAfter)
            return;
        mLastAsked = now;
    }
    std::unique_lock<std::mutex> write(mWriteMutex, std::try_to_lock);
    if (!write.owns_lock() || mFd < 0)
        return;
    log(Log::Info, "Status error unchanged for a while: asking the printer again");
    // Non-blocking: a printer that takes nothing now is asked on a later call. A request cut
    // short is completed, so that the printer never sees half of it.
    size_t done = 0;
    for (int attempt = 0; attempt < 20 && done < sizeof StatusRequest; ++attempt) {
        const ssize_t count = ::write(mFd, StatusRequest + done, sizeof StatusRequest - done);
        if (count > 0) {
            done += static_cast<size_t>(count);
            continue;
        }
        if (count < 0 && errno != EAGAIN && errno != EINTR)
            return;
        if (done == 0)
            return;
        std::this_thread::sleep_for(IdleSleep);
    }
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
    waitForPrintRunEnd(PrintRunTimeout);
    const Types::Status after = waitForError(TimeToCut);
    if (after.hasError())
        log(Log::Warning, "Printer reported an error after the cut: 0x%08lx",
            after.toBitset().to_ulong());
    log(Log::Debug, "Cut paper.");
}

void Driver::printUtf8Line(const std::string& text) {
    const std::string bytes = Helpers::utf8ToIbmCcsid(text, mConfig.ibmCcsid());
    if (Log::enabled(Log::Debug)) // the dump costs more than the conversion
        log(Log::Debug, "UTF8 conversion (%s -> [%s])", text.c_str(),
            hex(std::vector<unsigned char>(bytes.begin(), bytes.end())).c_str());
    printString(bytes);
}

// The buffer is emptied whatever happens: after a failure its bytes are lost and the next
// operation starts clean.
void Driver::transmit() {
    const unsigned long size = mBuffer.size();
    log(Log::Debug, "Transmitting %lu bytes...", size);
    // A device that takes only part of the bytes (a slow serial link, a full pty) gets the
    // rest in further writes; only a write that takes nothing at all ends the transmission, so
    // a large image is never cut short by the link's speed.
    unsigned long written = 0;
    try {
        while (written < size) {
            const unsigned long part = write_device(
                mFd, reinterpret_cast<const char*>(mBuffer.data()) + written, size - written);
            if (part == 0)
                break;
            written += part;
        }
    } catch (...) {
        mBuffer.clear();
        throw;
    }
    mBuffer.clear();
    if (written < size)
        throw IOError(String::format("Incomplete write (%lu of %lu)", written, size));
}

// A device with room takes the bytes at once: they are written directly, without the AIO
// request's two thread hand-offs (to the library's worker thread and back), which cost more than
// the write itself for a line of text. Only a device that would block (its input is full) or
// fails goes through the AIO request, whose waits, time-out and error texts then apply as before.
//
// The descriptor is non-blocking, so the AIO worker's write() fails with EAGAIN while the
// printer's input is full; the request is then submitted again once the device can take bytes
// (at most 50 ms later), for as long as the reader runs (a vanished printer stops the loop
// through the destructor). A request still in progress after the 10 s wait is cancelled and
// reaped before the control block leaves scope.
unsigned long Driver::write_device(int fd, const char* data, unsigned long size) {
    std::lock_guard<std::mutex> lock(mWriteMutex);
    size = std::min(size, MaxAioBytes);
    if (!mRunning || constructionCancelled())
        return 0;

    ssize_t direct;
    do
        direct = ::write(fd, data, size);
    while (direct < 0 && errno == EINTR);
    if (direct > 0)
        return static_cast<unsigned long>(direct); // a part: transmit() writes the rest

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
    while (mRunning && !constructionCancelled()) {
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
    return static_cast<unsigned long>(result);
}

// A printer that is gone shows in two ways: a USB printer node fails its reads (EIO), while a
// pseudo-terminal whose other end closed polls readable and reads 0 bytes (end of file). Both
// mean lost contact: the status turns inactive and the reader backs off for a second instead of
// spinning on a descriptor that is always readable.
//
// The reader blocks in poll() until bytes arrive or stop() wakes it; only while it keeps the
// start of a frame does it set itself a time-out, to give that start up (dropStaleFrame).
void Driver::listenerFunction() {
    while (mRunning) {
        std::optional<std::chrono::milliseconds> timeout;
        if (mFramer.pending()) {
            const auto kept = std::chrono::steady_clock::now() - mFramerFedAt;
            timeout = std::chrono::ceil<std::chrono::milliseconds>(
                std::max<std::chrono::steady_clock::duration>(FramePatience - kept, 0ms) + 1ms);
        }
        const AutoStatus::DeviceWait::Result waited = mWait.wait(mFd, timeout);
        if (waited == AutoStatus::DeviceWait::Result::Woken)
            continue;
        if (waited == AutoStatus::DeviceWait::Result::TimedOut) {
            dropStaleFrame(std::chrono::steady_clock::now());
            continue;
        }
        if (waited == AutoStatus::DeviceWait::Result::Failed) {
            const int error = mWait.error();
            log(Log::Error, "poll() failed (%d) - %s", error, strerror(error));
            setActive(false);
            mStatusChanged.emit();
            mWait.sleep(ErrorSleep);
            continue;
        }

        std::vector<unsigned char> received;
        bool lost = false;
        unsigned char chunk[ReadChunk];
        while (true) {
            const ssize_t count = ::read(mFd, chunk, sizeof chunk);
            if (count > 0) {
                received.insert(received.end(), chunk, chunk + count);
                this->received();
                continue;
            }
            if (count == 0) {
                log(Log::Error, "read() reached end of file - device gone");
                lost = true;
                break;
            }
            const int readError = errno;
            if (readError == EAGAIN || readError == EWOULDBLOCK)
                break;
            if (readError == EINTR)
                continue;
            log(Log::Error, "read() failed (%d) - %s", readError, strerror(readError));
            lost = true;
            break;
        }
        // Bytes that arrived before the loss are still delivered, before the status turns
        // inactive (a status frame among them would otherwise mark it active again).
        // Nothing may end the reader: a failure while handling one chunk is logged and the
        // chunk dropped.
        if (!received.empty()) {
            try {
                onBytesReceived(std::move(received));
            } catch (const std::exception& e) {
                log(Log::Error, "Dropping received bytes: %s", e.what());
            }
        }
        if (lost) {
            setActive(false);
            mStatusChanged.emit();
            mWait.sleep(ErrorSleep);
        }
    }
}

// A read may end inside a frame (a busy machine, a USB transfer boundary): the framer keeps
// the frame's start until its rest arrives. Every frame counts, in order, so a wait for the motor
// to stop also sees a stop that is followed at once by the next run's start.
void Driver::onBytesReceived(std::vector<unsigned char> bytes) {
    const auto now = std::chrono::steady_clock::now();
    dropStaleFrame(now);
    AutoStatus::Received received;
    mFramer.feed(bytes.data(), bytes.size(), received);
    mFramerFedAt = now;
    for (AutoStatus::Bytes& frame : received.frames)
        parseAutoStatus(std::move(frame));
    if (!received.data.empty())
        mDataReceived.emit(std::move(received.data));
}

// A frame's bytes follow each other within milliseconds: a start whose rest has not come for
// the patience was garbage, and keeping it would glue the next real frame onto it.
void Driver::dropStaleFrame(std::chrono::steady_clock::time_point now) {
    if (!mFramer.pending() || now - mFramerFedAt <= FramePatience)
        return;
    log(Log::Warning, "auto-status: incomplete frame [%s]. Ignoring status",
        hex(mFramer.release()).c_str());
}

void Driver::parseAutoStatus(std::vector<unsigned char> bytes) {
    log(Log::Info, "auto-status: [%s]", hex(bytes).c_str());
    if (bytes.size() != StatusFrameSize || bytes[0] != Dle) {
        log(Log::Warning, "auto-status: invalid format . Ignoring status");
        return;
    }
    const unsigned char* frame = bytes.data();
    std::bitset<32> bits;
    bits.set(Types::Status::BitActive);
    for (const StatusBitRule& rule : StatusBits)
        if ((frame[rule.byte] & rule.mask) != 0)
            bits.set(rule.bit);

    Types::Status decoded;
    {
        std::lock_guard<std::mutex> lock(mStatusMutex);
        mStatus.fromBitset(bits);
        decoded = mStatus;
    }
    mStatusReceived.emit(decoded);
    mStatusChanged.emit();
}

unsigned long Driver::rpc(const std::vector<unsigned char>& request,
                          std::vector<unsigned char>& response, std::chrono::milliseconds timeout) {
    std::lock_guard<std::mutex> rpcLock(mRpcMutex);
    log(Log::Debug, "requested [%s]", hex(request).c_str());

    // The slot runs on the reader thread; it takes only `mutex` and collects the answer. An
    // answer has no length of its own, and a read may end inside it: the pieces that follow
    // within AnswerSettle of each other belong to it.
    std::mutex mutex;
    std::condition_variable arrived;
    std::optional<std::vector<unsigned char>> answer;
    std::chrono::steady_clock::time_point lastPiece;
    const int slot = mDataReceived.connect([&](std::vector<unsigned char> bytes) {
        std::lock_guard<std::mutex> lock(mutex);
        log(Log::Debug, "received %zu bytes: [%s]", bytes.size(), hex(bytes).c_str());
        if (!answer)
            answer.emplace();
        answer->insert(answer->end(), bytes.begin(), bytes.end());
        lastPiece = std::chrono::steady_clock::now();
        arrived.notify_all();
    });
    struct Disconnect {
        Signal<std::vector<unsigned char>>& signal;
        int id;
        ~Disconnect() { signal.disconnect(id); }
    } disconnect{mDataReceived, slot};

    for (unsigned char byte : request)
        write(byte);
    transmit();

    // A printer busy printing answers late: the wait is extended while its motor runs. It is
    // cut short when the construction it belongs to is given up.
    bool received = false;
    while (true) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        {
            std::unique_lock<std::mutex> lock(mutex);
            while (!received && !constructionCancelled() && std::chrono::steady_clock::now() < end)
                received = arrived.wait_for(lock,
                                            std::min<std::chrono::nanoseconds>(
                                                RpcSlice, end - std::chrono::steady_clock::now()),
                                            [&] { return answer.has_value(); });
        }
        if (received || constructionCancelled() || !(status().getIsMotorRunning() && mRunning))
            break;
    }
    if (!received) {
        log(Log::Debug, "Request timed-out");
        return 0;
    }
    std::unique_lock<std::mutex> lock(mutex);
    while (mRunning) {
        const auto quietUntil = lastPiece + AnswerSettle;
        if (std::chrono::steady_clock::now() >= quietUntil)
            break;
        arrived.wait_until(lock, quietUntil);
    }
    response = std::move(*answer);
    return response.size();
}

void Driver::readSerialNumber() {
    log(Log::Info, "Reading Serial Number");
    std::vector<unsigned char> response;
    rpc(std::vector<unsigned char>(std::begin(SerialNumberRequest), std::end(SerialNumberRequest)),
        response, SerialNumberTimeout);
    log(Log::Info, "Got Serial Number: [%s]", hex(response).c_str());
    // The printer pads digits with 00 bytes where it means the digit 0.
    std::replace(response.begin(), response.end(), static_cast<unsigned char>(0x00),
                 static_cast<unsigned char>('0'));
    mSerialNumber.assign(response.begin(), response.end());
    log(Log::Info, "Parsed Serial Number: '%s'", mSerialNumber.c_str());
}

Types::Status Driver::waitForPrintRunEnd(const std::chrono::milliseconds& timeout) {
    if (!status().getIsMotorRunning())
        std::this_thread::sleep_for(MotorIdleSettle);
    const auto accepted = waitForStatus(
        timeout, [](const Types::Status& s) { return !s.getIsMotorRunning() || s.hasError(); },
        true, "Wait for current print run to end...", "Waited %zums for print run to end");
    if (accepted)
        return *accepted;
    log(Log::Warning, "Did not receive required status ((not motor) or (error))");
    checkContact();
    return status();
}

// A printer that let a whole print run pass without a status message may have stopped
// answering (it still takes bytes, so writes do not fail). Asked for its status, it answers at
// once even while printing; silence means the contact is lost: the status turns inactive, so the
// status monitor drops this driver and detects the printer again.
void Driver::checkContact() {
    if (!mRunning)
        return;
    const auto answer = waitForStatus(
        ContactTimeout, [](const Types::Status&) { return true; }, false,
        "Asking the printer for its status...", "Waited %zums for the printer's status",
        [this] { reqStatus(); });
    if (!answer) {
        log(Log::Error, "The printer does not answer: contact lost");
        setActive(false);
    }
}

Types::Status Driver::waitForError(const std::chrono::milliseconds& timeout) {
    const auto accepted = waitForStatus(
        timeout, [](const Types::Status& s) { return s.hasError(); }, false,
        "Wait for cut to end...", "Waited %zums for cut to end");
    return accepted ? *accepted : status();
}

std::optional<Types::Status>
Driver::waitForStatus(const std::chrono::milliseconds& timeout,
                      const std::function<bool(const Types::Status&)>& accept, bool logDropped,
                      const char* waiting, const char* waited,
                      const std::function<void()>& request) {
    // The slot runs on the reader thread; it takes only `mutex` and keeps the first accepted
    // status.
    std::mutex mutex;
    std::optional<Types::Status> accepted;
    const int slot = mStatusReceived.connect([&](Types::Status received) {
        std::lock_guard<std::mutex> lock(mutex);
        if (accepted)
            return;
        if (accept(received))
            accepted = received;
        else if (logDropped)
            log(Log::Warning, "Dropping indication");
    });

    log(Log::Debug, "%s", waiting);
    if (request) {
        try {
            request();
        } catch (...) {
            mStatusReceived.disconnect(slot);
            throw;
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    size_t count = 0;
    while (true) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (accepted)
                break;
        }
        if (std::chrono::steady_clock::now() >= deadline || !mRunning)
            break;
        std::this_thread::sleep_for(StatusPoll);
        count += StatusPoll.count();
    }
    mStatusReceived.disconnect(slot);
    if (count != 0)
        log(Log::Debug, waited, count);
    return accepted;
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

Types::Status Driver::status() const {
    std::lock_guard<std::mutex> lock(mStatusMutex);
    return mStatus;
}

void Driver::setActive(bool active) {
    std::lock_guard<std::mutex> lock(mStatusMutex);
    mStatus.setActive(active);
}

void Driver::received() {
    std::lock_guard<std::mutex> lock(mStatusMutex);
    mStatus.setActive(true);
    mLastReceived = std::chrono::steady_clock::now();
}

void Driver::log(Log::Level level, const char* format, ...) const {
    va_list args;
    va_start(args, format);
    Log::vprintTagged(level, "[Customm::TL60::Driver] ", format, args);
    va_end(args);
}

} // namespace zelvo::PrinterManager::Printers::Custom::TL60
