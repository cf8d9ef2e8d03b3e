// vprinter::Kpm54: the virtual KPM54's status frame.
#include "vprinter/Kpm54.h"

namespace vprinter {

Kpm54::Kpm54(int fd, Ownership ownership, Kpm54Options options)
    : CustomSerial(fd, ownership, options, false) {
    // start() comes last, so the printer thread starts only once the object is fully built.
    start();
}

Kpm54::Kpm54(PtyPair& pty, Kpm54Options options) : CustomSerial(pty, options, false) {
    start();
}

Kpm54::~Kpm54() {
    unplug();
}

void Kpm54::handleLocked(const Printed& item, Clock::time_point) {
    // Identification requests are handled first; anything else is answered only if it is DLE EOT
    // 14.
    if (identifyLocked(item))
        return;
    if (item.kind == Printed::Kind::Command && item.name == "DLE EOT" && item.value == 0x14)
        answerStatusLocked();
}

Bytes Kpm54::statusLocked() const {
    const Knobs& knobs = knobsLocked();
    // Example: paper near end and autocutter error give 10 0F 04 00 00 01.
    Bytes frame{0x10, 0x0F, 0x00, 0x00, 0x00, 0x00};
    if (knobs.paperOut)
        frame[2] |= 0x01;
    if (knobs.nearEnd)
        frame[2] |= 0x04;
    if (knobs.coverOpen)
        frame[4] |= 0x01;
    if (knobs.cutterError)
        frame[5] |= 0x01;
    return frame;
}

} // namespace vprinter
