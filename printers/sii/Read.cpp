// Reading in the SII device layer: the framed read with automatic status frames and the end
// flags, the status request and the callback.
#include "printers/sii/Internal.h"
#include "printers/sii/Wait.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace zelvo::PrinterManager::Printers::SII {

namespace {

constexpr uint8_t kXon = 0x11;
constexpr uint8_t kXoff = 0x13;
constexpr uint8_t kEndFlag = 0xFF;
// A status frame is 4 bytes: a first byte with bit 4 set and bits 0 and 7 clear, then three
// bytes with bits 4 and 7 clear.
constexpr uint8_t kFrameStartMask = 0x91;
constexpr uint8_t kFrameStart = 0x10;
constexpr uint8_t kFrameRestMask = 0x90;
constexpr uint8_t kFrameSize = 4;
// GS a 127: automatic status back on for every item.
constexpr uint8_t kAutoStatusOn[] = {0x1D, 0x61, 0x7F};
constexpr int kStatusAttempts = 10;
constexpr std::chrono::milliseconds kStatusWait{50};
constexpr std::chrono::milliseconds kStatusPause{10};
constexpr std::chrono::milliseconds kApiReadTimeout{100};

bool isFlowOrEnd(uint8_t c) {
    return c == kXon || c == kXoff || c == kEndFlag;
}

// Feeds one byte to the frame assembler; true when it completed a frame.
bool frameByte(sii_handle* handle, uint8_t c) {
    if ((c & kFrameStartMask) == kFrameStart) {
        handle->status[0] = c;
        handle->count = 1;
        debugPrint("[SII] AutoStatus[%d] = %02x\n", 0, c);
        return false;
    }
    if (handle->count == 0 || handle->count >= kFrameSize)
        return false;
    // XON and XOFF are sent by the line's flow control whenever it needs to, also inside a
    // frame: they pass without breaking it.
    if (c == kXon || c == kXoff)
        return false;
    if ((c & kFrameRestMask) != 0) {
        // Cannot belong to the frame begun: drop it and wait for the next frame start.
        handle->count = 0;
        return false;
    }
    handle->status[handle->count] = c;
    debugPrint("[SII] AutoStatus[%d] = %02x\n", handle->count, c);
    ++handle->count;
    return handle->count == kFrameSize;
}

} // namespace

uint32_t statusWord(const sii_handle* handle) {
    return static_cast<uint32_t>(handle->status[0]) |
           static_cast<uint32_t>(handle->status[1]) << 8 |
           static_cast<uint32_t>(handle->status[2]) << 16 |
           static_cast<uint32_t>(handle->status[3]) << 24;
}

ScanResult scanChunk(sii_handle* handle, const uint8_t* chunk, size_t length, uint8_t* buffer,
                     size_t capacity, size_t* received, uint32_t* lastReported) {
    ScanResult result;
    for (size_t i = 0; i < length; ++i) {
        const uint8_t c = chunk[i];
        if (frameByte(handle, c)) {
            const uint32_t word = statusWord(handle);
            handle->lastFrame = word;
            if (handle->callback != nullptr && word != *lastReported) {
                *lastReported = word;
                handle->callback(word);
            }
        }
        if (isFlowOrEnd(c) || result.bufferFull)
            continue;
        const size_t at = *received;
        buffer[at] = c;
        ++*received;
        ++result.stored;
        debugPrint("[SII] Rx[%ld] = %02x (remaining = %ld)\n", static_cast<long>(at), c,
                   static_cast<long>(capacity - *received));
        result.bufferFull = *received >= capacity;
    }
    result.endFlag = length > 0 && isFlowOrEnd(chunk[length - 1]);
    return result;
}

