// DriverEnd: the driver's side of a virtual printer's pseudo terminal, opened by path and
// driven with plain writes and reads, for tests of the virtual printers themselves.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

class DriverEnd {
public:
    using Bytes = std::vector<unsigned char>;

    explicit DriverEnd(const std::string& path)
        : mFd(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {}
    ~DriverEnd() {
        if (mFd >= 0)
            close(mFd);
    }
    DriverEnd(const DriverEnd&) = delete;
    DriverEnd& operator=(const DriverEnd&) = delete;

    int fd() const { return mFd; }

    void send(const Bytes& bytes) const {
        ASSERT_EQ(::write(mFd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Reads until `count` bytes came or the timeout passed.
    Bytes read(std::size_t count, std::chrono::milliseconds timeout) const {
        Bytes out;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (out.size() < count) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            pollfd pfd{mFd, POLLIN, 0};
            if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0)
                break;
            unsigned char buf[64];
            ssize_t n = ::read(mFd, buf, std::min(sizeof buf, count - out.size()));
            if (n <= 0)
                break;
            out.insert(out.end(), buf, buf + n);
        }
        return out;
    }
    // One read() of whatever is there within the timeout (empty: nothing came).
    Bytes readOnce(std::chrono::milliseconds timeout) const {
        pollfd pfd{mFd, POLLIN, 0};
        if (poll(&pfd, 1, static_cast<int>(timeout.count())) <= 0)
            return {};
        unsigned char buf[512];
        ssize_t n = ::read(mFd, buf, sizeof buf);
        return n > 0 ? Bytes(buf, buf + n) : Bytes{};
    }
    // A TL60 status frame.
    Bytes frame(std::chrono::milliseconds timeout = std::chrono::milliseconds(1000)) const {
        return read(6, timeout);
    }

private:
    int mFd;
};
