// PtyPrinter: the printer's end of a pseudo-terminal for the device layer's tests: bytes sent
// to the layer and bytes received from it, with bounded waits.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "vprinter/PtyPair.h"

class PtyPrinter {
public:
    const std::string& path() const { return mPty.path(); }
    int fd() const { return mPty.masterFd(); }
    void unplug() { mPty.closeMaster(); }

    void send(const std::vector<uint8_t>& bytes) {
        size_t at = 0;
        while (at < bytes.size()) {
            const ssize_t n = ::write(fd(), bytes.data() + at, bytes.size() - at);
            if (n <= 0)
                return;
            at += static_cast<size_t>(n);
        }
    }

    // What arrives until `count` bytes are there or `timeout` passes without a byte.
    std::vector<uint8_t> receive(size_t count,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::vector<uint8_t> bytes;
        while (bytes.size() < count) {
            pollfd entry{fd(), POLLIN, 0};
            if (::poll(&entry, 1, static_cast<int>(timeout.count())) <= 0)
                break;
            uint8_t chunk[4096];
            const ssize_t n = ::read(fd(), chunk, std::min(sizeof chunk, count - bytes.size()));
            if (n <= 0)
                break;
            bytes.insert(bytes.end(), chunk, chunk + n);
        }
        return bytes;
    }

private:
    vprinter::PtyPair mPty;
};
