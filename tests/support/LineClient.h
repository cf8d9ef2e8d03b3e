// LineClient: one TCP connection to the daemon's command service, read line by line with a
// short socket time-out, for tests of the service over real sockets.
#pragma once

#include "TCPClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

class LineClient {
public:
    // Upper bound for an answer that comes at once.
    static constexpr std::chrono::milliseconds Patience{20000};

    explicit LineClient(uint16_t port) {
        mSocket.setConnectTimeout(2000);
        mSocket.connect("127.0.0.1", port);
        mSocket.setReadTimeout(50);
    }
    ~LineClient() { mSocket.close(); }
    LineClient(const LineClient&) = delete;
    LineClient& operator=(const LineClient&) = delete;

    // Sends all of `text`; a connection lost on the way fails the test.
    void send(const std::string& text) {
        size_t done = 0;
        while (done < text.size()) {
            const int n = mSocket.print(text.substr(done));
            ASSERT_GT(n, 0) << "connection lost after " << done << " bytes";
            done += static_cast<size_t>(n);
        }
    }

    // Sends what it can of `text`; false once the connection is lost (no test failure).
    bool trySend(const std::string& text) { return mSocket.print(text) == static_cast<int>(text.size()); }

    // Exactly `count` bytes, or what arrived before `timeout` or the peer closed.
    std::string bytes(size_t count, std::chrono::milliseconds timeout = Patience) {
        std::string out;
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (out.size() < count && mSocket.connected() &&
               std::chrono::steady_clock::now() < end) {
            const int c = mSocket.read();
            if (c >= 0)
                out += static_cast<char>(c);
        }
        return out;
    }

    // The next line without its line end; "<none>" when none completes in time.
    std::string line(std::chrono::milliseconds timeout = Patience) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (mSocket.connected() && std::chrono::steady_clock::now() < end) {
            if (mSocket.getline(mPending)) {
                std::string done = std::move(mPending);
                mPending.clear();
                return done;
            }
        }
        return "<none>";
    }

    std::vector<std::string> lines(size_t count) {
        std::vector<std::string> out;
        for (size_t i = 0; i < count; ++i)
            out.push_back(line());
        return out;
    }

    // Skips the greeting (model, status, OK).
    void greeted() { lines(3); }

    // True once the service has closed this connection.
    bool closedByPeer(std::chrono::milliseconds timeout = Patience) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (mSocket.connected() && std::chrono::steady_clock::now() < end)
            mSocket.read();
        return !mSocket.connected();
    }

    TCPClient& socket() { return mSocket; }

private:
    TCPClient mSocket;
    std::string mPending;
};
