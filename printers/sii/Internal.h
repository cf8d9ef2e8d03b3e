// The SII device layer's internal functions, shared by its source files and reachable by its
// tests: the per-kind open and reset functions, the framed read, the bounded write, the
// diagnostic printer and the test seams for the write's completion waits.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "printers/sii/SiiApi.h"

namespace zelvo::PrinterManager::Printers::SII {

// Largest part of the data one write call carries, and most bytes one read call delivers.
constexpr size_t kMaxWrite = 1024;
constexpr size_t kMaxRead = 512;
// Default time-out of read_device.
constexpr std::chrono::milliseconds kDefaultReadTimeout{50};
// Wait for writability when the caller gives no time-out.
constexpr std::chrono::milliseconds kDefaultWriteTimeout{30000};

// Prints one diagnostic line (printf format) on standard output when the switch is on.
void debugPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
bool debugEnabled();

// Open a node of one kind into `handle` (allocated, zeroed); the result code. On failure the
// descriptor is closed again and handle->fd is -1.
int32_t open_device_usb(sii_handle* handle, const char* path);
int32_t open_device_ser(sii_handle* handle, const char* path);
int32_t open_device_par(sii_handle* handle, const char* path);

// Waits up to `timeout` (kDefaultWriteTimeout when zero) for `fd` to be writable, then writes
// at most kMaxWrite bytes of `data` with one asynchronous request and waits for it. *written
// receives the count written (0 on failure). The request works on a copy of the data and its
// own duplicate of the descriptor, so a request given up after the last wait never refers to
// the caller's buffer or descriptor.
int32_t write_device(int fd, const uint8_t* data, size_t size, size_t* written,
                     std::chrono::milliseconds timeout = std::chrono::milliseconds{0});

// Reads what the printer sends for up to `timeout` (kDefaultReadTimeout when zero): status
// frames update `handle` and reach its callback, data bytes land in `buffer` (at most
// min(size, kMaxRead)). `received` may be null.
int32_t read_device(sii_handle* handle, uint8_t* buffer, size_t size, size_t* received,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds{0});

// What scanning one chunk found.
struct ScanResult {
    size_t stored = 0;       // data bytes stored into the buffer
    bool endFlag = false;    // the chunk's last byte is 11, 13 or FF
    bool bufferFull = false; // the buffer filled up
};

// Scans one chunk: automatic status framing into `handle` (a frame may continue from an
// earlier chunk; a byte that cannot belong to a partial frame abandons it), the callback when
// a frame completes with a word other than *lastReported, and the data bytes into
// buffer[*received...capacity). Pure apart from the callback and diagnostics.
ScanResult scanChunk(sii_handle* handle, const uint8_t* chunk, size_t length, uint8_t* buffer,
                     size_t capacity, size_t* received, uint32_t* lastReported);

// The status word of a handle's frame bytes (little-endian).
uint32_t statusWord(const sii_handle* handle);

int32_t reset_device_usb(sii_handle* handle);
int32_t reset_device_ser(sii_handle* handle);
int32_t reset_device_par(sii_handle* handle);

// Test seams: the period and number of completion waits of write_device (5 s and 6 by default),
// and the number of requests given up and still running in the device (kept alive until they
// end; see Write.cpp).
void setWriteCompletionWaits(std::chrono::milliseconds period, int count);
size_t abandonedWrites();

} // namespace zelvo::PrinterManager::Printers::SII
