// vprinter::VirtualPrinter: the printer thread, the message queue, the history and the knobs.
#include "vprinter/VirtualPrinter.h"

#include "escpos/Dialect.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <limits>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>
#include <utility>

#include "vprinter/PtyPair.h"

namespace vprinter {

namespace {

// Pause after a read found no one at the other end (EIO, EOF, hang-up).
constexpr std::chrono::milliseconds DeadRetry{5};
// How long a write may wait for room before the message is dropped.
constexpr int WriteTimeoutMs = 200;
// Slow link: bytes taken at once are this much line time (a receiver's FIFO).
constexpr std::chrono::milliseconds LineSlice{5};

int takeMaster(PtyPair& pty) {
    // A negative descriptor means the PtyPair has no master left to hand over.
    int fd = pty.releaseMaster();
    if (fd < 0)
        throw std::invalid_argument("vprinter: the PtyPair has no master any more");
    return fd;
}

} // namespace

VirtualPrinter::VirtualPrinter(PtyPair& pty, const PrinterOptions& options)
    : VirtualPrinter(takeMaster(pty), Ownership::Owned, options) {}

// The thread is not started here; the model calls start() once its own members are built.
VirtualPrinter::VirtualPrinter(int fd, Ownership ownership, const PrinterOptions& options)
    : mFd(fd), mOwnership(ownership), mOptions(options), mBaud(options.baud),
      mSplitPause(options.splitPause) {
    // The eventfd lets other threads break the printer thread out of poll(). It is non-blocking so
    // that draining it never stalls.
    mWakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (mWakeFd < 0) {
        int saved = errno;
        // The destructor does not run for a throwing constructor, so an Owned descriptor is closed
        // here.
        if (mOwnership == Ownership::Owned && mFd >= 0)
            close(mFd);
        throw std::system_error(saved, std::generic_category(), "eventfd");
    }
    // If F_GETFL fails, the flags stay as they are. The reads and writes below expect EAGAIN
    // rather than blocking.
    int flags = fcntl(mFd, F_GETFL);
    if (flags >= 0)
        fcntl(mFd, F_SETFL, flags | O_NONBLOCK);
}

VirtualPrinter::~VirtualPrinter() {
    if (mThread.joinable()) {
        // The thread would call the hooks of a model already destroyed.
        std::fputs("vprinter: a model's destructor must call unplug() first\n", stderr);
        std::abort();
    }
    // A second unplug() finds mPlugged already false, so the descriptor is closed at most once.
    unplug();
    if (mWakeFd >= 0)
        close(mWakeFd);
}

void VirtualPrinter::start() {
    // The thread runs until unplug() sets mStopping.
    mThread = std::thread(&VirtualPrinter::run, this);
}

void VirtualPrinter::setDecoderExtension(EscPosDecoder::Extension extension) {
    // The whole decoder is replaced, and any partly decoded sequence is lost.
    mDecoder = EscPosDecoder(std::move(extension));
}

void VirtualPrinter::setDialect(std::string_view name) {
    mDecoder = escpos::dialect(name).decoder();
}

void VirtualPrinter::wake() {
    // Adding to the counter makes the eventfd readable. A failed write is ignored, because a
    // nonzero counter already wakes the thread.
    uint64_t one = 1;
    ssize_t n = ::write(mWakeFd, &one, sizeof one);
    (void)n;
}

void VirtualPrinter::changedLocked() {
    // The generation lets waitFor notice a change made between reading the generation and starting
    // its wait.
    ++mGeneration;
    mChanged.notify_all();
}

void VirtualPrinter::unplug() {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // mStopping is set under the lock, and wake() breaks the thread's poll, so the join does
        // not wait out a timeout.
        mStopping = true;
    }
    wake();
    // The join is skipped when unplug() runs on the printer thread itself, for example from
    // onPrinted, where joining would deadlock.
    if (mThread.joinable() && mThread.get_id() != std::this_thread::get_id())
        mThread.join();
    std::lock_guard<std::mutex> lock(mMutex);
    // mPlugged ensures the close happens once. changedLocked wakes waiters that test plugged().
    if (mPlugged) {
        mPlugged = false;
        if (mOwnership == Ownership::Owned && mFd >= 0)
            close(mFd);
        changedLocked();
    }
}

