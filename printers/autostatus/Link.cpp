// AutoStatus::Link: the reader loop, frame dispatch, request/response and the status waits.
#include "printers/autostatus/Link.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "Helpers.h"
#include "printers/Construction.h"

namespace zelvo::PrinterManager::Printers::AutoStatus {

namespace {

using namespace std::chrono_literals;

constexpr auto ErrorSleep = 1000ms; // after a failed wait or read, and while the device is gone
constexpr size_t ReadChunk = 512;
constexpr auto StopPoll = 50ms; // how soon a wait notices stop() or a loss
// A frame's bytes follow each other closely; the kept start of one that stays alone this long,
// and fits the awaited answer, is the answer.
constexpr auto AnswerQuiet = 100ms;

std::string hex(const Bytes& bytes) {
    return Helpers::bytesToHex(bytes);
}

// Disconnects a slot when the wait ends, however it ends.
struct SlotGuard {
    Signal<const Types::Status&>& signal;
    int id;
    ~SlotGuard() { signal.disconnect(id); }
};

} // namespace

Link::Link(int fd, LinkModel model, const char* tag)
    : mFd(fd), mModel(std::move(model)), mTag(tag) {
    mAutoStatusReceived.connect(
        [this](const Types::Status& status) { onAutoStatusReceived(status); });
}

Link::~Link() {
    stop();
}

void Link::start() {
    if (mListenerThread.joinable())
        return;
    if (mFd >= 0) {
        const int flags = fcntl(mFd, F_GETFL);
        if (flags >= 0)
            fcntl(mFd, F_SETFL, flags | O_NONBLOCK);
    }
    {
        std::lock_guard<std::mutex> lock(mStatusMutex);
        mFrameAt = Clock::now();
    }
    // Raised before the thread exists: a stop() right after start() can never be overwritten by
    // a reader that starts late.
    mRunning = true;
    try {
        mListenerThread = std::thread(&Link::listenerFunction, this);
    } catch (...) {
        mRunning = false;
        throw;
    }
}

void Link::stop() {
    mRunning = false;
    mWait.wake();
    if (mListenerThread.joinable())
        mListenerThread.join();
}

Types::Status Link::status() const {
    std::lock_guard<std::mutex> lock(mStatusMutex);
    return mStatus;
}

// A printer that is gone shows in two ways: a USB printer node fails its reads, while a
// terminal whose other end hung up polls readable and reads nothing (end of file). A serial
// line set to VMIN 0 also reads 0 bytes once its input is drained, so only a readable
// descriptor that yields nothing at all counts as lost. Both losses turn the status inactive and
// make the reader back off for a second instead of spinning on a descriptor that stays readable.
//
// The reader blocks in poll() until bytes arrive or stop() wakes it. It sets itself a time-out
// only while it keeps the start of a frame that an awaited answer may be (see below); rpc()
// wakes it when it starts to wait, so that such bytes reach the new request.
void Link::listenerFunction() {
    Clock::time_point lastByteAt{};
    while (mRunning) {
        std::optional<std::chrono::milliseconds> timeout;
        if (mModel.framer->pending()) {
            const auto quiet = Clock::now() - lastByteAt;
            if (answerAwaited()) {
                // The line has been quiet this long: bytes kept as the start of a frame that
                // did not go on are the answer to the pending request when they fit it. A
                // one-byte answer may look like a frame's first byte, but a frame's bytes come
                // together.
                if (quiet >= AnswerQuiet) {
                    deliver(mModel.framer->release());
                    continue;
                }
                timeout = std::chrono::ceil<std::chrono::milliseconds>(AnswerQuiet - quiet);
            }
            if (mModel.framePatience) {
                if (dropStaleFrame(lastByteAt))
                    continue;
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(*mModel.framePatience - quiet) +
                    1ms;
                timeout = timeout ? std::min(*timeout, left) : left;
            }
        }
        const DeviceWait::Result waited = mWait.wait(mFd, timeout);
        if (waited == DeviceWait::Result::Woken || waited == DeviceWait::Result::TimedOut)
            continue;
        if (waited == DeviceWait::Result::Failed) {
            const int error = mWait.error();
            log(Log::Error, "poll() failed (%d) - %s", error, strerror(error));
            loseContact();
            continue;
        }

        Bytes block;
        bool lost = false;
        unsigned char chunk[ReadChunk];
        while (true) {
            const ssize_t count = ::read(mFd, chunk, sizeof chunk);
            if (count > 0) {
                block.insert(block.end(), chunk, chunk + count);
                continue;
            }
            if (count == 0) {
                if (block.empty()) {
                    log(Log::Error, "read() reached end of file - device gone");
                    lost = true;
                }
                break;
            }
            const int readError = errno;
            if (readError == EAGAIN || readError == EWOULDBLOCK) {
                log(Log::Debug, "Back to ::poll() please...");
                break;
            }
            if (readError == EINTR)
                continue;
            log(Log::Error, "read() failed (%d) - %s", readError, strerror(readError));
            lost = true;
            break;
        }
        // Bytes that came before a loss are still handled, before the status turns inactive.
        // Nothing may end the reader: a failure while handling a block is logged, the block
        // dropped.
        if (!block.empty()) {
            mLost = false;
            setActive(true);
            dropStaleFrame(lastByteAt);
            lastByteAt = Clock::now();
            try {
                incommingCallback(block.data(), block.size());
            } catch (const std::exception& e) {
                log(Log::Error, "Dropping received bytes: %s", e.what());
            }
        }
        if (lost)
            loseContact();
    }
}

bool Link::answerAwaited() {
    if (!mModel.answersLookLikeFrames)
        return false;
    std::lock_guard<std::mutex> lock(mHandlerMutex);
    return mResponseHandler && mModel.framer->pendingSize() <= mAnswerRoom;
}

// A frame's bytes follow each other within milliseconds: a start whose rest has not come for the
// model's patience was garbage, and keeping it would glue the next real frame onto it.
bool Link::dropStaleFrame(Clock::time_point lastByteAt) {
    if (!mModel.framePatience || !mModel.framer->pending() ||
        Clock::now() - lastByteAt <= *mModel.framePatience)
        return false;
    log(Log::Warning, "auto-status: incomplete frame [%s]. Ignoring status",
        hex(mModel.framer->release()).c_str());
    return true;
}

void Link::loseContact() {
    mLost = true;
    setActive(false);
    if (mModel.statusChanged)
        mModel.statusChanged();
    mWait.sleep(ErrorSleep);
}

void Link::incommingCallback(const unsigned char* bytes, size_t size) {
    Received received;
    mModel.framer->feed(bytes, size, received);
    for (const Bytes& frame : received.frames)
        mAutoStatusReceived.emit(mModel.decode(frame));
    if (!received.frames.empty() && mModel.statusChanged)
        mModel.statusChanged();
    if (!received.data.empty())
        deliver(std::move(received.data));
}

void Link::deliver(Bytes data) {
    std::lock_guard<std::mutex> lock(mHandlerMutex);
    if (mResponseHandler) {
        mResponseHandler(std::move(data));
        return;
    }
    log(Log::Warning, "Received data ignored due to no available callback: %zu [%s]", data.size(),
        hex(data).c_str());
}

void Link::onAutoStatusReceived(const Types::Status& status) {
    std::lock_guard<std::mutex> lock(mStatusMutex);
    const auto now = Clock::now();
    const bool wasOpen = mPlatenOpen;
    mPlatenOpen = status.hasPlatenOpen();
    if (mPlatenOpen) {
        mResetDue = false; // opened again: the reset waits for the next close
    } else if (wasOpen) {
        mResetDue = true;
        mResetAt = status.hasOutOfPaper() ? now : now + mModel.platenSettle;
    }
    mStatus = status;
    mFrameAt = now;
}

unsigned long Link::rpc(const Bytes& request, Bytes& response, std::chrono::milliseconds timeout,
                        size_t expected) {
    std::lock_guard<std::mutex> rpcLock(mRpcMutex);
    log(Log::Debug, "requested [%s]", hex(request).c_str());

    // The handler runs on the reader thread under mHandlerMutex and takes only `mutex`; it is
    // removed (under mHandlerMutex) before these locals go.
    // An answer of unknown size that a read may cut takes the pieces that follow its first
    // within answerSettle; `complete` is then set by the caller once the line is quiet.
    const bool settles = expected == 0 && mModel.answerSettle.count() > 0;
    std::mutex mutex;
    std::condition_variable arrived;
    Bytes answer;
    bool complete = false;
    Clock::time_point lastPiece{};
    {
        std::lock_guard<std::mutex> lock(mHandlerMutex);
        mAnswerRoom = expected == 0 ? SIZE_MAX : expected;
        // Runs with mHandlerMutex held, so it may update mAnswerRoom.
        mResponseHandler = [&](Bytes data) {
            log(Log::Debug, "received %zu bytes: [%s]", data.size(), hex(data).c_str());
            std::lock_guard<std::mutex> lock(mutex);
            if (complete)
                return;
            answer.insert(answer.end(), data.begin(), data.end());
            lastPiece = Clock::now();
            if (settles) {
                arrived.notify_all();
            } else if (expected == 0 || answer.size() >= expected) {
                complete = true;
                mAnswerRoom = 0;
                arrived.notify_all();
            } else {
                mAnswerRoom = expected - answer.size();
            }
        };
    }
    struct Remove {
        Link& link;
        ~Remove() {
            std::lock_guard<std::mutex> lock(link.mHandlerMutex);
            link.mResponseHandler = nullptr;
            link.mAnswerRoom = 0;
        }
    } remove{*this};

    // The reader may keep bytes that this request takes as its answer (see listenerFunction).
    mWait.wake();
    mModel.send(request);

    // A printer busy printing answers late: the wait goes on while its motor runs.
    const auto limit = Clock::now() + timeout + MotorExtension;
    auto deadline = Clock::now() + timeout;
    bool received = false;
    while (true) {
        {
            // Woken every StopPoll as well: stop() ends the wait without its time-out.
            std::unique_lock<std::mutex> lock(mutex);
            received = arrived.wait_until(lock, std::min(deadline, Clock::now() + StopPoll),
                                          [&] { return complete || (settles && !answer.empty()); });
        }
        if (received || !mRunning || mLost || constructionCancelled())
            break;
        if (Clock::now() < deadline)
            continue;
        if (!status().getIsMotorRunning() || Clock::now() >= limit)
            break;
        deadline = std::min(Clock::now() + timeout, limit);
    }
    if (!received) {
        if (constructionCancelled())
            throw std::runtime_error("Opening the printer was given up");
        log(Log::Debug, "Request timed-out");
        return 0;
    }
    std::unique_lock<std::mutex> lock(mutex);
    while (settles && mRunning) {
        const auto quietUntil = lastPiece + mModel.answerSettle;
        if (Clock::now() >= quietUntil)
            break;
        arrived.wait_until(lock, std::min(quietUntil, Clock::now() + StopPoll));
    }
    complete = true;
    response = std::move(answer);
    return response.size();
}

// The pause for a motor about to start listens already: a printer that reports its motor
// started and stopped within it, and nothing after, has ended the run all the same.
Types::Status Link::waitForPrintRunEnd(std::chrono::milliseconds timeout) {
    const auto settle =
        status().getIsMotorRunning() ? std::chrono::milliseconds(0) : mModel.motorSettle;
    const auto accepted = waitForStatus(
        timeout, [](const Types::Status& s) { return !s.getIsMotorRunning() || s.hasError(); },
        true, settle, "Wait for current print run to end...", "Waited %zums for print run to end");
    if (accepted)
        return *accepted;
    log(Log::Warning, "Did not receive required status ((not motor) or (error))");
    if (mModel.contactCheck && !mModel.statusRequest.empty())
        checkContact();
    return status();
}

// A printer that let a whole print run pass without a status frame may have stopped answering
// (it still takes bytes, so writes do not fail). Asked for its status, it answers at once even
// while printing; silence means the contact is lost: the status turns inactive, so the status
// monitor drops the driver and detects the printer again.
void Link::checkContact() {
    if (!mRunning)
        return;
    const auto answer = waitForStatus(
        *mModel.contactCheck, [](const Types::Status&) { return true; }, false,
        std::chrono::milliseconds(0), "Asking the printer for its status...",
        "Waited %zums for the printer's status", mModel.statusRequest);
    if (!answer && mRunning) {
        log(Log::Error, "The printer does not answer: contact lost");
        setActive(false);
        if (mModel.statusChanged)
            mModel.statusChanged();
    }
}

Types::Status Link::waitForError(std::chrono::milliseconds timeout) {
    const auto accepted = waitForStatus(
        timeout, [](const Types::Status& s) { return s.hasError(); }, false,
        std::chrono::milliseconds(0), "Wait for cut to end...", "Waited %zums for cut to end");
    return accepted ? *accepted : status();
}

std::optional<Types::Status>
Link::waitForStatus(std::chrono::milliseconds timeout,
                    const std::function<bool(const Types::Status&)>& accept, bool printRun,
                    std::chrono::milliseconds settle, const char* waiting, const char* waited,
                    const Bytes& request) {
    // The slot runs on the reader thread; it takes only `mutex`, keeps the first accepted
    // status and wakes the wait.
    std::mutex mutex;
    std::condition_variable arrived;
    std::optional<Types::Status> accepted;
    SlotGuard slot{mAutoStatusReceived,
                   mAutoStatusReceived.connect([&](const Types::Status& received) {
                       std::lock_guard<std::mutex> lock(mutex);
                       if (accepted)
                           return;
                       if (accept(received)) {
                           accepted = received;
                           arrived.notify_all();
                       } else if (printRun) {
                           log(Log::Warning, "Dropping indication");
                       }
                   })};

    log(Log::Debug, "%s", waiting);
    if (!request.empty())
        mModel.send(request);
    if (settle.count() > 0)
        std::this_thread::sleep_for(settle);

    const auto begin = Clock::now();
    const auto deadline = begin + timeout;
    const bool asks = printRun && !mModel.statusRequest.empty() && mModel.printRunStatusEvery;
    const auto askEvery = asks ? *mModel.printRunStatusEvery : timeout;
    auto askAt = asks ? begin + askEvery : Clock::time_point::max();
    while (true) {
        {
            // Woken every StopPoll as well: stop() or a loss ends the wait without its time-out.
            std::unique_lock<std::mutex> lock(mutex);
            const auto until = std::min({deadline, askAt, Clock::now() + StopPoll});
            if (arrived.wait_until(lock, until, [&] { return accepted.has_value(); }))
                break;
        }
        const auto now = Clock::now();
        if (now >= deadline || !mRunning || mLost)
            break;
        if (now >= askAt) {
            log(mModel.slowPrintRunLevel,
                "Printer took too long to respond. Requesting status update.");
            mModel.send(mModel.statusRequest);
            askAt += askEvery;
        }
    }
    const auto waitedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count();
    if (waitedMs > 0)
        log(Log::Debug, waited, static_cast<size_t>(waitedMs));
    std::lock_guard<std::mutex> lock(mutex);
    return accepted;
}

void Link::catchUp() {
    const auto now = Clock::now();
    bool reset = false;
    bool refresh = false;
    bool firstRefresh = false;
    {
        std::lock_guard<std::mutex> lock(mStatusMutex);
        if (!mStatus.hasError())
            mReasking = false;
        if (mResetDue && now >= mResetAt) {
            mResetDue = false;
            reset = true;
        }
        if (!mModel.statusRequest.empty() && mStatus.active() && mStatus.hasError() &&
            now - mFrameAt >= mModel.staleError && now - mRefreshAt >= mModel.staleError) {
            mRefreshAt = now;
            refresh = true;
            firstRefresh = !mReasking;
            mReasking = true;
        }
    }
    if (reset) {
        log(Log::Info, "Platen closed: resetting the printer");
        try {
            mModel.reset();
        } catch (const std::exception& e) {
            log(Log::Error, "Reset after the platen was closed failed: %s", e.what());
        }
    }
    if (refresh) {
        // A printer left without paper would otherwise log this every second for hours.
        log(firstRefresh ? Log::Info : Log::Debug,
            "Status error unchanged for a while: asking the printer again");
        try {
            mModel.send(mModel.statusRequest);
        } catch (const std::exception& e) {
            log(Log::Error, "Status request failed: %s", e.what());
        }
    }
}

void Link::setActive(bool active) {
    std::lock_guard<std::mutex> lock(mStatusMutex);
    mStatus.setActive(active);
}

void Link::log(Log::Level level, const char* format, ...) const {
    va_list args;
    va_start(args, format);
    Log::vprintTagged(level, mTag, format, args);
    va_end(args);
}

} // namespace zelvo::PrinterManager::Printers::AutoStatus
