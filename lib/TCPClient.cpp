// TCPClient: recv/send loops with time-outs, line input, and connect with an optional time-out.
#include "TCPClient.h"

#include "SocketAddress.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

// poll for `events` at most ms (negative: without limit); a signal restarts the wait with the
// time that is left. The poll result: 0 on time-out, -1 on error (errno set).
int waitFor(int fd, short events, int ms) {
    using Clock = std::chrono::steady_clock;
    // The deadline is used only when ms is positive; max keeps a negative ms from producing a
    // deadline in the past. For example, ms 500 interrupted after 200 ms makes the next poll wait
    // about 300 ms.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(ms, 0));
    for (;;) {
        pollfd entry{fd, events, 0};
        const int rc = ::poll(&entry, 1, ms);
        // Only an interrupted poll is retried; a result or any other error goes straight back to
        // the caller with errno intact.
        if (rc >= 0 || errno != EINTR)
            return rc;
        // A negative ms stays unlimited and 0 stays a single check, so only a positive limit is
        // shortened.
        if (ms > 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            // The remainder is clamped at 0 because a negative value would make poll wait without
            // limit once the deadline has passed.
            ms = static_cast<int>(std::max<long long>(left.count(), 0));
        }
    }
}

// Returned by recv and send when SO_RCVTIMEO or SO_SNDTIMEO expires; both names are checked
// because they may differ.
bool wouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK;
}

// Bytes one recv may read ahead: many lines of the protocol, one system call.
constexpr size_t ReadAhead = 4096;

// Lengths above INT_MAX are cut so that every count fits the int results of read and write.
int clampLength(size_t length) {
    return static_cast<int>(std::min<size_t>(length, INT_MAX));
}

} // namespace

int TCPClient::close() {
    if (mSocket == -1)
        return 0;
    const int rc = ::close(mSocket);
    mSocket = -1;
    // The read-ahead indices are reset so that bytes from a closed socket are never served after a
    // later connect.
    mInputAt = mInputEnd = 0;
    return rc;
}

// Any condition other than a time-out makes the socket useless.
void TCPClient::fail() {
    close();
}

std::string TCPClient::address() const {
    return SocketAddress::address(mSocket, SocketAddress::Peer);
}

uint16_t TCPClient::port() const {
    return SocketAddress::port(mSocket, SocketAddress::Peer);
}

void TCPClient::setConnectTimeout(int ms) {
    mConnectTimeout = std::max(ms, 0);
}

void TCPClient::applyTimeout(int option, int ms) {
    timeval value{};
    // The ms value is split into seconds and microseconds, e.g. 2500 gives 2 s and 500000 µs. A
    // zero timeval means no time-out.
    value.tv_sec = ms / 1000;
    value.tv_usec = static_cast<suseconds_t>(ms % 1000) * 1000;
    // The result is ignored, so a refused value leaves the socket as it was.
    setsockopt(mSocket, SOL_SOCKET, option, &value, sizeof(value));
}

void TCPClient::applyOption(int level, int option, int value) {
    setsockopt(mSocket, level, option, &value, sizeof(value));
}

void TCPClient::setReadTimeout(int ms) {
    ms = std::max(ms, 0);
    if (ms == mReadTimeout)
        return;
    // The value is stored even while not connected, and connect applies it to the next socket.
    mReadTimeout = ms;
    if (connected())
        applyTimeout(SO_RCVTIMEO, ms);
}

void TCPClient::setWriteTimeout(int ms) {
    ms = std::max(ms, 0);
    if (ms == mWriteTimeout)
        return;
    mWriteTimeout = ms;
    if (connected())
        applyTimeout(SO_SNDTIMEO, ms);
}

void TCPClient::setKeepAlive(bool on) {
    if (on == mKeepAlive)
        return;
    mKeepAlive = on;
    if (connected())
        applyOption(SOL_SOCKET, SO_KEEPALIVE, on ? 1 : 0);
}

void TCPClient::setKeepAliveTime(int seconds) {
    if (seconds == mKeepAliveTime)
        return;
    mKeepAliveTime = seconds;
    if (connected())
        applyOption(IPPROTO_TCP, TCP_KEEPIDLE, seconds);
}

void TCPClient::setKeepAliveInterval(int seconds) {
    if (seconds == mKeepAliveInterval)
        return;
    mKeepAliveInterval = seconds;
    if (connected())
        applyOption(IPPROTO_TCP, TCP_KEEPINTVL, seconds);
}

