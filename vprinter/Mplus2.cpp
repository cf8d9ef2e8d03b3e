// vprinter::Mplus2: the virtual mPlus2's status byte.
#include "vprinter/Mplus2.h"

namespace vprinter {

namespace {

// The whole status answer is one byte: this value when the paper-out knob is set, otherwise 0x00.
constexpr unsigned char StatusOutOfPaper = 0x0C;

} // namespace

Mplus2::Mplus2(int fd, Ownership ownership, Mplus2Options options)
    : CustomSerial(fd, ownership, options, true) {
    start();
}

Mplus2::Mplus2(PtyPair& pty, Mplus2Options options) : CustomSerial(pty, options, true) {
    start();
}

Mplus2::~Mplus2() {
    unplug();
}

// An item that identifyLocked takes is handled no further. Of the rest, only the command ESC v is
// acted on, through answerStatusLocked.
void Mplus2::handleLocked(const Printed& item, Clock::time_point) {
    if (identifyLocked(item))
        return;
    if (item.kind == Printed::Kind::Command && item.name == "ESC v")
        answerStatusLocked();
}

Bytes Mplus2::statusLocked() const {
    // No other knob shows in the byte, so cover open or a cutter error still give 0x00.
    return Bytes{knobsLocked().paperOut ? StatusOutOfPaper : static_cast<unsigned char>(0x00)};
}

} // namespace vprinter
