// AutoStatus::Link: a driver's reader thread for a printer that reports its state by itself,
// with the request/response exchange and the waits built on it.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "Log.h"
#include "Signal.h"
#include "printers/autostatus/DeviceWait.h"
#include "printers/autostatus/Framer.h"
#include "types/Status.h"

namespace zelvo::PrinterManager::Printers::AutoStatus {

// What a model tells its link: how frames look, what they mean, how bytes reach the printer.
struct LinkModel {
    // Sorts the received bytes into frames and answer data.
    std::unique_ptr<Framer> framer;
    // One frame as a status; runs on the reader thread and may log.
    std::function<Types::Status(const Bytes& frame)> decode;
    // Appends the bytes to the driver's transmit buffer and transmits; runs on the caller's
    // thread only (inside rpc, the waits and catchUp).
    std::function<void(const Bytes&)> send;
    // The model's reset after the platen was closed again; runs on the caller's thread (catchUp).
    std::function<void()> reset;
    // Runs on the reader thread after the frames of a block have been emitted and when contact
    // is lost; may be empty. Must only record and return (normally it emits the driver's
    // mStatusChanged).
    std::function<void()> statusChanged;
    // Asks the printer for a status frame; empty when the model has no such request.
    Bytes statusRequest;
    // waitForPrintRunEnd asks for a status (statusRequest) this often while it waits; none:
    // never.
    std::optional<std::chrono::milliseconds> printRunStatusEvery{1000};
    // A print run that ends without a status that ends it is followed by a status request; no
    // frame within this much time means the contact is lost (status inactive until the next
    // frame). None: no such check.
    std::optional<std::chrono::milliseconds> contactCheck;
    // The start of a frame whose rest has not come for this long is given up (logged), so the
    // next frame is not glued onto it; none: it is kept until its rest or an awaited answer
    // takes it.
    std::optional<std::chrono::milliseconds> framePatience;
    // Kept frame bytes that an awaited answer could be (a one-byte answer looks like a frame's
    // first byte) become that answer once the line is quiet. False for a model whose answers
    // never begin like a frame: its kept bytes wait for their rest however slowly it comes.
    bool answersLookLikeFrames = true;
    // An answer without an expected size takes the pieces that follow its first within this of
    // each other (an answer a read may cut); 0: the first piece alone.
    std::chrono::milliseconds answerSettle{0};
    // A print run wait that finds the motor idle lets it this long to report that it started.
    std::chrono::milliseconds motorSettle{40};
    // Level of "Printer took too long to respond. Requesting status update.".
    Log::Level slowPrintRunLevel = Log::Warning;
    // The reset follows this long after the platen closed (at once when paper is out).
    std::chrono::milliseconds platenSettle{1500};
    // An error status with no frame for this long is asked for again (see catchUp).
    std::chrono::milliseconds staleError{2000};
};

// Owns the reader thread of one device descriptor (the descriptor itself stays the driver's).
// The reader puts the descriptor into non-blocking mode, blocks until something arrives (it
// does not wake on a timer while the line is quiet), reads it all, hands it to
// the model's framer, emits a status for every frame and gives answer data to the pending
// request. Everything the link sends goes through the model's `send`, on the caller's thread:
// the reader never writes and never waits for the caller.
//
// The platen: when a status shows it closed after one showed it open, the model's reset is
// due platenSettle later. It does not run on the reader (the caller may be filling the
// transmit buffer at that moment) but in catchUp(), which the driver calls from getStatus():
// the printer manager calls that before every print operation and on every status tick, with
// no other driver call in progress.
//
// Threads: the caller's (one call at a time) and the reader. Locks, in the order they nest:
// mRpcMutex (one whole exchange, caller) before a signal's lock (connect/disconnect, or held by
// the reader while slots run) or mHandlerMutex (held by the reader while the handler runs);
// the slots and the handler take only a lock local to their waiter; mStatusMutex is taken
// last and alone, never while calling out.
class Link {
public:
    using Clock = std::chrono::steady_clock;

    // `tag` prefixes every message, normally the driver's ("[Seiko::CAPD247::Driver] ").
    Link(int fd, LinkModel model, const char* tag);
    // stop().
    ~Link();

    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // Starts the reader thread. Throws std::system_error if it cannot.
    void start();
    // Ends and joins the reader thread at once (it is woken from its wait); every wait then
    // ends at its next poll. Idempotent.
    void stop();
    bool running() const { return mRunning; }

    // The last status: the last frame's, active false while contact is lost.
    Types::Status status() const;

