// The Seiko CAPD247's own commands: GS a, GS I, the GS p QR code (drawn as the printer
// draws it), DC2 w and DC2 l.
#include "escpos/models/Commands.h"

#include <algorithm>

#include <qrcodegen.hpp>

namespace escpos::models {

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
            return Decoder::NeedMore;
        if (data[1] == 0x61 || data[1] == 0x49) { // GS a n, GS I n
            if (size < 3)
                return Decoder::NeedMore;
            out.push_back(
                Decoder::commandItem(data[1] == 0x61 ? "GS a" : "GS I", data, 3, data[2]));
            return 3;
        }
        if (data[1] == 0x70) { // GS p: QR code
            if (size < QrHeaderSize)
                return Decoder::NeedMore;
            const std::size_t total = QrHeaderSize + data[7] + 256u * data[8];
            if (size < total)
                return Decoder::NeedMore;
            out.push_back(qrItem(data, total));
            return total;
        }
        return 0;
    }
    if (data[0] == DC2) {
        if (size < 3)
            return Decoder::NeedMore;
        if (data[1] == 0x77 && data[2] == 0x80) { // DC2 w: write the configuration block
            if (size < BlockCommandSize)
                return Decoder::NeedMore;
            out.push_back(Decoder::commandItem("DC2 w", data, BlockCommandSize));
            return BlockCommandSize;
        }
        if (data[1] == 0x6C) { // DC2 l: read the configuration block
            out.push_back(Decoder::commandItem("DC2 l", data, 3, data[2]));
            return 3;
        }
    }
    return 0;
}

} // namespace

Decoder::Extension capd247() {
    return decodeOwn;
}

} // namespace escpos::models