int32_t read_device(sii_handle* handle, uint8_t* buffer, size_t size, size_t* received,
                    std::chrono::milliseconds timeout) {
    if (size == 0)
        return SII_ERR_OUT_OF_RANGE;
    using Clock = std::chrono::steady_clock;
    const size_t capacity = std::min(size, kMaxRead);
    std::memset(buffer, 0, size);
    size_t got = 0;
    if (received != nullptr)
        *received = 0;
    // The last complete frame, not the status bytes: a frame begun in an earlier read may be
    // half written over them.
    uint32_t lastReported = handle->lastFrame;
    if (timeout.count() <= 0)
        timeout = kDefaultReadTimeout;
    const auto start = Clock::now();
    const auto finish = [&] {
        if (received != nullptr)
            *received = got;
        return SII_SUCCESS;
    };
    const auto elapsed = [&] { return Clock::now() - start; };

    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(timeout - elapsed());
        const Ready ready =
            waitReady(handle->fd, false, std::max(left, std::chrono::milliseconds{0}));
        if (ready == Ready::Failed) {
            debugPrint("[SII] ERROR: select() failed (%d) - %s\n", errno, std::strerror(errno));
            return SII_ERR_SELECT;
        }
        if (ready != Ready::Yes) {
            debugPrint("[SII] WARNING: No data available.\n");
            return finish();
        }

        uint8_t scratch[kMaxRead];
        ssize_t count;
        for (;;) {
            count = ::read(handle->fd, scratch, capacity - got);
            if (count >= 0)
                break;
            const int error = errno;
            debugPrint("[SII] ERROR: select() failed (%d) - %s\n", error, std::strerror(error));
            const bool again = error == EAGAIN || error == EINTR ||
                               (handle->type == SII_TYPE_PARALLEL && error != EIO);
            // Retries stay within the time-out, so a descriptor that keeps failing cannot
            // hold the caller.
            if (!again || elapsed() > timeout)
                return error == EAGAIN ? finish() : SII_ERR_DEVICE_ACCESS;
            if (error == EAGAIN)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        if (count == 0)
            debugPrint("[SII] WARNING: End-of-File received.\n");

        const ScanResult scan = scanChunk(handle, scratch, static_cast<size_t>(count), buffer,
                                          capacity, &got, &lastReported);
        if (scan.bufferFull)
            return finish();
        if (elapsed() > timeout) {
            debugPrint("[SII] Timeout!\n");
            return finish();
        }
        if (count == 0 && got > 0) {
            debugPrint("[SII] End-of-Data!\n");
            return finish();
        }
        // A descriptor at its end stays readable: pause instead of spinning until the time-out.
        if (count == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (scan.endFlag) {
            debugPrint("[SII] End flag set!\n");
            return finish();
        }
    }
}

} // namespace zelvo::PrinterManager::Printers::SII

using namespace zelvo::PrinterManager::Printers::SII;

int32_t sii_api_read_device(sii_handle* handle, uint8_t* buffer, uint64_t size,
                            uint64_t* received) {
    if (handle == nullptr || buffer == nullptr || received == nullptr)
        return SII_ERR_NULL_ARGUMENT;
    if (size == 0)
        return SII_ERR_OUT_OF_RANGE;
    size_t count = 0;
    const int32_t result = read_device(handle, buffer, size, &count, kApiReadTimeout);
    *received = count;
    return result;
}

int32_t sii_api_get_status(sii_handle* handle, int64_t* status) {
    if (handle == nullptr || status == nullptr)
        return SII_ERR_NULL_ARGUMENT;
    std::memset(handle->status, 0, sizeof handle->status);
    handle->count = 0;
    handle->lastFrame = 0;
    for (int attempt = 0; attempt < kStatusAttempts; ++attempt) {
        size_t written = 0;
        int32_t result =
            write_device(handle->fd, kAutoStatusOn, sizeof kAutoStatusOn, &written, kStatusWait);
        if (result < 0)
            return result;
        uint8_t scratch[kMaxRead];
        result = read_device(handle, scratch, sizeof scratch, nullptr, kStatusWait);
        if (result < 0)
            return result;
        if (handle->count == kFrameSize && handle->status[0] != 0)
            break;
        std::this_thread::sleep_for(kStatusPause);
    }
    // A frame still incomplete after the last attempt does not count.
    *status = static_cast<int32_t>(handle->lastFrame);
    return SII_SUCCESS;
}

int32_t sii_api_set_callback_func(sii_handle* handle, sii_callback_func callback) {
    if (handle == nullptr || callback == nullptr)
        return SII_ERR_NULL_ARGUMENT;
    int64_t status = 0;
    const int32_t result = sii_api_get_status(handle, &status);
    if (result >= 0)
        handle->callback = callback;
    return result;
}
