// vprinter::CustomSerial: the serial Custom printers' rows, identification answers, replaceable
// status answers and the Custom commands (GS * / GS / rasters, GS U, GS F6, GS F7, ESC v).
#include "vprinter/CustomSerial.h"

#include <memory>

namespace vprinter {

namespace {

constexpr unsigned char Esc = 0x1B;
constexpr unsigned char Gs = 0x1D;

Bytes mplus2Status(const VirtualPrinter::Knobs& knobs) {
    // One byte: 0C while paper is out, else 00.
    return Bytes{knobs.paperOut ? static_cast<unsigned char>(0x0C)
                                : static_cast<unsigned char>(0x00)};
}

Bytes kpm54Status(const VirtualPrinter::Knobs& knobs) {
    // Example: paper out and cover open give 10 0F 01 00 01 00.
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

} // namespace

// Model byte, line speed, whether the status request is ESC v, decoder dialect, and status
// function.
const CustomSerialRow Mplus2Row{0x9F, 115200, true, "mplus2", &mplus2Status};
const CustomSerialRow Kpm54Row{0x54, 38400, false, "kpm54", &kpm54Status};

// mRow refers to the row that options.row points at, which must not be null. These constructors do
// not start the printer; CustomSerialModel calls start() after them.
CustomSerial::CustomSerial(PtyPair& pty, const CustomSerialOptions& options)
    : VirtualPrinter(pty, options), mRow(*options.row), mModelId(options.modelId),
      mFirmware(options.firmware) {
    setDialect(mRow.dialect);
}

CustomSerial::CustomSerial(int fd, Ownership ownership, const CustomSerialOptions& options)
    : VirtualPrinter(fd, ownership, options), mRow(*options.row), mModelId(options.modelId),
      mFirmware(options.firmware) {
    setDialect(mRow.dialect);
}

void CustomSerial::setModelId(unsigned char id) {
    std::lock_guard<std::mutex> lock(mutex());
    mModelId = id;
}

void CustomSerial::setFirmware(const Bytes& firmware) {
    std::lock_guard<std::mutex> lock(mutex());
    mFirmware = firmware;
}

void CustomSerial::setStatusAnswer(std::optional<Bytes> answer) {
    std::lock_guard<std::mutex> lock(mutex());
    mStatusAnswer = std::move(answer);
}

void CustomSerial::handleLocked(const Printed& item, Clock::time_point) {
    if (item.kind != Printed::Kind::Command)
        return;
    if (item.name == "GS I") {
        if (item.value == 1)
            sendLocked("model", Bytes{mModelId});
        else if (item.value == 3)
            sendLocked("firmware", mFirmware);
        return;
    }
    const bool statusRequest =
        mRow.escV ? item.name == "ESC v" : item.name == "DLE EOT" && item.value == 0x14;
    if (statusRequest)
        sendLocked("status", mStatusAnswer ? *mStatusAnswer : statusLocked());
}

Bytes CustomSerial::statusLocked() const {
    // The knobs are mapped to bytes by the row's own status function.
    return mRow.status(knobsLocked());
}

} // namespace vprinter
