// vprinter::Motor: when a virtual printer's paper motor runs, for models that report it.
#pragma once

#include <chrono>

#include "vprinter/Printed.h"

namespace vprinter {

struct MotorOptions {
    // The motor stops this long after a cut, counted from the cut's arrival.
    std::chrono::milliseconds cutStop{2};
    // The motor-stopped report after a cut is sent again this long after the cut (0: never), so
    // a driver that starts listening some tens of ms after its cut still sees one.
    std::chrono::milliseconds cutRepeat{80};
    // The motor stops this long after the last print item.
    std::chrono::milliseconds printIdle{100};
};

// The motor of one virtual printer: runs while items print and cuts cut; not at all while the
// paper is out or the cover open. Plain state; the model calls it with its lock held.
class Motor {
public:
    using Clock = std::chrono::steady_clock;

    explicit Motor(MotorOptions options) : mOptions(options) {}

    // A decoded item arrived at `now`; `blocked`: paper out or cover open.
    void onItem(const Printed& item, bool blocked, Clock::time_point now) {
        switch (item.kind) {
        case Printed::Kind::Text:
        case Printed::Kind::Raster:
        case Printed::Kind::Barcode:
        case Printed::Kind::Feed:
            if (!blocked)
                mPrintUntil = now + mOptions.printIdle;
            mRepeatPending = false; // a new print run: its own end will be reported
            break;
        case Printed::Kind::Cut:
            mPrintUntil = {};
            if (!blocked)
                mCutUntil = now + mOptions.cutStop;
            if (mOptions.cutRepeat.count() > 0) {
                mRepeatAt = now + mOptions.cutRepeat;
                mRepeatPending = true;
            }
            break;
        default:
            break;
        }
    }
    bool moving(Clock::time_point now) const { return now < mPrintUntil || now < mCutUntil; }
    // The motor-stopped report is due again (see MotorOptions::cutRepeat); takes it.
    bool takeRepeat(Clock::time_point now) {
        if (!mRepeatPending || now < mRepeatAt || moving(now))
            return false;
        mRepeatPending = false;
        return true;
    }
    void dropRepeat() { mRepeatPending = false; }
    // The times at which the motor state or the repeat change.
    Clock::time_point printUntil() const { return mPrintUntil; }
    Clock::time_point cutUntil() const { return mCutUntil; }
    Clock::time_point repeatAt() const { return mRepeatPending ? mRepeatAt : Clock::time_point{}; }

private:
    const MotorOptions mOptions;
    Clock::time_point mPrintUntil{};
    Clock::time_point mCutUntil{};
    Clock::time_point mRepeatAt{};
    bool mRepeatPending = false;
};

} // namespace vprinter
