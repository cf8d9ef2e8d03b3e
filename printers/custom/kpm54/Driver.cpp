// Custom::KPM54::Driver: identification, status frame, margins, defaults, reset and cut of the
// Custom KPM54.
#include "printers/custom/kpm54/Driver.h"

#include <bitset>

#include "Helpers.h"

namespace zelvo::PrinterManager::Printers::Custom::KPM54 {

namespace {

constexpr unsigned char Dle = 0x10;
constexpr unsigned char Esc = 0x1B;
constexpr unsigned char Gs = 0x1D;

constexpr unsigned char ModelRequest[] = {Gs, 0x49, 0x01};   // GS I 1: one byte, not used
constexpr unsigned char StatusRequest[] = {Dle, 0x04, 0x14}; // DLE EOT 14: six bytes
constexpr unsigned char Initialise[] = {Esc, 0x40};          // ESC @
constexpr unsigned char LeftMargin80Dots[] = {Gs, 0x4C, 0x50, 0x00};
constexpr unsigned char PrintingArea414Dots[] = {Gs, 0x57, 0x9E, 0x01};
constexpr unsigned char AfterStyleChange[] = {Esc, 0x78, 0x01}; // ESC x 01
constexpr unsigned char CodeTable[] = {Esc, 0x74};              // ESC t n
constexpr unsigned char LastOfDefaults[] = {Gs, 0xF7, 0x00, 0xDF};
constexpr unsigned char CutFirst[] = {Gs, 0xF6};
constexpr unsigned char CutSecond[] = {Esc, 0x69}; // ESC i

constexpr const char* Model = "KPM54";

const SerialDriver::Line Kpm54Line{
    "[Custom::KPM54::Driver] ", 38400, StatusRequest, 6, Dle, 1001, {Gs, 0x66} /* GS f n */};

// Status frame: 6 bytes, the first DLE; byte 1 is not used, bytes 2 to 5 carry the state.
constexpr size_t StatusFrameSize = 6;
struct StatusBitRule {
    size_t byte;        // index in the frame
    unsigned char mask; // the bit is set when byte & mask is not 0
    unsigned char bit;  // Types::Status bit number
};
constexpr StatusBitRule StatusBits[] = {
    {3, 0x04, Types::Status::BitMotorMoving}, {5, 0x01, Types::Status::BitAutocutter},
    {4, 0x01, Types::Status::BitHead},        {2, 0x04, Types::Status::BitPaperNearEnd},
    {2, 0x01, Types::Status::BitOutOfPaper},  {2, 0x80, Types::Status::BitPaperOnMark},
};

} // namespace

Driver::Driver(std::string path) : SerialDriver(Kpm54Line) {
    openPort(path);
    readStaticInfo();
    Driver::setDefaults();
    Driver::setConfig(mConfig.toJson());
    Driver::setStyle(Types::Style(mStyle));
}

Driver::~Driver() = default;

// The model byte is read only to keep the exchange in step; a printer that does not answer it
// (switched off, not connected) is not asked for its firmware, so identification costs one
// time-out at most. Its first status request then finds it silent.
void Driver::readStaticInfo() {
    if (query(ModelRequest, 1).empty()) {
        log(Log::Warning, "No model identification; firmware version unknown");
        return;
    }
    readFirmware();
}

void Driver::reset() {
    log(Log::Debug, "Resetting printer...");
    append(Initialise);
    transmit();
}

void Driver::setDefaults() {
    Protocol::EscPos::Driver::setDefaults();
    increaseMargins();
    append(CodeTable);
    write(static_cast<unsigned char>(mConfig.charCodeTableNumber()));
    transmit();
    append(LastOfDefaults);
    transmit();
}

std::string Driver::getModel() const {
    return Model;
}

// The printer drops its margins on a style change; they are sent again every time.
void Driver::setStyle(const Types::Style& style) {
    Protocol::EscPos::Driver::setStyle(style);
    increaseMargins();
    append(AfterStyleChange);
    transmit();
}

void Driver::cut(bool /*full*/) {
    log(Log::Debug, "Cutting paper...");
    append(CutFirst);
    transmit();
    append(CutSecond);
    transmit();
    log(Log::Debug, "Cut paper.");
}

CodeTableConfig& Driver::config() {
    return mConfig;
}

void Driver::decodeStatus(const std::vector<unsigned char>& answer) {
    if (answer.size() != StatusFrameSize) {
        log(Log::Warning, "status: invalid payload size (actual=%zu, expected=6). Ignoring status",
            answer.size());
        mStatus.setActive(false);
        return;
    }
    if (answer[0] != Dle) {
        log(Log::Warning, "auto-status: invalid format . Ignoring status");
        mStatus.setActive(false);
        return;
    }
    std::bitset<32> bits;
    bits.set(Types::Status::BitActive);
    for (const StatusBitRule& rule : StatusBits)
        if ((answer[rule.byte] & rule.mask) != 0)
            bits.set(rule.bit);
    mStatus.fromBitset(bits);
}

void Driver::increaseMargins() {
    append(LeftMargin80Dots);
    append(PrintingArea414Dots);
    transmit();
}

} // namespace zelvo::PrinterManager::Printers::Custom::KPM54
