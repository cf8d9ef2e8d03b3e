// vprinter::Tl60: a virtual Custom TL60 printer on a file descriptor.
//
// Usage with a pseudo terminal (the driver opens pty.path() or a link made with linkAt()):
//
//     vprinter::PtyPair pty;
//     vprinter::Tl60 printer(pty);                  // takes over the master descriptor
//     Printers::Custom::TL60::Driver driver(pty.path());
//     ... driver.printUtf8Line("Hello"); driver.cut(true);
//     ASSERT_TRUE(printer.waitForItem(vprinter::Printed::Kind::Cut, 2s));
//     auto lines = vprinter::textLines(printer.printed());
//     printer.setPaperOut(true);                   // auto-status frame follows
//     printer.unplug();                            // driver sees EOF / EIO
//
// Any descriptor works, e.g. a umockdev testbed's umockdev_testbed_get_dev_fd(): reads that fail
// with EIO or return 0 (no driver has the node open, or it closed it) are not fatal, the printer
// retries every few ms; answers that cannot be written then are dropped.
//
// Wire behaviour (every answer and frame is written with one write()):
//   - DLE EOT 14 (10 04 14): answers one 6-byte status frame.
//   - GS E0 0F (1D E0 0F): enables automatic status (any n other than 00 does; GS E0 00 disables
//     it), sends a frame at once and then whenever the frame's content changes. ESC @ leaves
//     automatic status as it is.
//   - FS EA 52 (1C EA 52): answers the serial number bytes (default "TL60" 00 "123").
//   - Printing (a Text, Raster, Barcode or Feed item) sets the motor-moving bit; it clears
//     printIdle after the last print item, unless paper is out or the cover open (then the
//     motor does not move at all).
//   - A cut (ESC i, ESC m, GS V) moves the motor and stops it cutStop later; with automatic
//     status that is a frame with the motor stopped within a few ms, sent once more cutRepeat
//     after the cut (so a driver that only starts listening some tens of ms after its cut
//     still sees one; cutRepeat 0 tests a driver that listens from the cut on).
//   - Two messages are at least messageGap apart, so a driver that reads in chunks sees each
//     answer on its own (a frame and a serial number never run together).
//   - While muted: no answers and no frames; received bytes are still recorded and decoded.
//     Unmuting with automatic status on sends a frame if the state changed meanwhile.
//   - The transport knobs of every virtual printer (slow link, split messages, a garbage byte)
//     are in PrinterOptions and VirtualPrinter.
//
// Frame: 10 00 b2 b3 b4 b5 with b2: 01 out of paper, 04 paper near end, 80 paper on mark;
// b3: 04 motor moving; b4: 01 head (cover open), 80 mark-detection jam; b5: 01 autocutter.
//
// Threads and locks: those of vprinter::VirtualPrinter (one printer thread, one mutex).
#pragma once

#include <array>
#include <chrono>

#include "vprinter/VirtualPrinter.h"

namespace vprinter {

struct Tl60Options : PrinterOptions {
    // Answer to FS EA 52.
    Bytes serialNumber{'T', 'L', '6', '0', 0x00, '1', '2', '3'};
    // Motor stop after a cut, counted from the cut's arrival.
    std::chrono::milliseconds cutStop{2};
    // The motor-stopped frame after a cut is sent again this long after the cut (0: never).
    std::chrono::milliseconds cutRepeat{80};
    // The motor stops this long after the last print item.
    std::chrono::milliseconds printIdle{100};
};

class Tl60 : public PrinterModel<Tl60> {
public:
    using Options = Tl60Options;

    // Works on `fd` (set to non-blocking). Owned: closed by unplug() or the destructor;
    // Borrowed: never closed here (unplug() then only stops the printer; the owner closes it).
    // Throws std::system_error if the thread's wake-up descriptor cannot be made.
    explicit Tl60(int fd, Ownership ownership = Ownership::Borrowed, Tl60Options options = {});
    // Takes the master over from `pty` (pty.releaseMaster()), Owned.
    explicit Tl60(PtyPair& pty, Tl60Options options = {});
    // unplug().
    ~Tl60() override;

    // The TL60's own knobs (the common ones are VirtualPrinter's).
    void setPaperOnMark(bool on);
    void setMarkJam(bool on);
    void setSerialNumber(const Bytes& serial);

    // The frame a status request would get now.
    std::array<unsigned char, 6> statusFrame() const;
    bool autoStatus() const;
    bool motorMoving() const;

protected:
    void handleLocked(const Printed& item, Clock::time_point now) override;
    void tickLocked(Clock::time_point now) override;
    Clock::time_point deadlineLocked(Clock::time_point now) const override;
    Bytes statusLocked() const override;

private:
    std::array<unsigned char, 6> frameLocked() const;
    bool motorLocked(Clock::time_point now) const;
    void queueFrameLocked(const std::array<unsigned char, 6>& frame);

    const Tl60Options mOptions;

    // State (mutex()).
    bool mOnMark = false;
    bool mMarkJam = false;
    bool mAutoStatus = false;
    Bytes mSerial;
    Clock::time_point mPrintUntil{}; // the motor moves until then (printing)
    Clock::time_point mCutUntil{};   // the motor moves until then (cutting)
    Clock::time_point mRepeatAt{};   // the frame is sent again then (after a cut)
    bool mRepeatPending = false;
    bool mMotorWas = false;                    // motor state at the last tick
    std::array<unsigned char, 6> mLastFrame{}; // last frame queued automatically
    bool mLastFrameValid = false;
};

} // namespace vprinter
