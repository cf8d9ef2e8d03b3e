// vprinter::Xpm80: a virtual Hengstler XPM80 kiosk printer (presenter, two rolls with feeders).
//
//     vprinter::PtyPair pty;
//     vprinter::Xpm80 printer(pty);
//     Printers::Hengstler::XPM80::Driver driver(pty.path());
//     printer.setRejectNextTicket(true);   // the next end of print is rejected
//     driver.cut(true);                    // throws "automatic ticket rejection"
//
// Wire behaviour:
//   - Status requests GS a (1D 61 00 01 printer, 00 02 version, 00 04 sensors, 00 10 feeders,
//     02 00 ticket monitoring) are answered at once with a response of the right size, each in
//     one message (split with the transport knobs of VirtualPrinter).
//   - End of print (1B F0 06 02 mode index) is a Cut item (full for mode 2). The ticket is busy
//     for ticketTime, then completed (its index becomes the printer status' completed index),
//     rejected (reject knobs) or failed (both rolls out or the platen open: printed length -2).
//   - Raster lines (1B F0 02 n + n bytes) are Raster items n x 8 dots wide, one dot high; path
//     control (1B F0 0D 02 a p), barcode text position (1B F0 08 01 h), ESC V n r, ESC A n and
//     GS M n are Command items. Everything else is plain ESC/POS.
//
// Answers: printer status (18 bytes): flag word at 4-7 (0100 platen open), completed index at
// 8, presenter/cutter byte at 14 (20 autocutter). Version (121 bytes): the firmware text at 89
// to 96. Sensors (57 bytes): 27/28 = 17 near end of roll 1/2 (10 otherwise), 36/37 = 01 roll 1/2 out. Feeders
// (24 bytes): words at 7-8 (A) and 9-10 (B), 02 active, 08 out. Ticket monitoring (18 bytes):
// id at 5, length at 6-7, printed length at 8-9, status word at 12-13 (01 busy, 02 completed,
// 04 failed, 08 printed, 10 cut, 40 presented, 100 rejected).
//
// The common paper-out and near-end knobs act on both rolls; cover is the platen.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "vprinter/VirtualPrinter.h"

namespace vprinter {

struct Xpm80Options : PrinterOptions {
    // The firmware version text of the version answer (8 bytes, padded with blanks).
    std::string firmware = "1.02.007";
    // How long a ticket is busy after its end of print.
    std::chrono::milliseconds ticketTime{20};
};

class Xpm80 : public PrinterModel<Xpm80> {
public:
    using Options = Xpm80Options;

    // As vprinter::Tl60: Borrowed descriptors are never closed here.
    explicit Xpm80(int fd, Ownership ownership = Ownership::Borrowed, Options options = {});
    explicit Xpm80(PtyPair& pty, Options options = {});
    ~Xpm80() override;

    // Paper out or near end on roll 1 or 2 (the common knobs: both).
    void setRollOut(int roll, bool on);
    void setRollNearEnd(int roll, bool on);
    // Feeder 'A' or 'B' out of paper.
    void setFeederOut(char feeder, bool on);
    // The next ticket, or every ticket, is rejected.
    void setRejectNextTicket(bool on);
    void setRejectEveryTicket(bool on);
    // Every answer is one byte short while on.
    void setShortAnswers(bool on);

    // The index of the last completed ticket, and the number of end-of-print commands seen.
    uint8_t completedIndex() const;
    unsigned tickets() const;

protected:
    void handleLocked(const Printed& item, Clock::time_point now) override;
    void tickLocked(Clock::time_point now) override;
    Clock::time_point deadlineLocked(Clock::time_point now) const override;
    // The printer status answer.
    Bytes statusLocked() const override;
    // "roll1-out", "roll2-out", "roll1-near-end", "roll2-near-end", "feeder-a-out",
    // "feeder-b-out", "reject-next", "reject-every", "short-answers".
    bool setModelKnob(const std::string& name, bool on) override;

private:
    void answerLocked(const char* what, Bytes bytes);
    Bytes sensorsLocked() const;
    Bytes feedersLocked() const;
    Bytes ticketLocked() const;
    Bytes versionLocked() const;

    const Xpm80Options mOptions;

    // State (mutex()).
    bool mRollOut[2] = {false, false};
    bool mRollNearEnd[2] = {false, false};
    bool mFeederOut[2] = {false, false};
    bool mRejectNext = false;
    bool mRejectEvery = false;
    bool mShortAnswers = false;
    uint8_t mCompletedIndex = 0;
    unsigned mTickets = 0;
    uint8_t mTicketId = 0;
    uint16_t mTicketStatus = 0; // status word of the current ticket
    int16_t mPrintedLength = 0;
    uint16_t mTicketLength = 0; // printed items since the last end of print
    bool mBusy = false;
    Clock::time_point mBusyUntil{};
    uint8_t mPendingIndex = 0;
    uint16_t mPendingOutcome = 0;
};

} // namespace vprinter