bool VirtualPrinter::plugged() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mPlugged;
}

void VirtualPrinter::setFlag(bool& flag, bool on) {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        flag = on;
        changedLocked();
    }
    wake();
}

void VirtualPrinter::setPaperOut(bool on) {
    setFlag(mKnobs.paperOut, on);
}
void VirtualPrinter::setPaperNearEnd(bool on) {
    setFlag(mKnobs.nearEnd, on);
}
void VirtualPrinter::setCoverOpen(bool on) {
    setFlag(mKnobs.coverOpen, on);
}
void VirtualPrinter::setAutocutterError(bool on) {
    setFlag(mKnobs.cutterError, on);
}
void VirtualPrinter::clearCutterErrorLocked() {
    // The caller already holds the mutex, as in a model's handleLocked reacting to a reset
    // command.
    mKnobs.cutterError = false;
    changedLocked();
}

void VirtualPrinter::setAutocutterErrorAfterNextCut(bool on) {
    setFlag(mKnobs.failNextCut, on);
}
void VirtualPrinter::setMute(bool on) {
    setFlag(mKnobs.mute, on);
}

bool VirtualPrinter::setKnob(const std::string& name, bool on) {
    static const std::pair<const char*, void (VirtualPrinter::*)(bool)> Common[] = {
        {"paper-out", &VirtualPrinter::setPaperOut},
        {"near-end", &VirtualPrinter::setPaperNearEnd},
        {"cover", &VirtualPrinter::setCoverOpen},
        {"cutter-error", &VirtualPrinter::setAutocutterError},
        {"cutter-error-after-cut", &VirtualPrinter::setAutocutterErrorAfterNextCut},
        {"mute", &VirtualPrinter::setMute},
    };
    // Common names are matched first, so a model's setModelKnob never sees them.
    for (const auto& [knob, setter] : Common) {
        if (name == knob) {
            (this->*setter)(on);
            return true;
        }
    }
    return setModelKnob(name, on);
}

bool VirtualPrinter::setModelKnob(const std::string&, bool) {
    return false;
}

VirtualPrinter::Knobs VirtualPrinter::knobs() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mKnobs;
}

void VirtualPrinter::setBaud(unsigned long baud) {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mBaud = baud;
    }
    // wake() makes run() recompute the line state and deadline at the new rate. A baud of 0 turns
    // the slow link off.
    wake();
}

void VirtualPrinter::setSplitMessages(std::optional<std::chrono::milliseconds> pause) {
    std::lock_guard<std::mutex> lock(mMutex);
    // The pause is read when a message leaves the queue; a message already split keeps the pause
    // it had.
    mSplitPause = pause;
}

void VirtualPrinter::sendGarbageByte(unsigned char byte) {
    std::lock_guard<std::mutex> lock(mMutex);
    // sendDue puts the byte in front of the next message taken from the queue, then clears it.
    mGarbage = byte;
}

Bytes VirtualPrinter::status() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return statusLocked();
}

Bytes VirtualPrinter::received() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mReceived;
}

std::vector<Printed> VirtualPrinter::printed() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mPrinted;
}

std::vector<Bytes> VirtualPrinter::sent() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mSent;
}

void VirtualPrinter::clear() {
    // Only the history is cleared. The queue, the knobs and the decoder's state stay as they are.
    std::lock_guard<std::mutex> lock(mMutex);
    mReceived.clear();
    mPrinted.clear();
    mSent.clear();
    changedLocked();
}

