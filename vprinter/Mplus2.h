// vprinter::Mplus2: a virtual Custom mPlus2 (PLUSII, mPLUS2/PLUS2, PLUS4) on a serial line.
//
//     vprinter::PtyPair pty;
//     vprinter::Mplus2 printer(pty);                // 115200 baud unless options.baud says
//     Printers::Custom::mPlus2::Driver driver(pty.path());
//     driver.printImgBuffer(bits, 384, 256);        // two GS * / GS / bands
//     printer.setPaperOut(true);                    // the next ESC v answers 0C
//
// Wire behaviour (see also vprinter::CustomSerial): GS I 1 answers the model byte (9F, an
// mPLUS2; FF a PLUS4), GS I 3 the firmware bytes, ESC v one status byte: 0C while paper is out,
// else 00.
//
// Threads and locks: those of vprinter::VirtualPrinter.
#pragma once

#include "vprinter/CustomSerial.h"

namespace vprinter {

struct Mplus2Options : CustomSerialOptions {
    Mplus2Options() {
        modelId = 0x9F;
        baud = 115200;
    }
};

class Mplus2 : public CustomSerial {
public:
    using Options = Mplus2Options;

    // Works on `fd` (set to non-blocking); see vprinter::VirtualPrinter for the ownership.
    explicit Mplus2(int fd, Ownership ownership = Ownership::Borrowed, Mplus2Options options = {});
    // Takes the master over from `pty`, Owned.
    explicit Mplus2(PtyPair& pty, Mplus2Options options = {});
    // unplug().
    ~Mplus2() override;

protected:
    void handleLocked(const Printed& item, Clock::time_point now) override;
    Bytes statusLocked() const override;
};

} // namespace vprinter
