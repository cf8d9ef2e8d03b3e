// vprinter::Tl60: the virtual Custom TL60's commands, status frame and motor.
#include "vprinter/Tl60.h"

namespace vprinter {

Tl60::Tl60(PtyPair& pty, Tl60Options options)
    : PrinterModel(pty, options), mOptions(std::move(options)), mSerial(mOptions.serialNumber) {
    start();
}

Tl60::Tl60(int fd, Ownership ownership, Tl60Options options)
    : PrinterModel(fd, ownership, options), mOptions(std::move(options)),
      mSerial(mOptions.serialNumber) {
    start();
}

Tl60::~Tl60() {
    unplug();
}

void Tl60::setPaperOnMark(bool on) {
    setFlag(mOnMark, on);
}

void Tl60::setMarkJam(bool on) {
    setFlag(mMarkJam, on);
}

void Tl60::setSerialNumber(const Bytes& serial) {
    std::lock_guard<std::mutex> lock(mutex());
    mSerial = serial;
}

bool Tl60::motorLocked(Clock::time_point now) const {
    // Unset deadlines are the epoch and lie in the past, so only a running print or cut counts.
    return now < mPrintUntil || now < mCutUntil;
}

std::array<unsigned char, 6> Tl60::frameLocked() const {
    const Knobs& knobs = knobsLocked();
    // Byte 0 is always 0x10 and byte 1 always 0. For example, paper out with the motor running
    // gives 10 00 01 04 00 00.
    std::array<unsigned char, 6> f{0x10, 0x00, 0x00, 0x00, 0x00, 0x00};
    if (knobs.paperOut)
        f[2] |= 0x01;
    if (knobs.nearEnd)
        f[2] |= 0x04;
    if (mOnMark)
        f[2] |= 0x80;
    if (motorLocked(Clock::now()))
        f[3] |= 0x04;
    if (knobs.coverOpen)
        f[4] |= 0x01;
    if (mMarkJam)
        f[4] |= 0x80;
    if (knobs.cutterError)
        f[5] |= 0x01;
    return f;
}

Bytes Tl60::statusLocked() const {
    auto f = frameLocked();
    return Bytes(f.begin(), f.end());
}

std::array<unsigned char, 6> Tl60::statusFrame() const {
    std::lock_guard<std::mutex> lock(mutex());
    return frameLocked();
}

bool Tl60::autoStatus() const {
    std::lock_guard<std::mutex> lock(mutex());
    return mAutoStatus;
}

bool Tl60::motorMoving() const {
    std::lock_guard<std::mutex> lock(mutex());
    return motorLocked(Clock::now());
}

void Tl60::queueFrameLocked(const std::array<unsigned char, 6>& frame) {
    sendLocked("status", Bytes(frame.begin(), frame.end()));
}

void Tl60::handleLocked(const Printed& item, Clock::time_point now) {
    using Kind = Printed::Kind;
    const Knobs& knobs = knobsLocked();
    switch (item.kind) {
    case Kind::Text:
    case Kind::Raster:
    case Kind::Barcode:
    case Kind::Feed:
        // With paper out or the cover open, the print deadline is not extended, so the motor bit
        // stays clear. The pending repeat is cancelled in either case.
        if (!knobs.paperOut && !knobs.coverOpen)
            mPrintUntil = now + mOptions.printIdle;
        mRepeatPending = false; // a new print run: its own end will be reported
        break;
    case Kind::Cut:
        // A cut ends the print run at once, so afterwards only mCutUntil drives the motor bit.
        // With the default cutStop of 2 ms, the bit clears 2 ms after the cut.
        mPrintUntil = {};
        if (!knobs.paperOut && !knobs.coverOpen)
            mCutUntil = now + mOptions.cutStop;
        // With cutRepeat at 80 ms, the frame goes out again at cut + 80 ms. This happens only if
        // the motor is stopped by then and automatic status is on.
        if (mOptions.cutRepeat.count() > 0) {
            mRepeatAt = now + mOptions.cutRepeat;
            mRepeatPending = true;
        }
        break;
    case Kind::Command:
        // The request is answered only for 0x14. The frame is queued behind any answer already
        // waiting.
        if (item.name == "DLE EOT" && item.value == 0x14) {
            queueFrameLocked(frameLocked());
        } else if (item.name == "GS E0") {
            mAutoStatus = item.value != 0;
            if (mAutoStatus) {
                // At once, in order with the answers around it.
                auto f = frameLocked();
                queueFrameLocked(f);
                // Recording it as the last frame keeps tickLocked from sending the same frame
                // twice.
                mLastFrame = f;
                mLastFrameValid = true;
            }
        } else if (item.name == "FS EA" && item.value == 0x52) {
            // The bytes sent are those from the options or from the latest setSerialNumber.
            sendLocked("serial", mSerial);
        }
        break;
    default:
        break;
    }
}

void Tl60::tickLocked(Clock::time_point now) {
    const bool motor = motorLocked(now);
    if (motor != mMotorWas) {
        mMotorWas = motor;
        changedLocked(); // wakes waitFor() predicates on motorMoving()
    }
    // A pending repeat is dropped, not kept for later. The motor change above is still signalled
    // to waiters.
    if (knobsLocked().mute) {
        mRepeatPending = false;
        return;
    }
    if (!mAutoStatus) {
        mRepeatPending = false;
        return;
    }
    auto f = frameLocked();
    // The repeat waits for mRepeatAt and for the motor to be stopped. It forces a send even when
    // the frame is unchanged.
    bool repeat = mRepeatPending && now >= mRepeatAt && !motorLocked(now);
    if (!mLastFrameValid || f != mLastFrame || repeat) {
        queueFrameLocked(f);
        mLastFrame = f;
        mLastFrameValid = true;
        if (repeat)
            mRepeatPending = false;
    }
}

Tl60::Clock::time_point Tl60::deadlineLocked(Clock::time_point now) const {
    // earliest() drops unset or past times, so the thread wakes at each motor stop and at the
    // repeat. With none left it gets time_point::max().
    return earliest(now,
                    {mPrintUntil, mCutUntil, mRepeatPending ? mRepeatAt : Clock::time_point{}});
}

} // namespace vprinter
