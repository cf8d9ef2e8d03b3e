// vprinter::Xpm80: the virtual Hengstler XPM80's commands, answers and tickets.
#include "vprinter/Xpm80.h"

#include <algorithm>
#include <cstring>

namespace vprinter {

namespace {

// The bytes the extension reacts to. GS and ESC begin the model's commands, and Xpm as the byte
// after ESC selects the XPM80 group, which is keyed by the third byte.
constexpr unsigned char Esc = 0x1b, Gs = 0x1d, Xpm = 0xf0;

constexpr std::size_t PrinterStatusSize = 18, VersionSize = 121, SensorSize = 57, FeederSize = 24,
                      TicketSize = 18;
constexpr std::size_t FirmwareAt = 89, FirmwareSize = 8;

// Bits of the ticket status word. handleLocked picks an outcome from them and tickLocked copies it
// into mTicketStatus; a normal ticket ends as 0x002|0x008|0x010|0x040 = 0x05a.
constexpr uint16_t TicketBusy = 0x001, TicketCompleted = 0x002, TicketFailed = 0x004,
                   TicketPrinted = 0x008, TicketCut = 0x010, TicketPresented = 0x040,
                   TicketRejected = 0x100;

// Stores v low byte first: put16(b, 7, 0x0a) sets b[7] = 0x0a and b[8] = 0.
void put16(Bytes& b, std::size_t at, uint16_t v) {
    b[at] = static_cast<unsigned char>(v & 0xff);
    b[at + 1] = static_cast<unsigned char>(v >> 8);
}

// The XPM80's own commands; 0 for anything else (plain ESC/POS).
std::size_t decodeXpm80(const unsigned char* p, std::size_t n, std::vector<Printed>& out) {
    // Returns the bytes consumed. 0 hands the input back to plain ESC/POS, NeedMore waits for more
    // bytes, and any other count is one whole command already appended to out.
    auto need = [n](std::size_t len) { return n >= len; };
    // Appends one Command item over the first len bytes and returns len, so a branch can return
    // this directly.
    auto command = [&](const char* name, std::size_t len, long value) {
        out.push_back(EscPosDecoder::commandItem(name, p, len, value));
        return len;
    };
    if (p[0] == Gs) {
        if (!need(2))
            return EscPosDecoder::NeedMore;
        if (p[1] == 'a') {
            if (!need(4))
                return EscPosDecoder::NeedMore;
            // The two argument bytes form a big-endian request code: 1D 61 02 00 gives 2*256+0 =
            // 0x0200, which handleLocked answers with the ticket frame.
            return command("GS a", 4, p[2] * 256 + p[3]);
        }
        if (p[1] == 'M') {
            if (!need(3))
                return EscPosDecoder::NeedMore;
            return command("GS M", 3, p[2]);
        }
        return 0;
    }
    if (p[0] != Esc)
        return 0;
    if (!need(2))
        return EscPosDecoder::NeedMore;
    switch (p[1]) {
    case 'V':
        if (!need(4))
            return EscPosDecoder::NeedMore;
        return command("ESC V", 4, p[2] * 256 + p[3]);
    case 'A':
        if (!need(3))
            return EscPosDecoder::NeedMore;
        return command("ESC A", 3, p[2]);
    case '%': { // the code table: reported as the decoder's code table style
        if (!need(3))
            return EscPosDecoder::NeedMore;
        // Named ESC t and given kind Style, so it reads like the standard code table selection;
        // only the third byte carries the table.
        Printed item = EscPosDecoder::commandItem("ESC t", p, 3, p[2]);
        item.kind = Printed::Kind::Style;
        out.push_back(std::move(item));
        return 3;
    }
    case Xpm:
        break;
    default:
        return 0;
    }
    // Only ESC followed by Xpm gets here, and its sub-command is the third byte.
    if (!need(3))
        return EscPosDecoder::NeedMore;
    switch (p[2]) {
    case 0x02: { // raster line
        if (!need(4) || !need(4 + std::size_t{p[3]}))
            return EscPosDecoder::NeedMore;
        const std::size_t len = 4 + p[3];
        Printed item = EscPosDecoder::commandItem("XPM RASTER", p, len);
        item.kind = Printed::Kind::Raster;
        item.width = p[3] * 8ul;
        item.height = 1;
        item.bits.assign(p + 4, p + len);
        out.push_back(std::move(item));
        return len;
    }
    case 0x06: { // end of print: mode, index
        if (!need(6))
            return EscPosDecoder::NeedMore;
        Printed item = EscPosDecoder::commandItem("XPM END OF PRINT", p, 6, p[5]);
        item.kind = Printed::Kind::Cut;
        // Mode 2 marks a full cut. The last byte is the item's value and becomes the pending index
        // in handleLocked.
        item.full = p[4] == 2;
        out.push_back(std::move(item));
        return 6;
    }
    case 0x0d: // path control: action, path
        if (!need(6))
            return EscPosDecoder::NeedMore;
        // Action and path are packed big-endian, so 02 01 gives 0x0201.
        return command("XPM PATH CONTROL", 6, p[4] * 256 + p[5]);
    case 0x08: // barcode text position
        if (!need(5))
            return EscPosDecoder::NeedMore;
        return command("XPM BARCODE TEXT", 5, p[4]);
    // Unknown XPM sub-commands return 0 and are left to plain ESC/POS decoding.
    default:
        return 0;
    }
}

} // namespace

// base classes are built before members, so the base copies the common options before mOptions
// moves them. The extension is set before start(), which comes last so no hook runs on a
// half-built object.
Xpm80::Xpm80(PtyPair& pty, Options options)
    : PrinterModel(pty, options), mOptions(std::move(options)) {
    setDecoderExtension(decodeXpm80);
    start();
}

Xpm80::Xpm80(int fd, Ownership ownership, Options options)
    : PrinterModel(fd, ownership, options), mOptions(std::move(options)) {
    setDecoderExtension(decodeXpm80);
    start();
}

// Stops the printer thread before the members its hooks read are destroyed.
Xpm80::~Xpm80() {
    unplug();
}

void Xpm80::setRollOut(int roll, bool on) {
    // Any roll other than 2 selects roll 1, so the index is always 0 or 1.
    setFlag(mRollOut[roll == 2 ? 1 : 0], on);
}

void Xpm80::setRollNearEnd(int roll, bool on) {
    setFlag(mRollNearEnd[roll == 2 ? 1 : 0], on);
}

void Xpm80::setFeederOut(char feeder, bool on) {
    // Only 'B' or 'b' select feeder B; any other character means feeder A.
    setFlag(mFeederOut[feeder == 'B' || feeder == 'b' ? 1 : 0], on);
}

void Xpm80::setRejectNextTicket(bool on) {
    setFlag(mRejectNext, on);
}

void Xpm80::setRejectEveryTicket(bool on) {
    setFlag(mRejectEvery, on);
}

void Xpm80::setShortAnswers(bool on) {
    setFlag(mShortAnswers, on);
}

// Locked because the printer thread changes this in tickLocked.
uint8_t Xpm80::completedIndex() const {
    std::lock_guard<std::mutex> lock(mutex());
    return mCompletedIndex;
}

unsigned Xpm80::tickets() const {
    std::lock_guard<std::mutex> lock(mutex());
    return mTickets;
}

bool Xpm80::setModelKnob(const std::string& name, bool on) {
    // name[4] is the digit in "rollN-...", turning '1' or '2' into 1 or 2. name[7] is the letter
    // in "feeder-x-out".
    if (name == "roll1-out" || name == "roll2-out")
        setRollOut(name[4] - '0', on);
    else if (name == "roll1-near-end" || name == "roll2-near-end")
        setRollNearEnd(name[4] - '0', on);
    else if (name == "feeder-a-out" || name == "feeder-b-out")
        setFeederOut(name[7] == 'a' ? 'A' : 'B', on);
    else if (name == "reject-next")
        setRejectNextTicket(on);
    else if (name == "reject-every")
        setRejectEveryTicket(on);
    else if (name == "short-answers")
        setShortAnswers(on);
    else
        return false;
    return true;
}

Bytes Xpm80::statusLocked() const {
    Bytes b(PrinterStatusSize, 0);
    // Only the cover reaches the flag word: 0x100 becomes 0x00 in b[4] and 0x01 in b[5], while
    // b[6] and b[7] stay zero.
    uint32_t flags = 0;
    if (knobsLocked().coverOpen)
        flags |= 0x100;
    b[4] = static_cast<unsigned char>(flags & 0xff);
    b[5] = static_cast<unsigned char>((flags >> 8) & 0xff);
    // Changes only when a ticket completes in tickLocked, so a busy, failed or rejected ticket
    // leaves the previous index.
    b[8] = mCompletedIndex;
    if (knobsLocked().cutterError)
        b[14] |= 0x20;
    return b;
}

Bytes Xpm80::versionLocked() const {
    // The model text starts at byte 4. The firmware text is cut or padded with blanks to exactly 8
    // bytes, filling bytes 89 to 96 whatever the option's length.
    Bytes b(VersionSize, 0);
    const std::string model = "HENGSTLER XPM80";
    std::copy(model.begin(), model.end(), b.begin() + 4);
    std::string firmware = mOptions.firmware;
    firmware.resize(FirmwareSize, ' ');
    std::copy(firmware.begin(), firmware.end(), b.begin() + FirmwareAt);
    return b;
}

Bytes Xpm80::sensorsLocked() const {
    const Knobs& k = knobsLocked();
    Bytes b(SensorSize, 0);
    // Each roll reports the common knob or its own flag, so setPaperOut marks both rolls while
    // setRollOut marks one.
    for (int roll = 0; roll < 2; ++roll) {
        b[27 + roll] =
            (k.nearEnd || mRollNearEnd[roll]) ? 0x17 : 0x10; // high nibble: another sensor
        b[36 + roll] = (k.paperOut || mRollOut[roll]) ? 0x01 : 0x00;
    }
    return b;
}

Bytes Xpm80::feedersLocked() const {
    Bytes b(FeederSize, 0);
    put16(b, 7, mFeederOut[0] ? 0x0a : 0x02);
    put16(b, 9, mFeederOut[1] ? 0x0a : 0x02);
    return b;
}

Bytes Xpm80::ticketLocked() const {
    Bytes b(TicketSize, 0);
    b[5] = mTicketId;
    put16(b, 6, mTicketLength);
    // A failed ticket's -2 is stored as the word 0xfffe.
    put16(b, 8, static_cast<uint16_t>(mPrintedLength));
    put16(b, 12, mTicketStatus);
    return b;
}

void Xpm80::answerLocked(const char* what, Bytes bytes) {
    // Drops the last byte, so each answer is one byte shorter than its fixed size; an empty answer
    // stays empty.
    if (mShortAnswers && !bytes.empty())
        bytes.pop_back();
    sendLocked(what, std::move(bytes));
}

void Xpm80::handleLocked(const Printed& item, Clock::time_point now) {
    using Kind = Printed::Kind;
    // Each printable item counts toward the current ticket's length, which tickLocked copies into
    // the printed length when the ticket completes.
    if (item.kind == Kind::Text || item.kind == Kind::Raster || item.kind == Kind::Barcode) {
        ++mTicketLength;
        return;
    }
    // Only the XPM end of print starts a ticket. Other Cut items reach the next check and are
    // ignored.
    if (item.kind == Kind::Cut && item.name == "XPM END OF PRINT") {
        const Knobs& k = knobsLocked();
        // Paper counts as out when the common knob is set or both rolls are out; one roll out
        // still prints.
        const bool noPaper = (k.paperOut || (mRollOut[0] && mRollOut[1]));
        ++mTickets;
        // uint8_t, so the id wraps from 255 to 0.
        ++mTicketId;
        mBusy = true;
        mBusyUntil = now + mOptions.ticketTime;
        mPendingIndex = static_cast<uint8_t>(item.value);
        // Rejection wins over failure. reject-next is cleared here so it rejects one ticket, while
        // reject-every stays set.
        if (mRejectEvery || mRejectNext) {
            mPendingOutcome = TicketRejected;
            mRejectNext = false;
        } else if (noPaper || k.coverOpen) {
            mPendingOutcome = TicketFailed;
        } else {
            mPendingOutcome = TicketCompleted | TicketPrinted | TicketCut | TicketPresented;
        }
        // Until tickLocked finishes the ticket, a ticket request reports busy, the new id and
        // printed length 0.
        mTicketStatus = TicketBusy;
        mPrintedLength = 0;
        changedLocked();
        return;
    }
    // Only GS a requests get an answer; unlisted request codes get none.
    if (item.kind != Kind::Command || item.name != "GS a")
        return;
    switch (item.value) {
    case 0x0001:
        answerLocked("printer status", statusLocked());
        break;
    case 0x0002:
        answerLocked("version", versionLocked());
        break;
    case 0x0004:
        answerLocked("sensors", sensorsLocked());
        break;
    case 0x0010:
        answerLocked("feeders", feedersLocked());
        break;
    case 0x0200:
        answerLocked("ticket", ticketLocked());
        break;
    default:
        break;
    }
}

void Xpm80::tickLocked(Clock::time_point now) {
    // Nothing happens until ticketTime has passed since the end of print.
    if (!mBusy || now < mBusyUntil)
        return;
    mBusy = false;
    mTicketStatus = mPendingOutcome;
    if (mPendingOutcome & TicketCompleted) {
        mCompletedIndex = mPendingIndex;
        // The printed length counts items, not dots. A rejected ticket keeps 0.
        mPrintedLength = static_cast<int16_t>(mTicketLength);
    } else if (mPendingOutcome & TicketFailed) {
        mPrintedLength = -2;
    }
    // Reset whatever the outcome, so the next ticket counts from zero.
    mTicketLength = 0;
    changedLocked();
}

Xpm80::Clock::time_point Xpm80::deadlineLocked(Clock::time_point now) const {
    // While busy, the thread must wake at mBusyUntil; earliest() gives max() once that time is not
    // after now.
    return mBusy ? earliest(now, {mBusyUntil}) : Clock::time_point::max();
}

} // namespace vprinter
