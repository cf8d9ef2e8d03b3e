// API::Raw::Translator: from decoded items to the manager's operations.
#include "api/raw/Translator.h"

#include "types/Barcode.h"

#include <algorithm>
#include <stdexcept>

namespace zelvo::PrinterManager::API::Raw {

namespace {

using escpos::Printed;
using Kind = escpos::Printed::Kind;

constexpr unsigned char QrFunctions = 0x31; // cn of GS ( k for QR codes
constexpr unsigned char QrLevel = 0x45, QrStore = 0x50, QrPrint = 0x51;
constexpr unsigned long MaxSize = 7;           // the largest magnification step of a style
constexpr unsigned long DotsPerLine = 30;      // ESC J n feeds n dots; a text line is about this
constexpr std::size_t MaxBandBytes = 1u << 20; // ESC * bands kept before printing them

// GS k m: both forms of each symbology (m 0..6 NUL-terminated, 65..73 with a length).
std::optional<Types::Barcode::Type> barcodeType(int m) {
    using B = Types::Barcode;
    switch (m) {
    case 0:
    case 65:
        return B::UPCA;
    case 1:
    case 66:
        return B::UPCE;
    case 2:
    case 67:
        return B::JAN13;
    case 3:
    case 68:
        return B::JAN8;
    case 4:
    case 69:
        return B::CODE39;
    case 5:
    case 70:
        return B::ITF;
    case 6:
    case 71:
        return B::CODABAR;
    case 72:
        return B::CODE93;
    case 73:
        return B::CODE128;
    default:
        return std::nullopt;
    }
}

Types::Barcode::HRI barcodeHri(int hri) {
    switch (hri) {
    case 1:
        return Types::Barcode::Over;
    case 2:
        return Types::Barcode::Under;
    case 3:
        return Types::Barcode::Both;
    default:
        return Types::Barcode::None;
    }
}

// The widest paper of any model with room to spare, and a long ticket.
constexpr std::size_t MaxImageBytes = (1024 / 8) * 4096;
constexpr std::size_t MaxLineBytes = 4096;

} // namespace

escpos::Decoder clientDecoder() {
    escpos::Decoder decoder;
    escpos::Decoder::Limits limits;
    limits.maxCommand = MaxImageBytes + 16; // the image's header too
    limits.maxLine = MaxLineBytes;
    limits.unknownDropsLine = true;
    decoder.setLimits(limits);
    return decoder;
}

Translator::Translator(PrintTarget& target) : mTarget(target) {}

void Translator::carryOut(const Printed& item) {
    if (item.kind == Kind::Raster && item.name == "ESC *") {
        band(item);
        return;
    }
    if (mAfterBand && item.kind == Kind::Text && item.bytes.empty() && item.lineFeed) {
        mAfterBand = false;
        return;
    }
    // Line spacing changes come between the bands of an image; they print nothing.
    if (item.kind == Kind::Command && (item.name == "ESC 3" || item.name == "ESC 2"))
        return;
    printBands();
    mAfterBand = false;

    switch (item.kind) {
    case Kind::Text:
        text(item);
        break;
    case Kind::Raster:
        mTarget.printImgBuffer(item.bits, item.width, item.height);
        break;
    case Kind::Barcode:
        barcode(item);
        break;
    case Kind::Feed:
        if (item.lines > 0)
            mTarget.feed(item.lines);
        break;
    case Kind::Cut:
        mTarget.cut(item.full);
        break;
    case Kind::Command:
        if (item.name == "GS ( k")
            qrCode(item);
        else if (item.name == "ESC J" && item.value > 0)
            mTarget.feed((item.value + DotsPerLine - 1) / DotsPerLine);
        break;
    default:
        break;
    }
}

void Translator::finish() {
    printBands();
}

void Translator::text(const Printed& item) {
    if (item.bytes.empty()) {
        if (item.lineFeed)
            mTarget.feed(1);
        return;
    }
    applyStyle(item.style);
    mTarget.printUtf8Line(mText.toUtf8(item.bytes, item.style.codeTable));
}

void Translator::band(const Printed& item) {
    if (!mBands.empty() && (item.width != mBandWidth || mBands.size() > MaxBandBytes))
        printBands();
    mBandWidth = item.width;
    mBands.insert(mBands.end(), item.bits.begin(), item.bits.end());
    mBandRows += item.height;
    mAfterBand = true;
}

void Translator::printBands() {
    if (mBands.empty())
        return;
    mTarget.printImgBuffer(mBands, mBandWidth, mBandRows);
    mBands.clear();
    mBandRows = 0;
}

// GS ( k pL pH cn fn [parameters]: the level and the data are kept until the print function.
void Translator::qrCode(const Printed& item) {
    const auto& raw = item.raw;
    if (raw.size() < 7 || raw[5] != QrFunctions)
        return;
    switch (raw[6]) {
    case QrLevel:
        if (raw.size() >= 8)
            mQrLevel = static_cast<Types::QrCode::ErrorCorrection>(std::clamp(raw[7] - 48, 0, 3));
        break;
    case QrStore:
        mQrData.assign(raw.begin() + std::min<std::size_t>(8, raw.size()), raw.end());
        break;
    case QrPrint:
        if (!mQrData.empty())
            mTarget.printQR(Types::QrCode(mQrData, mQrLevel));
        break;
    default:
        break;
    }
}

void Translator::barcode(const Printed& item) {
    const auto type = barcodeType(item.barcodeType);
    if (!type)
        throw std::invalid_argument("Barcode type " + std::to_string(item.barcodeType) +
                                    " is not supported");
    mTarget.printBarcode(Types::Barcode(item.text(), *type, barcodeHri(item.hri)));
}

// The client's upright text is the daemon's default orientation.
void Translator::applyStyle(const escpos::TextStyle& client) {
    Types::Style style;
    style.setAlign(client.align == escpos::TextStyle::Align::Center  ? Types::Style::Center
                   : client.align == escpos::TextStyle::Align::Right ? Types::Style::Right
                                                                     : Types::Style::Left);
    style.setType(client.font == 1 ? Types::Style::FontB : Types::Style::FontA);
    style.setBold(client.bold);
    style.setUnderlined(client.underline);
    style.setReverse(Types::Style().getReverse() != client.upsideDown);
    style.setSpace(static_cast<unsigned long>(std::max(client.spacing, 0)));
    const int magnification = std::max(client.width, client.height);
    style.setSize(std::min<unsigned long>(
        static_cast<unsigned long>(std::max(magnification, 1)) - 1, MaxSize));
    if (mStyle && mStyle->toJson() == style.toJson())
        return;
    mTarget.setStyle(style);
    mStyle = style;
    mStyled = true;
}

} // namespace zelvo::PrinterManager::API::Raw
