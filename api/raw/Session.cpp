// API::Raw::Session: reading, answering, holding and printing one connection's stream.
#include "api/raw/Session.h"

#include "api/raw/StatusAnswer.h"
#include "printers/DeviceError.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>

namespace zelvo::PrinterManager::API::Raw {

namespace {

using namespace std::chrono_literals;
using escpos::Printed;

// A receive takes at most this much.
constexpr std::size_t ReadChunk = 4096;
// How often a printer that could not print is asked again.
constexpr auto RetryPause = 200ms;
// Held commands printed before the connection is looked at again (status requests answered).
constexpr int PrintBatch = 16;

} // namespace

// mTranslator keeps a reference to mTarget, which is declared before it and so is built first.
Session::Session(PrinterManager& manager, int socket, int wake, const Bounds& bounds,
                 std::string peer)
    : mManager(manager), mSocket(socket), mWake(wake), mBounds(bounds), mPeer(std::move(peer)),
      mDecoder(clientDecoder()), mTarget(manager), mTranslator(mTarget) {}

bool Session::run() {
    log(Log::Info, "Client %s connected", mPeer.c_str());
    mLastByte = Clock::now();
    for (;;) {
        const auto now = Clock::now();
        // While waiting, the printer is asked at most every RetryPause; once it is ready, printing
        // resumes in this same pass.
        if (mWaiting && now >= mRetryAt) {
            if (printerReady()) {
                log(Log::Info, "Printer ready: printing %zu held commands", mHeld.size());
                mWaiting = false;
            } else {
                mRetryAt = now + RetryPause;
            }
        }
        const bool work = !mWaiting && (!mHeld.empty() || (mInputEnded && !mFinished));
        // The session ends only when reading has stopped, the translator's pending bands are
        // printed and nothing is held.
        if (mInputEnded && mFinished && mHeld.empty())
            break;
        // Reading stops once held bytes reach bufferBytes, for example 64 KiB held behind a
        // printer out of paper: the socket goes unpolled, its small receive buffer fills and the
        // client's writes block.
        const bool reading = !mInputEnded && mHeldBytes < mBounds.bufferBytes;

        // The nearest deadline wins: a retry due in 150 ms with 40 s of idle time left gives 150;
        // reading alone with 5 s left gives 5000.
        int timeout = -1;
        if (work) {
            timeout = 0;
        } else {
            if (mWaiting)
                timeout = static_cast<int>(
                    std::chrono::ceil<std::chrono::milliseconds>(mRetryAt - now).count());
            if (reading) {
                // A wait never longer than a minute: an idle time-out of any size fits an int.
                const auto idle = std::min<long long>(
                    std::chrono::ceil<std::chrono::milliseconds>(mLastByte + mBounds.idle - now)
                        .count(),
                    60000);
                timeout = timeout < 0 ? static_cast<int>(idle)
                                      : std::min(timeout, static_cast<int>(idle));
            }
            // A deadline already past gives a negative count, raised to 0 so poll returns at once;
            // -1 blocks on the wake alone.
            timeout = std::max(timeout, mWaiting || reading ? 0 : -1);
        }
        pollfd waits[2] = {{mWake, POLLIN, 0}, {reading ? mSocket : -1, POLLIN, 0}};
        // EINTR just runs the loop again; any other poll failure stops reading but still prints
        // what is held.
        if (::poll(waits, 2, timeout) < 0 && errno != EINTR) {
            log(Log::Error, "Waiting for the client failed: %s", strerror(errno));
            endInput("error");
        }
        // The wake wins over everything: held commands are dropped, the style is not restored, and
        // the ticket lock goes with the session object.
        if (waits[0].revents != 0) {
            log(Log::Warning, "Stopping: %zu held commands of %s dropped", mHeld.size(),
                mPeer.c_str());
            return false;
        }
        const auto after = Clock::now();
        if (reading && waits[1].revents != 0)
            readSome(after);
        else if (reading && after >= mLastByte + mBounds.idle) {
            log(Log::Warning, "Client %s idle for %lld ms: closing the connection", mPeer.c_str(),
                static_cast<long long>(mBounds.idle.count()));
            endInput("idle");
        }
        if (!mWaiting && (!mHeld.empty() || (mInputEnded && !mFinished)))
            printSome();
    }
    // The style is put back only when one was read before printing and the translator set a style
    // of its own.
    if (mStyleBefore && mTranslator.styled()) {
        try {
            mManager.setStyle(*mStyleBefore);
        } catch (const std::exception& e) {
            log(Log::Debug, "Could not restore the style: %s", e.what());
        }
    }
    log(Log::Info, "Client %s done: %llu bytes", mPeer.c_str(),
        static_cast<unsigned long long>(mReceived));
    return true;
}

void Session::readSome(Clock::time_point now) {
    unsigned char buffer[ReadChunk];
    const ssize_t n = ::recv(mSocket, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return;
        log(Log::Warning, "Reading from client %s failed: %s", mPeer.c_str(), strerror(errno));
        endInput("error");
        return;
    }
    if (n == 0) {
        endInput("end");
        return;
    }
    mLastByte = now;
    std::size_t take = static_cast<std::size_t>(n);
    // mReceived never passes maxBytes, so the subtraction cannot wrap: with 100 bytes of allowance
    // left, a 4096-byte chunk decodes its first 100 bytes and drops the rest.
    if (mReceived + take > mBounds.maxBytes) {
        take = static_cast<std::size_t>(mBounds.maxBytes - mReceived);
        decode(buffer, take);
        mReceived += take;
        log(Log::Warning, "Client %s sent more than %llu bytes: closing the connection",
            mPeer.c_str(), static_cast<unsigned long long>(mBounds.maxBytes));
        endInput("limit");
        return;
    }
    mReceived += take;
    decode(buffer, take);
}

void Session::endInput(const char* why) {
    // Only the first reason counts; later calls do nothing.
    if (mInputEnded)
        return;
    mInputEnded = true;
    log(Log::Debug, "Input of %s ended (%s)", mPeer.c_str(), why);
    // The last line may lack its line feed; a command cut short is dropped.
    for (auto& item : mDecoder.flush()) {
        mHeldBytes += item.raw.size();
        mHeld.push_back(std::move(item));
    }
    // Except at the client's end of file, the read side is shut down too, since nothing more will
    // be read from it.
    if (std::string(why) != "end")
        ::shutdown(mSocket, SHUT_RD);
}

// Status requests are answered as soon as they are decoded, ahead of held commands sent before
// them; unknown and refused items are dropped, and the rest are held and counted by their raw
// bytes.
void Session::decode(const unsigned char* data, std::size_t size) {
    for (auto& item : mDecoder.feed(data, size)) {
        if (isStatusRequest(item)) {
            answer(item);
        } else if (item.kind == Printed::Kind::Unknown) {
            if (!mUnknownLogged)
                log(Log::Warning,
                    "Unknown command from %s skipped: %s (logged once per connection)",
                    mPeer.c_str(), item.describe().c_str());
            mUnknownLogged = true;
        } else if (item.kind == Printed::Kind::Refused) {
            log(Log::Warning, "Command %s from %s declares %lu bytes: refused and skipped",
                item.name.c_str(), mPeer.c_str(), item.value);
        } else {
            mHeldBytes += item.raw.size();
            mHeld.push_back(std::move(item));
        }
    }
}

void Session::answer(const Printed& request) {
    const auto byte = statusAnswer(request, mManager.status());
    if (!byte)
        return;
    // A client that does not read its answers loses them rather than stopping the session.
    if (::send(mSocket, &*byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL) != 1)
        log(Log::Debug, "Answer to %s not sent: %s", request.name.c_str(), strerror(errno));
}

bool Session::printerReady() {
    const Types::Status status = mManager.status();
    return status.active() && !status.hasError();
}

// An item that fails while the printer cannot print stays first in line and is tried again
// once the printer is ready; one that fails on a ready printer is bad in itself and skipped.
void Session::printSome() {
    // The ticket is taken at the first print attempt and kept until the session is destroyed; the
    // style read at that point is what run restores at the end.
    if (!mTicket) {
        mTicket.emplace(mManager.holdTicket());
        try {
            mStyleBefore = mManager.getStyle();
        } catch (const std::exception&) {
            // No printer yet: the style it gets once there is its default.
        }
    }
    // At most PrintBatch steps per call, so run gets back to poll between batches to answer status
    // requests and read.
    for (int done = 0; done < PrintBatch; ++done) {
        const bool end = mHeld.empty();
        // With nothing held, only ended input leads to the translator's finish, and only once.
        if (end && (!mInputEnded || mFinished))
            return;
        try {
            if (end)
                mTranslator.finish();
            else
                mTranslator.carryOut(mHeld.front());
        } catch (const std::exception& e) {
            // The item stays first in line; run tries it again after RetryPause, once printerReady
            // is true.
            if (!printerReady()) {
                log(Log::Warning, "Printer not ready (%s): holding %zu commands of %s", e.what(),
                    mHeld.size(), mPeer.c_str());
                mWaiting = true;
                mRetryAt = Clock::now() + RetryPause;
                mTranslator.forgetStyle();
                return;
            }
            log(Log::Error, "Command %s failed and is skipped: %s",
                end ? "(end of job)" : mHeld.front().name.c_str(), e.what());
        }
        if (end) {
            mFinished = true;
            return;
        }
        // Lowering mHeldBytes lets reading resume once it falls under bufferBytes.
        mHeldBytes -= mHeld.front().raw.size();
        mHeld.pop_front();
    }
}

void Session::log(Log::Level level, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    Log::vprintTagged(level, "[Raw::Session] ", fmt, args);
    va_end(args);
}

} // namespace zelvo::PrinterManager::API::Raw
