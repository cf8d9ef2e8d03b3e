// vprinter::VirtualPrinter: the transport and knobs every virtual printer model shares.
//
// The base owns the descriptor (a pseudo terminal's master, a umockdev node), the printer
// thread that reads it, the queue of messages the printer sends, the history of what it
// received, printed and sent, and the knobs common to all models. A model is a small subclass
// that decides how received bytes decode (EscPosDecoder, optionally extended with the model's
// own commands), how it reacts to each decoded item, what its status frame is and when it is
// sent on its own.
//
// Adding a model (vprinter/<Model>.{h,cpp}, then one row in vprinter/tool/Models.cpp):
//
//     struct Xpm80Options : PrinterOptions { /* the model's own timings */ };
//
//     class Xpm80 : public PrinterModel<Xpm80> {
//     public:
//         using Options = Xpm80Options;
//         explicit Xpm80(int fd, Ownership ownership = Ownership::Borrowed, Options o = {})
//             : PrinterModel(fd, ownership, o) {
//             setDecoderExtension(...);  // optional: the model's own commands
//             start();                   // last: the thread may call the hooks from now on
//         }
//         explicit Xpm80(PtyPair& pty, Options o = {}) : PrinterModel(pty, o) { start(); }
//         ~Xpm80() override { unplug(); } // first: no hook runs once members are going
//
//     protected:
//         void handleLocked(const Printed& item, Clock::time_point now) override {
//             if (item.name == "DLE EOT")
//                 sendLocked("status", statusLocked());
//         }
//         Bytes statusLocked() const override { ... knobsLocked().paperOut ... }
//     };
//
// Transport knobs every model has: a slow link (PrinterOptions::baud / setBaud(): the printer
// reads no faster than a serial line of that speed, so the sender's writes back up), split
// messages (each message written in two pieces some time apart) and one garbage byte written
// before the next message.
//
// Descriptors: reads that fail with EIO or return 0 (no one has the other end open) are not
// fatal, the printer retries every few ms; messages that cannot be written then are dropped.
// Two messages are at least messageGap apart (a driver reading in chunks sees each on its own).
// While muted nothing is sent (queued messages are dropped); bytes are still read and decoded.
//
// Threads and locks: one printer thread, started by the model's start(), joined by unplug()
// (which the model's destructor calls first). One mutex (mutex()) guards the knobs, the queue,
// the history and the model's state; it is the only lock, taken briefly by every public member
// (any thread) and held while the model's *Locked hooks run on the printer thread. The trace and
// onPrinted callbacks and waitFor()'s predicate run without it (the callbacks on the printer
// thread, the predicate on the waiting thread), so they may call the accessors.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "vprinter/Printed.h"

namespace vprinter {

class PtyPair;

// Options every model takes (a model's own options derive from this).
struct PrinterOptions {
    // Least time between two messages the printer sends.
    std::chrono::milliseconds messageGap{20};
    // A slow link by bytes: at most readLimit bytes are taken per readPause (0: everything at
    // once), so the sender's side of the line fills up and its writes are partly accepted.
    std::size_t readLimit = 0;
    std::chrono::milliseconds readPause{1};
    // A slow link by speed: bytes are read no faster than a serial line of this many baud
    // carries them (8N1, ten bits a byte); 0: as fast as they come. See also setBaud().
    unsigned long baud = 0;
    // Split messages: each message of two bytes or more is written in two pieces (the first
    // half, then the rest) this long apart; none: in one write. See also setSplitMessages().
    std::optional<std::chrono::milliseconds> splitPause;
    // Called on the printer thread, without the lock, with one line per event:
    //   "<< " + Printed::describe() for each decoded item, ">> " + what was sent
    //   (">> status 10 00 00 04 00 00"; " (dropped)" added when it could not be written).
    std::function<void(const std::string&)> trace;
    // Called on the printer thread, without the lock, with each decoded item in order (after
    // it is in printed()), e.g. to draw tickets while the history is cleared now and then.
    std::function<void(const Printed&)> onPrinted;
};

class VirtualPrinter {
public:
    enum class Ownership { Borrowed, Owned };
    using Clock = std::chrono::steady_clock;

    // The knobs every model has; a model's status frame reports them in its own bits.
    struct Knobs {
        bool paperOut = false;
        bool nearEnd = false;
        bool coverOpen = false; // cover, head or platen open
        bool cutterError = false;
        bool failNextCut = false; // the next cut sets cutterError
        bool mute = false;
    };

    // Checks that the model stopped the thread (its destructor calls unplug()).
    virtual ~VirtualPrinter();

    VirtualPrinter(const VirtualPrinter&) = delete;
    VirtualPrinter& operator=(const VirtualPrinter&) = delete;

    // Knobs (take effect at once; with automatic status, a change sends a frame).
    void setPaperOut(bool on);
    void setPaperNearEnd(bool on);
    void setCoverOpen(bool on);
    void setAutocutterError(bool on);
    // Armed: the next cut is printed, then the autocutter reports an error (cutterError).
    void setAutocutterErrorAfterNextCut(bool on);
    void setMute(bool on);
    Knobs knobs() const;
    // A knob by name, as the voltrin-vprinter tool's control channel gives it: "paper-out",
    // "near-end", "cover", "cutter-error", "cutter-error-after-cut", "mute", then the model's
    // own (setModelKnob). False when no knob has that name.
    bool setKnob(const std::string& name, bool on);

    // Transport knobs (see PrinterOptions).
    void setBaud(unsigned long baud);
    void setSplitMessages(std::optional<std::chrono::milliseconds> pause);
    // Writes `byte` directly before the next message, in the same write (not in sent()).
    void sendGarbageByte(unsigned char byte = 0xff);

