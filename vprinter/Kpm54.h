// vprinter::Kpm54: a virtual Custom KPM54 on a serial line.
//
//     vprinter::PtyPair pty;
//     vprinter::Kpm54 printer(pty);                 // 38400 baud unless options.baud says
//     Printers::Custom::KPM54::Driver driver(pty.path());
//     printer.setPaperNearEnd(true);                // the next DLE EOT 14 answers 10 0F 04 ...
//
// Wire behaviour (see also vprinter::CustomSerial): GS I 1 answers the model byte, GS I 3 the
// firmware bytes, DLE EOT 14 the 6-byte status 10 0F b2 00 b4 b5 with b2: 01 out of paper,
// 04 paper near end; b4: 01 head (cover) open; b5: 01 autocutter error. GS F6 then ESC i is its
// cut.
//
// Threads and locks: those of vprinter::VirtualPrinter.
#pragma once

#include "vprinter/CustomSerial.h"

namespace vprinter {

struct Kpm54Options : CustomSerialOptions {
    Kpm54Options() {
        modelId = 0x54;
        baud = 38400;
    }
};

class Kpm54 : public CustomSerial {
public:
    using Options = Kpm54Options;

    // Works on `fd` (set to non-blocking); see vprinter::VirtualPrinter for the ownership.
    explicit Kpm54(int fd, Ownership ownership = Ownership::Borrowed, Kpm54Options options = {});
    // Takes the master over from `pty`, Owned.
    explicit Kpm54(PtyPair& pty, Kpm54Options options = {});
    // unplug().
    ~Kpm54() override;

protected:
    void handleLocked(const Printed& item, Clock::time_point now) override;
    Bytes statusLocked() const override;
};

} // namespace vprinter
