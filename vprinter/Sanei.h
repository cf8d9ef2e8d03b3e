// vprinter::Sanei: a virtual Sanei SK1311 or SK1211 printer on a file descriptor.
//
// Usage with a pseudo terminal (the driver opens pty.path()):
//
//     vprinter::PtyPair pty;
//     vprinter::Sanei printer(pty, vprinter::Sanei::sk1311());
//     Printers::Sanei::SK1311::Driver driver(pty.path());
//     printer.setPaperOut(true);                   // a status block follows
//
// Wire behaviour (every answer and block is written with one write()):
//   - ESC s 02 (1B 73 02): answers 5F 01, the model text, 00.
//   - ESC s 03 (1B 73 03): answers 5F 02, the firmware text, 00.
//   - GS I B (1D 49 42): answers 5F, the manufacturer text, 00.
//   - GS a n (1D 61 n): n other than 00 switches automatic status on and sends a block at once
//     (so it also serves as a status request); 00 switches it off. With automatic status on, a
//     block is sent whenever its content changes. ESC @ leaves it as it is.
//   - ESC @ also clears an autocutter error (the reset recovers the blade).
//   - The model's own commands are decoded: the code table command 12 4B 00 00 n B8 07 00 00
//     (a Style item "ESC t" with n, so previews use that table), the band end GS / 01 and the
//     requests above (Command items "DC2 K", "GS /", "ESC s", "GS I", "GS a").
//   - Muted: no answers and no blocks; received bytes are still recorded and decoded.
//
// Status block b0 b1 b2 b3: b0 20 cover (platen) open; b1 08 autocutter error; b2 02 out of
// paper, 08 paper near end; b3 04 mark-detection jam. Everything else is 0.
//
// Threads and locks: those of vprinter::VirtualPrinter (one printer thread, one mutex).
#pragma once

#include <array>
#include <string>

#include "vprinter/VirtualPrinter.h"

namespace vprinter {

struct SaneiOptions : PrinterOptions {
    std::string model;        // ESC s 02's text
    std::string firmware;     // ESC s 03's text
    std::string manufacturer; // GS I B's text
};

class Sanei : public PrinterModel<Sanei> {
public:
    using Options = SaneiOptions;
    using Block = std::array<unsigned char, 4>;

    // The two models' answers.
    static Options sk1311();
    static Options sk1211();

    // Works on `fd` (set to non-blocking). Owned: closed by unplug() or the destructor;
    // Borrowed: never closed here. Throws std::system_error if the thread's wake-up descriptor
    // cannot be made.
    Sanei(int fd, Ownership ownership, Options options);
    // Takes the master over from `pty` (pty.releaseMaster()), Owned.
    Sanei(PtyPair& pty, Options options);
    // unplug().
    ~Sanei() override;

    // The Sanei's own knob: "mark-jam".
    void setMarkJam(bool on);

    // The block a status request would get now.
    Block statusBlock() const;
    bool autoStatus() const;

protected:
    void handleLocked(const Printed& item, Clock::time_point now) override;
    void tickLocked(Clock::time_point now) override;
    Bytes statusLocked() const override;
    bool setModelKnob(const std::string& name, bool on) override;

private:
    Block blockLocked() const;
    void sendBlockLocked();
    void answerLocked(const char* what, Bytes framing, const std::string& text);

    const Options mOptions;

    // State (mutex()).
    bool mMarkJam = false;
    bool mAutoStatus = false;
    Block mLastBlock{};
    bool mLastBlockValid = false;
};

} // namespace vprinter
