// The SII device access layer: free functions that open, write, read, reset and close a printer
// device node, whether it is a USB printer, a serial line or a parallel port.
//
// Every function returns 0 (or a non-negative value) on success and one of the negative result
// codes below on failure; nothing throws. With the diagnostic switch on (sii_set_debug_enalbe),
// the layer prints lines beginning "[SII] " on standard output.
//
// Threads: the layer takes no locks of its own on a handle. A handle is used by one thread at a
// time, except that one thread may write through sii_api_write_device (no callback installed)
// while another reads the handle's descriptor directly.
#pragma once

#include <cstdint>

// Result codes.
enum : int32_t {
    SII_SUCCESS = 0,
    SII_ERR_NULL_ARGUMENT = -1,
    SII_ERR_OUT_OF_RANGE = -2,
    SII_ERR_DEVICE_ACCESS = -3,
    SII_ERR_TIMEOUT = -4,
    SII_ERR_NO_DATA = -5,
    SII_ERR_MEMORY = -6,
    SII_ERR_SELECT = -7,
    SII_ERR_OPEN = -11,
    SII_ERR_BUSY = -12,
    SII_ERR_ACCESS_MODE = -13,
    SII_ERR_INVALID_DEVICE = -14,
    SII_ERR_CLOSE = -15,
    SII_ERR_RESET = -16,
};

// Handle types (sii_handle::type).
enum : int32_t {
    SII_TYPE_USB = 0,
    SII_TYPE_SERIAL = 1,
    SII_TYPE_PARALLEL = 2,
};

// Called with the 32-bit status word (the 4 frame bytes, little-endian) when a new automatic
// status frame completes while the layer reads.
typedef void (*sii_callback_func)(uint32_t status);

// One open device. Allocated zeroed by sii_api_open_device, released by sii_api_close_device.
struct sii_handle {
    int32_t type;               // SII_TYPE_USB, SII_TYPE_SERIAL or SII_TYPE_PARALLEL
    int32_t fd;                 // the open descriptor; drivers may read from it directly
    uint8_t status[4];          // the last automatic status frame (little-endian word)
    uint8_t count;              // bytes of the current status frame received so far, 0 to 4
    sii_callback_func callback; // called on a new frame; empty at start
    uint32_t lastFrame;         // the word of the last complete frame (status holds the
                                // bytes of a partial one while the rest is awaited)
};

// Opens `path` and stores a new handle in *handle. The kind follows the path: "/dev/usb..."
// USB, "/dev/ttyS..." serial, "/dev/lp..." and "/dev/par..." parallel, anything else serial.
// On failure *handle must not be used: -1, -6, or -12 (EBUSY), -13 (EACCES), -14 (ENXIO), -11.
int32_t sii_api_open_device(sii_handle** handle, const char* path);
// Restores a serial line's settings and closes; -15 keeps the handle when close fails.
int32_t sii_api_close_device(sii_handle* handle);
// Writes at most the first 1024 bytes of `data`; *written receives the count actually written.
// With a callback installed, first reads what the printer has sent.
int32_t sii_api_write_device(sii_handle* handle, const uint8_t* data, uint64_t size,
                             uint64_t* written);
// Reads what arrives within 100 ms (at most 512 bytes, without 11, 13 and FF); status frames
// in it update the handle and reach the callback.
int32_t sii_api_read_device(sii_handle* handle, uint8_t* buffer, uint64_t size, uint64_t* received);
// Asks for automatic status (GS a 127) up to 10 times; *status receives the status word,
// sign-extended, or 0 when no frame arrived.
int32_t sii_api_get_status(sii_handle* handle, int64_t* status);
// USB soft reset, serial break, or parallel port reset; -16 when the request fails.
int32_t sii_api_reset_device(sii_handle* handle);
// Reads the status (sii_api_get_status) and, when that succeeds, installs `callback`.
int32_t sii_api_set_callback_func(sii_handle* handle, sii_callback_func callback);
// Switches the "[SII] " diagnostics on (any value but 0) or off; returns 0.
int32_t sii_set_debug_enalbe(int enable);