void TCPClient::setKeepAliveProbes(int count) {
    if (count == mKeepAliveProbes)
        return;
    mKeepAliveProbes = count;
    if (connected())
        applyOption(IPPROTO_TCP, TCP_KEEPCNT, count);
}

bool TCPClient::available(int ms) {
    if (!connected())
        return false;
    // Bytes already pulled into mInput are invisible to poll, so without this check available
    // could wait while a line is ready.
    if (mInputAt < mInputEnd)
        return true;
    const int rc = waitFor(mSocket, POLLIN, ms < 0 ? -1 : ms);
    if (rc < 0) {
        const int error = errno;
        fail();
        throw std::runtime_error(strerror(error));
    }
    return rc > 0;
}

int TCPClient::fill() {
    // Callers call fill only after mInput is used up, so discarding the indices loses nothing.
    mInputAt = mInputEnd = 0;
    // The buffer only ever grows, to at least ReadAhead, so one recv can take many lines.
    if (mInput.size() < ReadAhead)
        mInput.resize(ReadAhead);
    for (;;) {
        const ssize_t n = ::recv(mSocket, mInput.data(), mInput.size(), 0);
        if (n > 0) {
            mInputEnd = static_cast<size_t>(n);
            return static_cast<int>(n);
        }
        if (n < 0 && errno == EINTR)
            continue;
        // A receive time-out returns 0 with the socket left open; callers treat it like end of
        // input.
        if (n < 0 && wouldBlock(errno))
            return 0;
        fail(); // the peer closed (n == 0) or a real error
        return -1;
    }
}

int TCPClient::read() {
    if (!connected())
        return -1;
    // Time-out and closure both give -1 here; connected() tells them apart afterwards.
    if (mInputAt == mInputEnd && fill() <= 0)
        return -1;
    // mInput holds unsigned char, so a 0xFF byte comes back as 255 and never as -1.
    return mInput[mInputAt++];
}

// Bytes read ahead first, then straight from the socket into the caller's buffer.
int TCPClient::read(void* buffer, size_t length) {
    if (!connected())
        return -1;
    const int wanted = clampLength(length);
    auto* bytes = static_cast<unsigned char*>(buffer);
    // Read-ahead bytes go first so none are skipped. With 10 buffered and length 4, all 4 come
    // from the buffer and no recv runs.
    int got = static_cast<int>(std::min<size_t>(mInputEnd - mInputAt, static_cast<size_t>(wanted)));
    if (got > 0) {
        std::memcpy(bytes, mInput.data() + mInputAt, static_cast<size_t>(got));
        mInputAt += static_cast<size_t>(got);
    }
    while (got < wanted) {
        const ssize_t n = ::recv(mSocket, bytes + got, static_cast<size_t>(wanted - got), 0);
        if (n > 0) {
            got += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // On a time-out the partial count is returned, which may be 0; the socket stays open.
        if (n < 0 && wouldBlock(errno))
            return got;
        fail(); // the peer closed (n == 0) or a real error
        return -1;
    }
    return got;
}

int TCPClient::read(std::vector<unsigned char>& bytes, size_t length) {
    // A buffer of the full length is allocated, but only the received prefix is appended. On -1,
    // `bytes` is left untouched.
    std::vector<unsigned char> buffer(static_cast<size_t>(clampLength(length)));
    const int got = read(buffer.data(), buffer.size());
    if (got > 0)
        bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + got);
    return got;
}

int TCPClient::write(unsigned char byte) {
    return write(&byte, 1);
}

int TCPClient::write(const void* buffer, size_t length) {
    if (!connected())
        return -1;
    const int wanted = clampLength(length);
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    int sent = 0;
    while (sent < wanted) {
        const ssize_t n =
            ::send(mSocket, bytes + sent, static_cast<size_t>(wanted - sent), MSG_NOSIGNAL);
        if (n >= 0) {
            sent += static_cast<int>(n);
            continue;
        }
        if (errno == EINTR)
            continue;
        if (wouldBlock(errno))
            return sent;
        fail();
        return -1;
    }
    return sent;
}

int TCPClient::write(const std::vector<unsigned char>& bytes) {
    return write(bytes.data(), bytes.size());
}

int TCPClient::print(const std::string& text) {
    return write(text.data(), text.size());
}

int TCPClient::println(const std::string& text) {
    // A new string is built with "\r\n" appended, so the whole line goes out in one write call.
    return print(text + "\r\n");
}

