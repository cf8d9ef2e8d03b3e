// vprinter::Capd247: a virtual Seiko CAPD247 printer on a file descriptor.
//
// Usage with a pseudo terminal (the driver opens pty.path() or a link made with linkAt()):
//
//     vprinter::PtyPair pty;
//     vprinter::Capd247 printer(pty);              // takes over the master descriptor
//     Printers::Seiko::CAPD247::Driver driver(pty.path());
//     ... driver.printUtf8Line("Hello"); driver.cut(true);
//     printer.setPaperOut(true);                   // an automatic status frame follows
//
// Wire behaviour (each answer and frame is one message of the VirtualPrinter base):
//   - GS a n (1D 61 n): automatic status on for n other than 00 (off for 00); sends a frame at
//     once and from then on whenever the frame's content changes.
//   - GS I 1 / GS I 3 (1D 49 01 / 03): answers the model ID / firmware ID byte (defaults 1A and
//     35: both look like the first byte of a status frame, as a real printer's may).
//   - DC2 w 80 (12 77 80), 40 bytes, 28 00: stores the configuration block.
//   - DC2 l 00 (12 6C 00): answers the block as 80 bytes, each byte as two, low half first.
//   - GS p 01 02 e 00 42 nL nH data: the native QR code, decoded into a Raster item (drawn with
//     qrcodegen at error correction e, "L", "M", "Q" or "H", four modules of quiet zone) whose
//     `bytes` are the data.
//   - Printing moves the motor, and a cut (see Motor); the knobs of VirtualPrinter: paper out,
//     near end, cover (the platen), autocutter error (also after the next cut), mute.
//
// Frame: 4 bytes, the status word little-endian: bit 1 motor moving, bit 4 always set, bit 5
// platen open, bit 11 autocutter error, bit 16 paper near end, bit 18 out of paper. Bits 4 and 7
// of bytes 1 to 3 are always 0.
//
// Threads and locks: those of vprinter::VirtualPrinter (one printer thread, one mutex).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>

#include "vprinter/Motor.h"
#include "vprinter/VirtualPrinter.h"

namespace vprinter {

struct Capd247Options : PrinterOptions {
    unsigned char modelId = 0x1A;
    unsigned char firmwareId = 0x35;
    MotorOptions motor;
};

class Capd247 : public PrinterModel<Capd247> {
public:
    using Options = Capd247Options;
    using Block = std::array<std::uint8_t, 40>;

    // Works on `fd` (set to non-blocking). Owned: closed by unplug() or the destructor.
    explicit Capd247(int fd, Ownership ownership = Ownership::Borrowed, Options options = {});
    // Takes the master over from `pty`, Owned.
    explicit Capd247(PtyPair& pty, Options options = {});
    // unplug().
    ~Capd247() override;

    // The configuration block last written (all 0 before the first write).
    Block block() const;
    // How many blocks were written.
    int blockWrites() const;
    bool autoStatus() const;
    bool motorMoving() const;

protected:
    void handleLocked(const Printed& item, Clock::time_point now) override;
    void tickLocked(Clock::time_point now) override;
    Clock::time_point deadlineLocked(Clock::time_point now) const override;
    Bytes statusLocked() const override;

private:
    const Options mOptions;

    // State (mutex()).
    Motor mMotor;
    bool mAutoStatus = false;
    bool mMotorWas = false;
    Block mBlock{};
    int mBlockWrites = 0;
    Bytes mLastFrame; // last frame sent automatically, empty: none yet
};

} // namespace vprinter