bool VirtualPrinter::waitFor(const std::function<bool(const VirtualPrinter&)>& predicate,
                             std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        unsigned long generation;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            // The generation is read before the predicate is tested, so a change made during the
            // test ends the wait at once instead of being missed.
            generation = mGeneration;
        }
        // The predicate runs without the mutex because it calls the locking getters.
        if (predicate(*this))
            return true;
        std::unique_lock<std::mutex> lock(mMutex);
        if (!mChanged.wait_until(lock, deadline, [&] { return mGeneration != generation; })) {
            lock.unlock();
            // On timeout, the predicate gets one last check.
            return predicate(*this);
        }
    }
}

bool VirtualPrinter::waitForBytes(std::size_t count, std::chrono::milliseconds timeout) {
    return waitFor([count](const VirtualPrinter& p) { return p.received().size() >= count; },
                   timeout);
}

bool VirtualPrinter::waitForItems(std::size_t count, std::chrono::milliseconds timeout) {
    return waitFor([count](const VirtualPrinter& p) { return p.printed().size() >= count; },
                   timeout);
}

bool VirtualPrinter::waitForItem(Printed::Kind kind, std::chrono::milliseconds timeout) {
    return waitFor(
        [kind](const VirtualPrinter& p) {
            // The whole history is copied on each test.
            auto items = p.printed();
            return std::any_of(items.begin(), items.end(),
                               [kind](const Printed& i) { return i.kind == kind; });
        },
        timeout);
}

bool VirtualPrinter::waitForSent(std::size_t count, std::chrono::milliseconds timeout) {
    return waitFor([count](const VirtualPrinter& p) { return p.sent().size() >= count; }, timeout);
}

// By default there is no periodic work and no deadline.
void VirtualPrinter::tickLocked(Clock::time_point) {}

VirtualPrinter::Clock::time_point VirtualPrinter::deadlineLocked(Clock::time_point) const {
    return Clock::time_point::max();
}

void VirtualPrinter::sendLocked(std::string what, Bytes bytes) {
    // This only queues the message. sendDue writes messages in queue order on the printer thread.
    mQueue.push_back({std::move(what), std::move(bytes)});
}

VirtualPrinter::Clock::time_point
VirtualPrinter::earliest(Clock::time_point now, std::initializer_list<Clock::time_point> times) {
    auto next = Clock::time_point::max();
    // Times at or before now are ignored, including unset epoch values. For example, now = 10 with
    // {5, 12, 0} gives 12; if none is left, the result is max().
    for (auto t : times)
        if (t > now && t < next)
            next = t;
    return next;
}

VirtualPrinter::Clock::time_point VirtualPrinter::nextDeadlineLocked(Clock::time_point now) const {
    auto next = deadlineLocked(now);
    // A half-sent message waits for mRestAt, otherwise the queue head waits for mNextSendAt.
    // max(now, …) turns an overdue time into now, so poll gets timeout 0.
    if (mRest)
        next = std::min(next, std::max(now, mRestAt));
    else if (!mQueue.empty())
        next = std::min(next, std::max(now, mNextSendAt));
    // A busy slow line also wakes the thread at mLineFree, so reading can resume then.
    if (mBaud != 0 && mLineFree > now)
        next = std::min(next, mLineFree);
    return next;
}

bool VirtualPrinter::writeAll(const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // Partial writes loop until everything is out.
        ssize_t n = ::write(mFd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // On EAGAIN, it waits up to WriteTimeoutMs for room. Any other failure returns false, and
        // the message is dropped even if part of it was written.
        if (n < 0 && errno == EAGAIN) {
            pollfd pfd{mFd, POLLOUT, 0};
            if (poll(&pfd, 1, WriteTimeoutMs) > 0 && (pfd.revents & POLLOUT))
                continue;
        }
        return false; // EIO (no one there), closed, or no room in time
    }
    return true;
}