int TCPClient::printf(const char* fmt, ...) {
    char text[256];
    va_list args;
    va_start(args, fmt);
    // vsnprintf returns the full formatted length even when it truncates. With n = 300, only the
    // 255 characters that fit are sent.
    const int n = vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    if (n < 0)
        return -1;
    return write(text, std::min<size_t>(static_cast<size_t>(n), sizeof(text) - 1));
}

bool TCPClient::getline(std::string& line) {
    if (!connected())
        return false;
    for (;;) {
        if (mInputAt == mInputEnd && fill() <= 0)
            return false;
        const unsigned char* begin = mInput.data() + mInputAt;
        const unsigned char* end = mInput.data() + mInputEnd;
        // Only the read-ahead block is searched; a line longer than one block is assembled across
        // several fills by the loop.
        const auto* feed = static_cast<const unsigned char*>(std::memchr(begin, '\n', end - begin));
        const unsigned char* stop = feed ? feed : end;
        for (const unsigned char* p = begin; p != stop; ++p)
            if (*p != '\r')
                line.push_back(static_cast<char>(*p));
        // The read position moves past the line feed, so the next call starts on the next line.
        // Without a feed, the whole block is consumed.
        mInputAt = static_cast<size_t>((feed ? feed + 1 : end) - mInput.data());
        if (feed)
            return true;
    }
}

void TCPClient::connect(const std::string& host, uint16_t port) {
    // address() is the peer's dotted IPv4 form, so a host given by name never matches and always
    // reconnects.
    if (connected() && address() == host && this->port() == port)
        return;
    close();

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // The port is passed as a decimal service string, and only the first resolved address is
    // tried.
    const int resolved = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (resolved != 0) {
        // errno carries the cause only for EAI_SYSTEM; other codes have their own text.
        const int error = errno;
        throw std::runtime_error(resolved == EAI_SYSTEM ? strerror(error) : gai_strerror(resolved));
    }
    // SOCK_CLOEXEC keeps the descriptor out of programs started with exec.
    mSocket = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
    if (mSocket < 0) {
        const int error = errno;
        mSocket = -1;
        freeaddrinfo(found);
        throw std::runtime_error(strerror(error));
    }

    // The options are applied before connecting so that they hold from the first byte onward.
    applyTimeout(SO_RCVTIMEO, mReadTimeout);
    applyTimeout(SO_SNDTIMEO, mWriteTimeout);
    applyOption(SOL_SOCKET, SO_KEEPALIVE, mKeepAlive ? 1 : 0);
    applyOption(IPPROTO_TCP, TCP_KEEPIDLE, mKeepAliveTime);
    applyOption(IPPROTO_TCP, TCP_KEEPINTVL, mKeepAliveInterval);
    applyOption(IPPROTO_TCP, TCP_KEEPCNT, mKeepAliveProbes);

    // The original flags are saved so that blocking mode can be restored. A failing F_GETFL (-1)
    // is treated as no flags.
    const int flags = std::max(fcntl(mSocket, F_GETFL), 0);
    if (mConnectTimeout > 0)
        fcntl(mSocket, F_SETFL, flags | O_NONBLOCK);
    int rc = ::connect(mSocket, found->ai_addr, found->ai_addrlen);
    // errno is captured before freeaddrinfo can overwrite it.
    int error = rc == 0 ? 0 : errno;
    freeaddrinfo(found);

    // A non-blocking connect, a blocking one interrupted by a signal, or one cut short by the
    // send time-out goes on in the background: wait for writability, then ask the socket.
    if (error == EINPROGRESS || error == EINTR) {
        // Without a connect time-out, the wait for the background connect has no limit.
        rc = waitFor(mSocket, POLLOUT, mConnectTimeout > 0 ? mConnectTimeout : -1);
        if (rc == 0) {
            fail();
            throw std::runtime_error("Connect timeout");
        }
        error = 0;
        socklen_t size = sizeof(error);
        if (rc < 0)
            error = errno;
        else if (getsockopt(mSocket, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
            error = errno;
    }
    if (error != 0) {
        fail();
        throw std::runtime_error(strerror(error));
    }
    // Blocking mode is restored so that reads and writes are bounded by SO_RCVTIMEO and
    // SO_SNDTIMEO rather than failing at once.
    if (mConnectTimeout > 0)
        fcntl(mSocket, F_SETFL, flags);
}