    // Stops and joins the printer thread, then closes the descriptor if owned. Idempotent; from
    // the printer thread itself (a callback) it only stops it, the destructor joins. The
    // history stays readable.
    void unplug();
    bool plugged() const;

    // The model's status frame as a status request would get it now.
    Bytes status() const;

    // History since construction or the last clear().
    Bytes received() const;               // every byte read, in order
    std::vector<Printed> printed() const; // decoded items, in order
    std::vector<Bytes> sent() const;      // every message written, in order
    // Forgets the history (received, printed, sent); the printer's state stays.
    void clear();

    // Waits until `predicate(*this)` is true (checked at once and after every event: bytes
    // received, message sent, knob changed, unplug) or the timeout passes; returns the last
    // result. The predicate runs on the calling thread without the lock.
    bool waitFor(const std::function<bool(const VirtualPrinter&)>& predicate,
                 std::chrono::milliseconds timeout);
    bool waitForBytes(std::size_t count, std::chrono::milliseconds timeout); // received()
    bool waitForItems(std::size_t count, std::chrono::milliseconds timeout); // printed()
    bool waitForItem(Printed::Kind kind, std::chrono::milliseconds timeout); // one of kind
    bool waitForSent(std::size_t count, std::chrono::milliseconds timeout);  // sent()

protected:
    // Works on `fd` (set to non-blocking). Owned: closed by unplug(); Borrowed: never closed
    // here. Throws std::system_error if the thread's wake-up descriptor cannot be made.
    VirtualPrinter(int fd, Ownership ownership, const PrinterOptions& options);
    // Takes the master over from `pty` (pty.releaseMaster()), Owned.
    VirtualPrinter(PtyPair& pty, const PrinterOptions& options);

    // Starts the printer thread: the last statement of the model's constructor.
    void start();
    // Decodes with the model's own commands too (see EscPosDecoder::Extension); before start().
    void setDecoderExtension(EscPosDecoder::Extension extension);
    // Decodes as the dialect named `name` reads (a row of escpos/Dialect.h); before start().
    void setDialect(std::string_view name);

    // Model hooks, on the printer thread with mutex() held, in this order per round: every
    // decoded item goes to handleLocked (after the base's own handling: the armed cutter error),
    // then tickLocked runs once (also on timers and knob changes).
    virtual void handleLocked(const Printed& item, Clock::time_point now) = 0;
    virtual void tickLocked(Clock::time_point now);
    // The next time tickLocked must run (Clock::time_point::max(): none); see earliest().
    virtual Clock::time_point deadlineLocked(Clock::time_point now) const;
    // The status frame now (also what status() returns).
    virtual Bytes statusLocked() const = 0;
    // The model's own knobs by name (without the lock; call the setters); false: no such knob.
    virtual bool setModelKnob(const std::string& name, bool on);

    // For models, with mutex() held: queues a message (`what` names it in the trace);
    // wakes waitFor() (a model whose own state changed calls changedLocked()).
    void sendLocked(std::string what, Bytes bytes);
    void changedLocked();
    const Knobs& knobsLocked() const { return mKnobs; }
    // Clears the autocutter error (a model whose reset recovers it).
    void clearCutterErrorLocked();
    // Sets a model's own flag under the lock and wakes the thread (a model's setter).
    void setFlag(bool& flag, bool on);
    std::mutex& mutex() const { return mMutex; }
    // The earliest of `times` after `now`, Clock::time_point::max() when none is.
    static Clock::time_point earliest(Clock::time_point now,
                                      std::initializer_list<Clock::time_point> times);

private:
    struct Outgoing {
        std::string what;
        Bytes bytes;
    };

    void run();
    void wake();
    Clock::time_point nextDeadlineLocked(Clock::time_point now) const;
    // Reads what there is (within the slow-link limits); sets `dead` when no one is there.
    Bytes readChunk(bool& dead);
    // Printer thread, without the lock: writes all of `bytes`; false if it could not.
    bool writeAll(const Bytes& bytes);
    // Printer thread: the next message or piece due now, written; trace lines appended.
    void sendDue(Clock::time_point now, std::vector<std::string>& trace);

    const int mFd;
    const Ownership mOwnership;
    const PrinterOptions mOptions;
    int mWakeFd = -1;

    mutable std::mutex mMutex; // the only lock, see above
    std::condition_variable mChanged;
    unsigned long mGeneration = 0; // bumped on every event, for waitFor

    // State (mMutex).
    Knobs mKnobs;
    bool mStopping = false;
    bool mPlugged = true;
    unsigned long mBaud = 0;
    std::optional<std::chrono::milliseconds> mSplitPause;
    std::optional<unsigned char> mGarbage;
    std::vector<Outgoing> mQueue;    // messages waiting for their turn
    Clock::time_point mNextSendAt{}; // messageGap after the last message
    std::optional<Outgoing> mRest;   // the second piece of a split message
    std::size_t mRestFrom = 0;       // where in mRest->bytes it starts
    Clock::time_point mRestAt{};     // when it is written

    // History (mMutex).
    Bytes mReceived;
    std::vector<Printed> mPrinted;
    std::vector<Bytes> mSent;

    // Printer thread only.
    EscPosDecoder mDecoder;
    Clock::time_point mLineFree{}; // slow link: the line has carried everything read before
    std::thread mThread;
};

// The layer a model derives from: waitFor() with a predicate taking the model itself.
template <typename Self> class PrinterModel : public VirtualPrinter {
public:
    bool waitFor(const std::function<bool(const Self&)>& predicate,
                 std::chrono::milliseconds timeout) {
        return VirtualPrinter::waitFor(
            [&](const VirtualPrinter&) { return predicate(static_cast<const Self&>(*this)); },
            timeout);
    }

protected:
    using VirtualPrinter::VirtualPrinter;
};

} // namespace vprinter