Bytes VirtualPrinter::readChunk(bool& dead) {
    unsigned long baud;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // mBaud is copied under the lock because setBaud can change it from another thread.
        baud = mBaud;
    }
    // A slow link takes one slice of line time at once, then waits until the line carried it.
    std::size_t limit = mOptions.readLimit;
    // Ten bits per byte: 9600 baud is 960 bytes/s, so a 5 ms slice is 4 bytes.
    const double bytesPerSecond = static_cast<double>(baud) / 10.0;
    if (baud != 0) {
        const auto slice = static_cast<std::size_t>(
            bytesPerSecond * std::chrono::duration<double>(LineSlice).count());
        // The limit is at least 1 byte, so a very slow link still moves. readLimit, if set, caps
        // the slice.
        limit = std::max<std::size_t>(1, limit ? std::min(limit, slice) : slice);
    }
    Bytes chunk;
    unsigned char buf[4096];
    for (;;) {
        // Each read asks for no more than what is left of the limit. With no limit, it drains what
        // is there in 4096-byte steps.
        const std::size_t want = limit ? std::min(sizeof buf, limit - chunk.size()) : sizeof buf;
        ssize_t n = ::read(mFd, buf, want);
        if (n > 0) {
            chunk.insert(chunk.end(), buf, buf + n);
            if (limit && chunk.size() >= limit) {
                // Without a slow link, readPause after a full chunk spaces the reads out. With
                // one, the line time below does that instead.
                if (baud == 0)
                    std::this_thread::sleep_for(mOptions.readPause);
                break;
            }
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // EOF, or an error other than EAGAIN, marks the other end dead only if nothing was read.
        // Bytes already read are still returned.
        if (n == 0 || (n < 0 && errno != EAGAIN))
            dead = chunk.empty(); // EOF / EIO: no driver on the other end
        break;
    }
    // The line stays busy for size / rate from when it would be free. For example, 4 bytes at 960
    // bytes/s add about 4.2 ms, and run() leaves the descriptor out of poll until then.
    if (baud != 0 && !chunk.empty())
        mLineFree = std::max(mLineFree, Clock::now()) +
                    std::chrono::duration_cast<Clock::duration>(
                        std::chrono::duration<double>(chunk.size() / bytesPerSecond));
    return chunk;
}

void VirtualPrinter::sendDue(Clock::time_point now, std::vector<std::string>& trace) {
    Bytes piece;
    Outgoing message;
    bool complete = false;
    std::optional<unsigned char> garbage;
    std::chrono::milliseconds pause{0};
    {
        // At most one piece goes out per call: the second half of a split message once mRestAt is
        // reached, otherwise the queue head once mNextSendAt is reached.
        std::lock_guard<std::mutex> lock(mMutex);
        if (mRest) {
            if (now < mRestAt)
                return;
            // The second half starts at mRestFrom; only the first piece carries the garbage byte.
            piece.assign(mRest->bytes.begin() + static_cast<std::ptrdiff_t>(mRestFrom),
                         mRest->bytes.end());
            message = std::move(*mRest);
            mRest.reset();
            complete = true;
        } else {
            if (mQueue.empty() || now < mNextSendAt)
                return;
            message = std::move(mQueue.front());
            mQueue.erase(mQueue.begin());
            garbage = std::exchange(mGarbage, std::nullopt);
            // Only messages of 2 or more bytes are split. For example, 6 bytes go out as 3 now and
            // 3 after the pause.
            if (mSplitPause && message.bytes.size() >= 2) {
                pause = *mSplitPause;
                mRestFrom = message.bytes.size() / 2;
                piece.assign(message.bytes.begin(),
                             message.bytes.begin() + static_cast<std::ptrdiff_t>(mRestFrom));
            } else {
                piece = message.bytes;
                complete = true;
            }
        }
    }
    if (garbage)
        piece.insert(piece.begin(), *garbage);
    // The write happens outside the lock, so getters and setters are not held up by a slow write.
    const bool ok = writeAll(piece);
    const auto after = Clock::now();
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // After the first half, the rest is due after the pause, and the next message comes
        // messageGap after that.
        if (ok && !complete) {
            mRestAt = after + pause;
            mNextSendAt = mRestAt + mOptions.messageGap;
            mRest = std::move(message);
            return;
        }
        // The gap is counted from now, the time taken before the write. A dropped message stays
        // out of mSent but still notifies waiters.
        mNextSendAt = now + mOptions.messageGap;
        if (ok)
            mSent.push_back(message.bytes);
        changedLocked();
    }
    // Trace lines are collected here and passed to the callback by run() after the lock is
    // released.
    if (mOptions.trace) {
        if (garbage)
            trace.push_back(">> garbage " + hex(Bytes{*garbage}));
        trace.push_back(">> " + message.what + " " + hex(message.bytes) + (ok ? "" : " (dropped)"));
    }
}

