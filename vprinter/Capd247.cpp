// vprinter::Capd247: the virtual Seiko CAPD247's own commands, status frame and QR codes.
#include "vprinter/Capd247.h"

#include <algorithm>
#include <string>

namespace vprinter {

namespace {

// Length of the DC2 w payload, which starts after its three bytes 12 77 80.
constexpr std::size_t BlockSize = 40; // the configuration block of DC2 w

} // namespace

Capd247::Capd247(PtyPair& pty, Options options)
    : PrinterModel(pty, options), mOptions(std::move(options)), mMotor(mOptions.motor) {
    setDialect("capd247");
    // start() runs last, so the printer thread sees the dialect and every member ready.
    start();
}

Capd247::Capd247(int fd, Ownership ownership, Options options)
    : PrinterModel(fd, ownership, options), mOptions(std::move(options)), mMotor(mOptions.motor) {
    setDialect("capd247");
    start();
}

Capd247::~Capd247() {
    // Unplugging first stops the printer thread before Capd247's members are destroyed.
    unplug();
}

Capd247::Block Capd247::block() const {
    std::lock_guard<std::mutex> lock(mutex());
    return mBlock;
}

int Capd247::blockWrites() const {
    std::lock_guard<std::mutex> lock(mutex());
    return mBlockWrites;
}

bool Capd247::autoStatus() const {
    std::lock_guard<std::mutex> lock(mutex());
    return mAutoStatus;
}

bool Capd247::motorMoving() const {
    std::lock_guard<std::mutex> lock(mutex());
    return mMotor.moving(Clock::now());
}

Bytes Capd247::statusLocked() const {
    const Knobs& knobs = knobsLocked();
    // Byte 0 starts at 0x10 (bit 4 always set). Example: motor moving and paper out give 12 00 04
    // 00.
    Bytes frame{0x10, 0x00, 0x00, 0x00};
    if (mMotor.moving(Clock::now()))
        frame[0] |= 0x02;
    if (knobs.coverOpen)
        frame[0] |= 0x20;
    if (knobs.cutterError)
        frame[1] |= 0x08;
    if (knobs.nearEnd)
        frame[2] |= 0x01;
    if (knobs.paperOut)
        frame[2] |= 0x04;
    return frame;
}

void Capd247::handleLocked(const Printed& item, Clock::time_point now) {
    const Knobs& knobs = knobsLocked();
    // The motor sees every item, of any kind, before command handling. It is blocked while paper
    // is out or the cover is open.
    mMotor.onItem(item, knobs.paperOut || knobs.coverOpen, now);
    if (item.kind != Printed::Kind::Command)
        return;
    if (item.name == "GS a") {
        // Any nonzero n turns automatic status on; 00 turns it off.
        mAutoStatus = item.value != 0;
        if (mAutoStatus) { // at once, in order with the answers around it
            // The frame sent here is also stored as the last one, so tickLocked does not send the
            // same content again.
            mLastFrame = statusLocked();
            sendLocked("status", mLastFrame);
        }
    } else if (item.name == "GS I" && (item.value == 1 || item.value == 3)) {
        sendLocked(item.value == 1 ? "model" : "firmware",
                   {item.value == 1 ? mOptions.modelId : mOptions.firmwareId});
    } else if (item.name == "DC2 w") {
        // Copies the 40 block bytes that follow the three-byte header. The item's raw bytes must
        // hold at least 43.
        std::copy(item.raw.begin() + 3, item.raw.begin() + 3 + BlockSize, mBlock.begin());
        ++mBlockWrites;
        // Wakes waiters, for example on block() or blockWrites().
        changedLocked();
    } else if (item.name == "DC2 l") {
        Bytes answer;
        for (std::uint8_t byte : mBlock) {
            // Each block byte is answered as two, low half first. Example: A5 is sent as 05 0A, so
            // the answer is 80 bytes.
            answer.push_back(byte & 0x0F);
            answer.push_back(byte >> 4);
        }
        sendLocked("config", answer);
    }
}

void Capd247::tickLocked(Clock::time_point now) {
    const bool motor = mMotor.moving(now);
    if (motor != mMotorWas) {
        mMotorWas = motor;
        changedLocked(); // wakes waitFor() predicates on motorMoving()
    }
    // While muted or with automatic status off, no frame goes out. A pending cut repeat is
    // dropped, so it cannot fire later as a stale report.
    if (knobsLocked().mute || !mAutoStatus) {
        mMotor.dropRepeat();
        return;
    }
    const Bytes frame = statusLocked();
    // A frame goes out when its content differs from the last one sent, or once when the cut
    // repeat is due. takeRepeat only grants it after the motor has stopped.
    if (frame != mLastFrame || mMotor.takeRepeat(now)) {
        sendLocked("status", frame);
        mLastFrame = frame;
    }
}

Capd247::Clock::time_point Capd247::deadlineLocked(Clock::time_point now) const {
    // The printer thread is woken at the earliest of the motor's stop times and the repeat time.
    // repeatAt() is the zero time point when no repeat is pending.
    return earliest(now, {mMotor.printUntil(), mMotor.cutUntil(), mMotor.repeatAt()});
}

} // namespace vprinter