    // Sends `request` and waits up to `timeout` for answer data: the first block of it, or, with
    // `expected` above 0, until that many bytes have arrived. The wait is extended while the
    // printer reports its motor running (at most by MotorExtension) and ends early when the
    // device is found gone. Returns the size of the answer moved into `response`, 0 on time-out
    // or loss (`response` unchanged then). Exceptions from `send` pass through. On a thread
    // building a driver whose construction is given up (Printers::constructionCancelled) the
    // wait ends within moments and throws std::runtime_error "Opening the printer was given up".
    unsigned long rpc(const Bytes& request, Bytes& response, std::chrono::milliseconds timeout,
                      size_t expected = 0);
    // The first status that shows the motor stopped or an error, else (after `timeout`, or as
    // soon as the device is found gone) the last status. Asks for a status every
    // printRunStatusEvery of waiting. When the motor is idle at the call, the wait first lets it
    // settle (motorSettle, before `timeout` starts); frames that arrive meanwhile count. Without
    // an ending status, checks the contact (contactCheck).
    Types::Status waitForPrintRunEnd(std::chrono::milliseconds timeout);
    // The first status with an error within `timeout`, else the last status (at once when the
    // device is found gone).
    Types::Status waitForError(std::chrono::milliseconds timeout);

    // Caller's thread: runs the reset once it is due after the platen closed, and asks for a
    // status when the last one shows an error and no frame came for staleError (a printer must
    // not be held in error by one lost frame). Logs and swallows their failures.
    void catchUp();

    // Emitted on the reader thread with every status frame. The link's own slot (connected
    // first) updates status(); a slot must only record and return.
    Signal<const Types::Status&> mAutoStatusReceived;

    // How far the motor extends an rpc beyond its time-out.
    static constexpr std::chrono::milliseconds MotorExtension{10000};

private:
    // Test and fuzzing access: feeds received bytes without the reader thread.
    friend struct LinkTestAccess;

    void listenerFunction();
    void incommingCallback(const unsigned char* bytes, size_t size);
    // Answer data to the pending request, or a warning when none waits.
    void deliver(Bytes data);
    void onAutoStatusReceived(const Types::Status& status);
    // The first status `accept` takes within `settle` + `timeout`, if any; listens from the
    // call on, so frames that arrive during `settle` (a plain pause) count, and so does the
    // answer to `request` (sent once the wait listens; may be empty). `printRun`: logs dropped
    // frames and asks for a status every printRunStatusEvery.
    std::optional<Types::Status>
    waitForStatus(std::chrono::milliseconds timeout,
                  const std::function<bool(const Types::Status&)>& accept, bool printRun,
                  std::chrono::milliseconds settle, const char* waiting, const char* waited,
                  const Bytes& request = {});
    // Asks for a status; no frame within contactCheck: contact lost.
    void checkContact();
    // Reader: gives up kept frame bytes older than framePatience; true when it did.
    bool dropStaleFrame(Clock::time_point lastByteAt);
    void setActive(bool active);
    // Reader: whether a request waits whose answer the framer's kept bytes may be.
    bool answerAwaited();
    // Reader: marks contact lost, tells the model, then backs off for a second (or until stop).
    void loseContact();
    void log(Log::Level level, const char* format, ...) const __attribute__((format(printf, 3, 4)));

    const int mFd;    // read by the reader only; owned by the driver
    LinkModel mModel; // fixed after construction; framer and decode used by the reader only
    const char* mTag; // static text

    mutable std::mutex mStatusMutex; // guards the members up to mRefreshAt
    // A stale error has been asked for again since the printer last reported no error: later
    // re-asks of the same episode are logged at debug level only (mStatusMutex).
    bool mReasking = false;
    Types::Status mStatus;          // last known status
    bool mPlatenOpen = false;       // the last frame showed the platen open
    bool mResetDue = false;         // a reset waits for catchUp
    Clock::time_point mResetAt{};   // ... from then on
    Clock::time_point mFrameAt{};   // when the last frame arrived (or the reader started)
    Clock::time_point mRefreshAt{}; // when catchUp last asked for a status

    std::atomic<bool> mRunning{false}; // the reader runs; cleared to stop it and every wait
    std::atomic<bool> mLost{false};    // the last read found the device gone; ends every wait
    std::mutex mRpcMutex;              // held for one whole exchange
    std::mutex mHandlerMutex;          // guards mResponseHandler, held while it runs
    std::function<void(Bytes)> mResponseHandler; // the pending request's, or empty
    size_t mAnswerRoom = 0;      // bytes the pending request still takes (mHandlerMutex)
    std::thread mListenerThread; // the reader; joined by stop()
    DeviceWait mWait;            // the reader's wait; woken by stop() and by rpc()
};

} // namespace zelvo::PrinterManager::Printers::AutoStatus