void VirtualPrinter::run() {
    bool dead = false; // the other end is not there: pause before reading again
    // Each pass waits, reads, decodes, hands items to the model, ticks and sends.
    for (;;) {
        Clock::time_point deadline;
        bool lineBusy;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            if (mStopping)
                break;
            const auto now = Clock::now();
            deadline = nextDeadlineLocked(now);
            lineBusy = mBaud != 0 && mLineFree > now;
        }
        // Blocks until something is due (a model's timer, a queued message, the slow line
        // free again), bytes arrive or wake() is called: an idle printer does not wake at all.
        int timeoutMs = -1;
        if (deadline != Clock::time_point::max()) {
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            timeoutMs = static_cast<int>(
                std::clamp<long>(wait.count(), 0, std::numeric_limits<int>::max()));
        }
        // While dead, no POLLIN may come from the absent peer, so the thread wakes at least every
        // DeadRetry to try a read.
        if (dead && (timeoutMs < 0 || timeoutMs > DeadRetry.count()))
            timeoutMs = static_cast<int>(DeadRetry.count());
        // A descriptor of -1 makes poll skip that entry. The device is left out while dead or
        // while the slow line is busy.
        pollfd pfds[2] = {{mWakeFd, POLLIN, 0}, {dead || lineBusy ? -1 : mFd, POLLIN, 0}};
        int ready = poll(pfds, 2, timeoutMs);
        if (ready < 0 && errno != EINTR) {
            dead = true; // e.g. a descriptor closed under us; keep the loop prompt
        }
        if (ready > 0 && (pfds[0].revents & POLLIN)) {
            // Draining the counter lets the next poll block again.
            uint64_t count;
            ssize_t n = ::read(mWakeFd, &count, sizeof count);
            (void)n;
        }

        Bytes chunk;
        // After a dead pause, a read is tried without POLLIN to see whether a driver is back. dead
        // is reset here, and readChunk sets it again if the peer is still gone.
        const bool tryRead = (dead && !lineBusy) || (ready > 0 && pfds[1].revents != 0);
        dead = false;
        if (tryRead)
            chunk = readChunk(dead);

        std::vector<Printed> items;
        // Decoding happens outside the lock, on the thread that alone uses mDecoder.
        if (!chunk.empty())
            items = mDecoder.feed(chunk);

        std::vector<std::string> trace;
        const auto now = Clock::now();
        {
            std::lock_guard<std::mutex> lock(mMutex);
            if (!chunk.empty()) {
                mReceived.insert(mReceived.end(), chunk.begin(), chunk.end());
                changedLocked();
            }
            for (const auto& item : items) {
                // failNextCut fires once. The arriving cut becomes a cutter error before the model
                // sees the item, so its status already shows the error.
                if (item.kind == Printed::Kind::Cut && mKnobs.failNextCut) {
                    mKnobs.failNextCut = false;
                    mKnobs.cutterError = true;
                }
                handleLocked(item, now);
                if (mOptions.trace)
                    trace.push_back("<< " + item.describe());
                mPrinted.push_back(item);
            }
            tickLocked(now);
            // When muted, whatever the model queued this round is dropped before sendDue runs, so
            // no answer goes out.
            if (mKnobs.mute)
                mQueue.clear();
        }
        sendDue(now, trace);
        for (const auto& line : trace)
            mOptions.trace(line);
        // onPrinted runs on the printer thread without the mutex, after the items are already in
        // the history.
        if (mOptions.onPrinted)
            for (const auto& item : items)
                mOptions.onPrinted(item);
    }
}

} // namespace vprinter
