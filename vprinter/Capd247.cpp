// vprinter::Capd247: the virtual Seiko CAPD247's own commands, status frame and QR codes.
#include "vprinter/Capd247.h"

#include <algorithm>
#include <string>

#include <qrcodegen.hpp>

namespace vprinter {

namespace {

constexpr unsigned char DC2 = 0x12, GS = 0x1d;
constexpr std::size_t BlockSize = 40;
constexpr std::size_t BlockCommandSize = 3 + BlockSize + 2; // 12 77 80, the block, 28 00
constexpr std::size_t QrHeaderSize = 9;                     // 1D 70 01 02 e 00 42 nL nH
constexpr int QrQuietModules = 4;
constexpr int QrMaxModuleDots = 4;
constexpr int PaperDots = 576;

// The QR code as the printer draws it: a Raster item with the data in `bytes`.
Printed qrItem(const unsigned char* data, std::size_t size) {
    const unsigned char level = data[4];
    const Bytes text(data + QrHeaderSize, data + size);
    Printed item;
    item.kind = Printed::Kind::Raster;
    item.name = "GS p";
    item.raw.assign(data, data + size);
    item.bytes = text;
    using Ecc = qrcodegen::QrCode::Ecc;
    const Ecc ecc = level == 'L'   ? Ecc::LOW
                    : level == 'Q' ? Ecc::QUARTILE
                    : level == 'H' ? Ecc::HIGH
                                   : Ecc::MEDIUM;
    try {
        const auto code =
            qrcodegen::QrCode::encodeSegments({qrcodegen::QrSegment::makeBytes(text)}, ecc);
        const int modules = code.getSize() + 2 * QrQuietModules;
        const int dot = std::clamp(PaperDots / modules, 1, QrMaxModuleDots);
        const unsigned long side = static_cast<unsigned long>(modules * dot);
        item.width = (side + 7) / 8 * 8;
        item.height = side;
        const unsigned long rowBytes = item.width / 8;
        item.bits.assign(rowBytes * item.height, 0);
        for (unsigned long y = 0; y < side; ++y)
            for (unsigned long x = 0; x < side; ++x)
                if (code.getModule(int(x / dot) - QrQuietModules, int(y / dot) - QrQuietModules))
                    item.bits[y * rowBytes + x / 8] |= 0x80 >> (x % 8);
    } catch (const qrcodegen::data_too_long&) {
        // Nothing drawn: the printer cannot make this code either.
    }
    return item;
}

// The CAPD247's commands that plain ESC/POS decoding does not know.
std::size_t decodeOwn(const unsigned char* data, std::size_t size, std::vector<Printed>& out) {
    if (data[0] == GS) {
        if (size < 2)
            return EscPosDecoder::NeedMore;
        if (data[1] == 0x61 || data[1] == 0x49) { // GS a n, GS I n
            if (size < 3)
                return EscPosDecoder::NeedMore;
            out.push_back(
                EscPosDecoder::commandItem(data[1] == 0x61 ? "GS a" : "GS I", data, 3, data[2]));
            return 3;
        }
        if (data[1] == 0x70) { // GS p: QR code
            if (size < QrHeaderSize)
                return EscPosDecoder::NeedMore;
            const std::size_t total = QrHeaderSize + data[7] + 256u * data[8];
            if (size < total)
                return EscPosDecoder::NeedMore;
            out.push_back(qrItem(data, total));
            return total;
        }
        return 0;
    }
    if (data[0] == DC2) {
        if (size < 3)
            return EscPosDecoder::NeedMore;
        if (data[1] == 0x77 && data[2] == 0x80) { // DC2 w: write the configuration block
            if (size < BlockCommandSize)
                return EscPosDecoder::NeedMore;
            out.push_back(EscPosDecoder::commandItem("DC2 w", data, BlockCommandSize));
            return BlockCommandSize;
        }
        if (data[1] == 0x6C) { // DC2 l: read the configuration block
            out.push_back(EscPosDecoder::commandItem("DC2 l", data, 3, data[2]));
            return 3;
        }
    }
    return 0;
}

} // namespace

Capd247::Capd247(PtyPair& pty, Options options)
    : PrinterModel(pty, options), mOptions(std::move(options)), mMotor(mOptions.motor) {
    setDecoderExtension(decodeOwn);
    start();
}

Capd247::Capd247(int fd, Ownership ownership, Options options)
    : PrinterModel(fd, ownership, options), mOptions(std::move(options)), mMotor(mOptions.motor) {
    setDecoderExtension(decodeOwn);
    start();
}

Capd247::~Capd247() {
    unplug();
}

Capd247::Block Capd247::block() const {
    std::lock_guard<std::mutex> lock(mutex());
    return mBlock;
}

int Capd247::blockWrites() const {
    std::lock_guard<std::mutex> lock(mutex());
    return mBlockWrites;
}

bool Capd247::autoStatus() const {
    std::lock_guard<std::mutex> lock(mutex());
    return mAutoStatus;
}

bool Capd247::motorMoving() const {
    std::lock_guard<std::mutex> lock(mutex());
    return mMotor.moving(Clock::now());
}

Bytes Capd247::statusLocked() const {
    const Knobs& knobs = knobsLocked();
    Bytes frame{0x10, 0x00, 0x00, 0x00};
    if (mMotor.moving(Clock::now()))
        frame[0] |= 0x02;
    if (knobs.coverOpen)
        frame[0] |= 0x20;
    if (knobs.cutterError)
        frame[1] |= 0x08;
    if (knobs.nearEnd)
        frame[2] |= 0x01;
    if (knobs.paperOut)
        frame[2] |= 0x04;
    return frame;
}

void Capd247::handleLocked(const Printed& item, Clock::time_point now) {
    const Knobs& knobs = knobsLocked();
    mMotor.onItem(item, knobs.paperOut || knobs.coverOpen, now);
    if (item.kind != Printed::Kind::Command)
        return;
    if (item.name == "GS a") {
        mAutoStatus = item.value != 0;
        if (mAutoStatus) { // at once, in order with the answers around it
            mLastFrame = statusLocked();
            sendLocked("status", mLastFrame);
        }
    } else if (item.name == "GS I" && (item.value == 1 || item.value == 3)) {
        sendLocked(item.value == 1 ? "model" : "firmware",
                   {item.value == 1 ? mOptions.modelId : mOptions.firmwareId});
    } else if (item.name == "DC2 w") {
        std::copy(item.raw.begin() + 3, item.raw.begin() + 3 + BlockSize, mBlock.begin());
        ++mBlockWrites;
        changedLocked();
    } else if (item.name == "DC2 l") {
        Bytes answer;
        for (std::uint8_t byte : mBlock) {
            answer.push_back(byte & 0x0F);
            answer.push_back(byte >> 4);
        }
        sendLocked("config", answer);
    }
}

void Capd247::tickLocked(Clock::time_point now) {
    const bool motor = mMotor.moving(now);
    if (motor != mMotorWas) {
        mMotorWas = motor;
        changedLocked(); // wakes waitFor() predicates on motorMoving()
    }
    if (knobsLocked().mute || !mAutoStatus) {
        mMotor.dropRepeat();
        return;
    }
    const Bytes frame = statusLocked();
    if (frame != mLastFrame || mMotor.takeRepeat(now)) {
        sendLocked("status", frame);
        mLastFrame = frame;
    }
}

Capd247::Clock::time_point Capd247::deadlineLocked(Clock::time_point now) const {
    return earliest(now, {mMotor.printUntil(), mMotor.cutUntil(), mMotor.repeatAt()});
}

} // namespace vprinter
