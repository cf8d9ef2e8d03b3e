// Custom::SerialDriver: port set-up, identification, polled status, transmit and configuration
// of the Custom printers on a serial line.
#include "printers/custom/SerialDriver.h"
#include "printers/LinePacing.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "Helpers.h"
#include "String.h"
#include "Thread.h"
#include "printers/DeviceError.h"

namespace zelvo::PrinterManager::Printers::Custom {

namespace {

using namespace std::chrono_literals;

constexpr unsigned long BufferSize = 1024;
constexpr unsigned long FontADots = 16;
constexpr unsigned long FontBDots = 12;
constexpr unsigned long MaxDots = 384;

constexpr unsigned char Esc = 0x1B;
constexpr unsigned char Gs = 0x1D;
constexpr unsigned char FirmwareRequest[] = {Gs, 0x49, 0x03}; // GS I 3
constexpr unsigned char UpsideDown = 0x7B;                    // ESC { n
constexpr unsigned char CodeTable = 0x74;                     // ESC t n

constexpr const char* Manufacturer = "Custom";

constexpr int DataBits = 8;
constexpr int StopBits = 1;
constexpr int NoParity = 0;
constexpr int BlockingReads = -1;

constexpr int StatusPollMs = 1;
constexpr int StatusTimeoutPauseMs = 1000; // after a status request without answer
// The rest of an answer whose first bytes are there comes within a few byte times (a USB serial
// adapter passes bytes on every 16 ms at the latest); an answer still short after this is taken
// as it is.
constexpr auto AnswerJoinWindow = 50ms;

long long msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

} // namespace

SerialDriver::SerialDriver(const Line& line)
    : Protocol::EscPos::Driver(BufferSize, FontADots, FontBDots, MaxDots), mLine(line) {}

// Closing restores the port's earlier settings at once, so what is still queued is sent first
// (at the speed it was written for).
SerialDriver::~SerialDriver() {
    log(Log::Info, "Closing device...");
    mSerialPort.drain();
    mSerialPort.close();
    log(Log::Info, "Closed device.");
}

void SerialDriver::openPort(const std::string& path) {
    log(Log::Info, "Opening device %s...", path.c_str());
    if (!mSerialPort.open(path, mLine.baudrate, BlockingReads, DataBits, StopBits, NoParity))
        throw std::invalid_argument(String::format("mSerialPort.open(%s) failed: %s.", path.c_str(),
                                                   mSerialPort.errorStr().c_str()));
    log(Log::Info, "Opened device %s.", path.c_str());
}

// The port reads block for the first byte; an identification answer is waited for with a read
// time-out instead, so that a printer that is switched off or not connected to the adapter
// cannot hold construction (and the daemon's detection) for ever.
std::vector<unsigned char> SerialDriver::query(std::span<const unsigned char> command,
                                               std::size_t size) {
    append(command);
    transmit();
    std::vector<unsigned char> answer;
    mSerialPort.setReadTimeout(static_cast<int>(IdentifyTimeout.count()));
    while (answer.size() < size) {
        const int byte = mSerialPort.read();
        if (byte < 0)
            break;
        answer.push_back(static_cast<unsigned char>(byte));
    }
    mSerialPort.setReadTimeout(BlockingReads);
    return answer;
}

void SerialDriver::readFirmware() {
    const std::vector<unsigned char> answer = query(FirmwareRequest, 4);
    if (answer.size() == 4) {
        mFirmwareBytes = {answer[0], answer[1], answer[2], answer[3]};
        return;
    }
    log(Log::Warning, "No firmware identification (%zu of 4 bytes); firmware version unknown",
        answer.size());
}

void SerialDriver::append(std::span<const unsigned char> bytes) {
    for (unsigned char byte : bytes)
        write(byte);
}

// Status exchange:
//  - Input that nobody asked for (a late answer to an earlier request, a rest of one) is
//    dropped first, so that whatever follows the request is its answer. Without this a late
//    answer would be taken for the next one, and a stale error held one request too long.
//  - An answer may arrive in several reads (a serial adapter hands bytes over in packets): its
//    parts are joined until the expected size is there, within a short window. Noise before a
//    framed answer's start byte is dropped; what cannot be a whole answer is the model's to
//    reject.
//  - A request that cannot be written means the device is gone (an unplugged adapter fails
//    writes): the printer counts as lost at once, without polling.
Types::Status SerialDriver::getStatus() {
    log(Log::Debug, "Requesting status...");
    discardInput();
    try {
        append(mLine.statusRequest);
        transmit();
    } catch (const std::exception& e) {
        log(Log::Error, "Status request failed: %s", e.what());
        mStatus.setActive(false);
        return mStatus;
    }
    if (!waitForAnswer()) {
        const int error = errno;
        log(Log::Error, "Serial port timeout (%d) - %s", error, strerror(error));
        mStatus.setActive(false);
        Thread::sleep(StatusTimeoutPauseMs);
        return mStatus;
    }
    mStatus.setActive(true);
    decodeStatus(readAnswer());
    log(Log::Debug, "Status received!");
    return mStatus;
}

void SerialDriver::discardInput() {
    std::vector<unsigned char> stale;
    while (mSerialPort.available() > 0) {
        if (mSerialPort.readBytes(stale) <= 0)
            break;
        log(Log::Warning, "Discarding %zu bytes nobody asked for: [%s]", stale.size(),
            Helpers::bytesToHex(stale).c_str());
    }
}

bool SerialDriver::waitForAnswer() {
    for (unsigned poll = 0; poll < mLine.statusPolls; ++poll) {
        if (mSerialPort.available() > 0)
            return true;
        Thread::sleep(StatusPollMs);
    }
    return false;
}

std::vector<unsigned char> SerialDriver::readAnswer() {
    std::vector<unsigned char> answer;
    std::vector<unsigned char> part;
    bool framed = !mLine.frameStart; // an answer without a start byte starts anywhere
    const auto end = std::chrono::steady_clock::now() + AnswerJoinWindow;
    while (true) {
        if (mSerialPort.available() > 0) {
            if (mSerialPort.readBytes(part) <= 0)
                break;
            answer.insert(answer.end(), part.begin(), part.end());
            if (!framed) {
                const auto start = std::find(answer.begin(), answer.end(), *mLine.frameStart);
                if (start != answer.end()) {
                    framed = true;
                    if (start != answer.begin()) {
                        log(Log::Warning, "Skipping %zu bytes before the status answer",
                            static_cast<std::size_t>(start - answer.begin()));
                        answer.erase(answer.begin(), start);
                    }
                }
            }
            if (framed && answer.size() >= mLine.statusSize)
                break;
        } else if (std::chrono::steady_clock::now() >= end) {
            break;
        } else {
            Thread::sleep(StatusPollMs);
        }
    }
    return answer;
}

nlohmann::json SerialDriver::getConfig() {
    return config().toJson();
}

void SerialDriver::setConfig(nlohmann::json section) {
    log(Log::Debug, "Setting config...");
    CodeTableConfig& settings = config();
    settings.updateFromJson(section);
    const bool reverse = settings.reverse();
    write(Esc);
    write(UpsideDown);
    write(reverse ? 1 : 0);
    // The printer now prints in this orientation, so the base must order lines to match.
    mStyle.setReverse(reverse);
    write(Esc);
    write(CodeTable);
    write(static_cast<unsigned char>(settings.charCodeTableNumber()));
    append(mLine.fontCommand);
    write(static_cast<unsigned char>(settings.fontType()));
    transmit();
}

Printers::Driver::ConnectionType SerialDriver::getConnectionType() const {
    return Serial;
}

std::string SerialDriver::getFirmwareVersion() const {
    if (!mFirmwareBytes)
        return "";
    return String::toHex(mFirmwareBytes->data(), mFirmwareBytes->size());
}

std::string SerialDriver::getManufacturer() const {
    return Manufacturer;
}

void SerialDriver::printUtf8Line(const std::string& text) {
    const std::optional<std::string> encoded = plainBytes(text, config().textSettings());
    if (!encoded)
        return;
    const std::string& bytes = *encoded;
    log(Log::Debug, "UTF8 conversion (%s -> %s)", text.c_str(), bytes.c_str());
    printString(bytes);
}

// The port blocks while its output queue is full, so a long image is never cut short by the
// link's speed: a write that takes only part of the buffer (interrupted by a signal) is followed
// by another for the rest, and only a write that takes nothing ends the transmission. It returns
// once the bytes have crossed the line, so the printer has them all before anything that
// depends on them: an answer awaited, a band's print time, the caller's reply.
void SerialDriver::transmit() {
    const std::size_t size = mBuffer.size();
    log(Log::Debug, "Transmitting %zu bytes...", size);
    const auto start = std::chrono::steady_clock::now();
    std::size_t written = 0;
    while (written < size) {
        const int part = written == 0
                             ? mSerialPort.writeBytes(mBuffer)
                             : mSerialPort.writeBytes(std::vector<unsigned char>(
                                   mBuffer.begin() + static_cast<long>(written), mBuffer.end()));
        if (part <= 0)
            break;
        written += static_cast<std::size_t>(part);
    }
    waitUntilSent(start, written);
    mBuffer.clear();
    if (written != size)
        throw DeviceError(String::format("Incomplete write (%zu of %zu)", written, size));
}

std::chrono::microseconds SerialDriver::lineTime(std::size_t bytes) const {
    return std::chrono::microseconds(static_cast<long long>(bytes) * 10 * 1000000 / mLine.baudrate);
}

// tcdrain() waits for the port's queue; a pseudo-terminal, and an adapter that reports its queue
// empty while its own FIFO still holds bytes, return early, so the bytes' time on the line at
// the port's speed is waited out as well.
void SerialDriver::waitUntilSent(std::chrono::steady_clock::time_point start, std::size_t bytes) {
    mSerialPort.drain();
    if (!linePacing())
        return;
    const auto sent = start + lineTime(bytes);
    const auto now = std::chrono::steady_clock::now();
    if (sent > now)
        std::this_thread::sleep_for(sent - now);
    log(Log::Debug, "Drained after %lld ms", msSince(start));
}

void SerialDriver::log(Log::Level level, const char* format, ...) const {
    va_list args;
    va_start(args, format);
    Log::vprintTagged(level, mLine.tag, format, args);
    va_end(args);
}

} // namespace zelvo::PrinterManager::Printers::Custom
