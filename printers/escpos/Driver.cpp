// EscPos::Driver: styles, text layout, images, QR codes and barcodes as ESC/POS bytes.
#include "printers/escpos/Driver.h"

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <utility>

#include <qrcodegen/qrcodegen.hpp>

#include "Helpers.h"
#include "String.h"
#include "printers/escpos/Symbology.h"
#include "printers/text/LineDrawer.h"

namespace zelvo::PrinterManager::Printers::Protocol::EscPos {

namespace {

constexpr unsigned char Esc = 0x1B;
constexpr unsigned char Gs = 0x1D;
constexpr unsigned char Lf = 0x0A;

constexpr unsigned long BandRows = 24;         // rows of one ESC * 33 bit-image band
constexpr unsigned char BitImage24Dots = 0x21; // ESC * mode 33: 24-dot double density
constexpr unsigned long QrDotsPerModule = 4;   // each QR module prints as 4 x 4 dots

constexpr unsigned long MaxByteArgument = 255; // the largest count a one-byte argument holds
constexpr unsigned long MaxCharacterSize = 7;  // GS ! magnifies 1 to 8 times

constexpr unsigned char CutFull = 0x30;
constexpr unsigned char CutPartial = 0x31;

constexpr unsigned char BarcodeHriFontA = 0x00;
constexpr unsigned char BarcodeHeightDots = 162;
constexpr unsigned char BarcodeModuleWidth = 2;

// GS H n: where the readable digits go; any other value prints none.
unsigned char barcodeHri(Types::Barcode::HRI hri) {
    switch (hri) {
    case Types::Barcode::None:
    case Types::Barcode::Over:
    case Types::Barcode::Under:
    case Types::Barcode::Both:
        return static_cast<unsigned char>(hri);
    }
    return 0;
}

qrcodegen::QrCode::Ecc qrEcc(Types::QrCode::ErrorCorrection level) {
    switch (level) {
    case Types::QrCode::Low:
        return qrcodegen::QrCode::Ecc::LOW;
    case Types::QrCode::Medium:
        return qrcodegen::QrCode::Ecc::MEDIUM;
    case Types::QrCode::Quartile:
        return qrcodegen::QrCode::Ecc::QUARTILE;
    case Types::QrCode::High:
        return qrcodegen::QrCode::Ecc::HIGH;
    }
    return qrcodegen::QrCode::Ecc::MEDIUM;
}

unsigned long roundUp(unsigned long value, unsigned long step) {
    return (value + step - 1) / step * step;
}

std::span<const unsigned char> bytesOf(std::string_view text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// Transposes an 8 x 8 block of dots held as eight row bytes, the top row in the most
// significant byte and each row's leftmost dot in its most significant bit. Afterwards byte k
// (from the most significant) holds column k, its top dot in the most significant bit.
uint64_t transpose8x8(uint64_t x) {
    uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAULL;
    x ^= t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCULL;
    x ^= t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ULL;
    x ^= t ^ (t << 28);
    return x;
}

} // namespace

Driver::Driver(unsigned long bufferSize, unsigned long fontADots, unsigned long fontBDots,
               unsigned long maxDots)
    : mBufferSize(bufferSize), mFontADots(fontADots), mFontBDots(fontBDots), mMaxDots(maxDots) {
    mBuffer.reserve(bufferSize);
}

Driver::~Driver() = default;

void Driver::write(unsigned char byte) {
    mBuffer.push_back(byte);
    if (mBuffer.size() == mBufferSize)
        transmit();
}

// Copies as much as fills the buffer up to the threshold, transmits, and goes on with the rest:
// the same transmissions as one write() a byte, without a check per byte.
void Driver::writeBytes(std::span<const unsigned char> bytes) {
    while (!bytes.empty()) {
        const size_t used = mBuffer.size();
        const bool bounded = mBufferSize != 0 && used < mBufferSize;
        const size_t take = bounded ? std::min(bytes.size(), mBufferSize - used) : bytes.size();
        mBuffer.insert(mBuffer.end(), bytes.begin(), bytes.begin() + static_cast<long>(take));
        bytes = bytes.subspan(take);
        if (bounded && mBuffer.size() == mBufferSize)
            transmit();
    }
}

// ESC @ brings the printer to its power-on state, which prints upright; ESC { 1 then matches the
// default style's upside-down printing.
void Driver::setDefaults() {
    log(Log::Debug, "Setting defaults...");
    mStyle.setDefaults();
    write(Esc);
    write('@');
    transmit();
    write(Esc);
    write('{');
    write(1);
    transmit();
    log(Log::Debug, "Set defaults.");
}

void Driver::verify() {
    throw std::invalid_argument("Operation not supported.");
}

std::string Driver::getSerialNumber() const {
    return "";
}

// mStyle mirrors what the printer was last told, so only the differences go out.
// A size or a spacing that its command byte cannot hold is refused before anything is sent:
// cut to 8 bits it would select some other size (size 16 would print double width only).
void Driver::setStyle(const Types::Style& style) {
    log(Log::Debug, "Setting style...");
    if (style.getSize() > MaxCharacterSize)
        throw std::out_of_range(String::format("Character size %lu is out of range (0 to %lu)",
                                               style.getSize(), MaxCharacterSize));
    if (style.getSpace() > MaxByteArgument)
        throw std::out_of_range(String::format("Character spacing %lu is out of range (0 to %lu)",
                                               style.getSpace(), MaxByteArgument));
    if (style.getType() != mStyle.getType()) {
        write(Esc);
        write('M');
        write(style.getType() == Types::Style::FontB ? 1 : 0);
    }
    if (style.getSpace() != mStyle.getSpace()) {
        write(Esc);
        write(' ');
        write(static_cast<unsigned char>(style.getSpace()));
    }
    if (style.getSize() != mStyle.getSize()) {
        // Width magnification in the high nibble, height in the low one: size s prints s + 1
        // times as wide and as high.
        write(Gs);
        write('!');
        write(static_cast<unsigned char>((style.getSize() << 4) | style.getSize()));
    }
    if (style.getAlign() != mStyle.getAlign()) {
        write(Esc);
        write('a');
        const Types::Style::Align align = style.getAlign();
        write(align == Types::Style::Center ? 1 : align == Types::Style::Right ? 2 : 0);
    }
    if (style.getBold() != mStyle.getBold()) {
        write(Esc);
        write('E');
        write(style.getBold() ? 1 : 0);
    }
    if (style.getUnderlined() != mStyle.getUnderlined()) {
        write(Esc);
        write('-');
        write(style.getUnderlined() ? 1 : 0);
    }
    if (style.getReverse() != mStyle.getReverse()) {
        write(Esc);
        write('{');
        write(style.getReverse() ? 1 : 0);
    }
    mStyle = style;
    if (!mBuffer.empty())
        transmit();
    log(Log::Debug, "Set style.");
}

Types::Style Driver::getStyle() {
    return mStyle;
}

// ESC d takes one byte: a larger count is refused rather than cut to its low 8 bits (300 lines
// would feed 44, 256 none at all).
void Driver::feed(unsigned long lines) {
    log(Log::Debug, "Feeding %lu lines...", lines);
    if (lines > MaxByteArgument)
        throw std::out_of_range(
            String::format("Cannot feed %lu lines at once (at most %lu)", lines, MaxByteArgument));
    write(Esc);
    write('d');
    write(static_cast<unsigned char>(lines));
    transmit();
    log(Log::Debug, "Fed %lu lines.", lines);
}

void Driver::cut(bool full) {
    log(Log::Debug, "Cutting paper...");
    write(Gs);
    write('V');
    write(full ? CutFull : CutPartial);
    transmit();
    log(Log::Debug, "Cut paper.");
}

// Every byte counts as one character cell, control bytes included: the text is already in the
// printer's code page and the base knows nothing about its encoding. A line is closed when the
// next character would pass the printable width. The printer rotates each line on its own when
// printing upside down, so the lines then go out last first.
void Driver::printString(const std::string& text) {
    log(Log::Debug, "Printing: String");

    // Line boundaries as offsets into `text`; the lines themselves are never copied.
    const std::vector<std::pair<size_t, size_t>> lines = layout(text.size());

    const std::string_view view(text);
    auto send = [&](const std::pair<size_t, size_t>& line) {
        writeBytes(bytesOf(view.substr(line.first, line.second)));
        write(Lf);
        transmit();
    };
    inPrintOrder(lines.size(), [&](size_t i) { send(lines[i]); });
    log(Log::Debug, "Printed: String");
}

std::vector<std::pair<size_t, size_t>> Driver::layout(size_t count) const {
    const unsigned long dots = calculateCharDots();
    std::vector<std::pair<size_t, size_t>> lines; // {first character, length}
    if (dots == 0)
        lines.reserve(1);
    else if (dots <= mMaxDots)
        lines.reserve(count / (mMaxDots / dots) + 1);
    else
        lines.reserve(count + 1); // an empty first line, then one character per line
    lines.emplace_back(0, 0);
    unsigned long width = 0;
    for (size_t i = 0; i < count; ++i) {
        width += dots;
        if (width > mMaxDots) {
            lines.emplace_back(i, 0);
            width = dots;
        }
        ++lines.back().second;
    }
    return lines;
}

void Driver::inPrintOrder(size_t count, const std::function<void(size_t)>& send) const {
    for (size_t i = 0; i < count; ++i)
        send(mStyle.getReverse() ? count - 1 - i : i);
}

void Driver::printLine(const std::string& bytes) {
    writeBytes(bytesOf(bytes));
    write(Lf);
    transmit();
}

// Hex text is the raw path to the printer: a character that is no hex digit would turn into
// some byte nobody asked for (strtol reads "1g" as 01), so the text is refused whole.
void Driver::printHex(const std::string& text) {
    if (!Helpers::isHexText(text))
        throw std::invalid_argument("Not valid hex data");
    const std::vector<unsigned char> bytes = Helpers::hexToBytes(text);
    const std::string data(bytes.begin(), bytes.end());
    log(Log::Debug, "Converting HEX (%s -> %s)", text.c_str(), data.c_str());
    printString(data);
}

// The code's length goes out in one byte: a longer code is refused before anything is sent, or
// the printer would take the first (length modulo 256) bytes as the code and run the rest as
// text and commands.
void Driver::printBarcode(const Types::Barcode& barcode) {
    log(Log::Debug, "Printing: Barcode (code: %s)", barcode.code().c_str());
    if (barcode.code().size() > MaxByteArgument)
        throw std::invalid_argument(String::format("Barcode data too long: %zu bytes (at most %lu)",
                                                   barcode.code().size(), MaxByteArgument));
    write(Gs);
    write('H');
    write(barcodeHri(barcode.hri()));
    write(Gs);
    write('f');
    write(BarcodeHriFontA);
    write(Gs);
    write('h');
    write(BarcodeHeightDots);
    write(Gs);
    write('w');
    write(BarcodeModuleWidth);
    write(Gs);
    write('k');
    write(symbology(barcode.type()));
    write(static_cast<unsigned char>(barcode.code().size()));
    writeBytes(bytesOf(barcode.code()));
    write(0x00);
    transmit();
    log(Log::Debug, "Printed: Barcode");
}

// The height is padded to whole 24-row bands.
void Driver::printQR(const Types::QrCode& qr) {
    unsigned long width = 0;
    unsigned long height = 0;
    const std::vector<unsigned char> image = renderQR(qr, BandRows, width, height);
    printImgBuffer(image, width, height);
}

// The symbol is drawn straight into the packed raster: each module is 4 x 4 dots, so one module
// row is one nibble per module in a single dot row, copied into the three rows below it. The
// width is padded to whole bytes and the height to whole steps with white; no quiet zone is
// added (the paper margin serves as one).
std::vector<unsigned char> Driver::renderQR(const Types::QrCode& qr, unsigned long heightStep,
                                            unsigned long& width, unsigned long& height) {
    // qrcodegen builds the symbol once per mask pattern to pick the best one, by far the most
    // expensive step of a receipt; a receipt's code is often the same from one print to the next.
    const int level = static_cast<int>(qr.errorCorrection());
    if (!mLastQr || mLastQr->text != qr.code() || mLastQr->errorCorrection != level ||
        mLastQr->heightStep != heightStep) {
        QrRaster raster{qr.code(), level, heightStep, 0, 0, {}};
        raster.image = drawQR(qr, heightStep, raster.width, raster.height);
        mLastQr = std::move(raster);
    }
    width = mLastQr->width;
    height = mLastQr->height;
    return mLastQr->image;
}

std::vector<unsigned char> Driver::drawQR(const Types::QrCode& qr, unsigned long heightStep,
                                          unsigned long& width, unsigned long& height) {
    const qrcodegen::QrCode symbol = [&] {
        try {
            return qrcodegen::QrCode::encodeText(qr.code().c_str(), qrEcc(qr.errorCorrection()));
        } catch (const qrcodegen::data_too_long&) {
            throw std::invalid_argument("QR code data too long");
        }
    }();

    const auto modules = static_cast<unsigned long>(symbol.getSize());
    const unsigned long dots = modules * QrDotsPerModule; // a multiple of 4
    width = roundUp(dots, 8);
    height = roundUp(dots, heightStep);
    const unsigned long rowBytes = width / 8;

    std::vector<unsigned char> image(rowBytes * height, 0x00);
    for (unsigned long my = 0; my < modules; ++my) {
        unsigned char* row = image.data() + my * QrDotsPerModule * rowBytes;
        for (unsigned long mx = 0; mx < modules; ++mx) {
            if (symbol.getModule(static_cast<int>(mx), static_cast<int>(my)))
                row[mx / 2] |= (mx % 2 == 0) ? 0xF0 : 0x0F;
        }
        for (unsigned long copy = 1; copy < QrDotsPerModule; ++copy)
            std::memcpy(row + copy * rowBytes, row, rowBytes);
    }
    return image;
}

// The image goes out in bands of 24 rows, each an ESC * bit image; line spacing 24 dots makes
// the bands meet without a gap. The height is padded with white rows to whole bands: the
// source rows are used in place and only an image whose height is not a multiple of 24 is
// copied once, to add the padding. Upside down, the printer rotates each band on its own, so
// the bands go out bottom first.
void Driver::printImgBuffer(const std::vector<unsigned char>& bits, unsigned long width,
                            unsigned long height) {
    log(Log::Debug, "Printing: Image buffer (width: %lu, height: %lu, length: %zu)...", width,
        height, bits.size());
    // Rejected before anything is sent, so the printer is never left in bit-image line spacing
    // by a request that could not have printed.
    if (width == 0 || height == 0)
        throw std::out_of_range("Image size must not be zero");
    const unsigned long rowBytes = width / 8;
    if (rowBytes != 0 && height > bits.size() / rowBytes)
        throw std::out_of_range(String::format("Image buffer too short: %zu bytes for %lu x %lu",
                                               bits.size(), width, height));

    write(Esc);
    write('3');
    write(BandRows);
    transmit();

    const unsigned long paddedHeight = roundUp(height, BandRows);
    std::vector<unsigned char> padded;
    const unsigned char* image = bits.data();
    if (paddedHeight != height) {
        padded.reserve(rowBytes * paddedHeight);
        padded.assign(bits.begin(), bits.begin() + static_cast<std::ptrdiff_t>(rowBytes * height));
        padded.resize(rowBytes * paddedHeight, 0x00);
        image = padded.data();
    }

    const unsigned long bandBytes = rowBytes * BandRows;
    const unsigned long bands = paddedHeight / BandRows;
    for (unsigned long b = 0; b < bands; ++b) {
        const unsigned long band = mStyle.getReverse() ? bands - 1 - b : b;
        log(Log::Debug, "Printing: Image buffer (part[%lu], height: %lu)...", b, BandRows);
        printImgBufferPart(image + band * bandBytes, width, BandRows);
    }

    write(Esc);
    write('2');
    write(Esc);
    write('d');
    write(0);
    transmit();
}

// ESC * sends the image column by column, each column top dot first, eight dots per byte.
void Driver::printImgBufferPart(const unsigned char* bits, unsigned long width,
                                unsigned long height) {
    log(Log::Debug, "Printing: Image buffer part (width: %lu, height: %lu)...", width, height);
    if (width % 8 != 0)
        throw std::out_of_range("Image width must be multiple of 8");
    if (height % BandRows != 0)
        throw std::out_of_range("Image height must be multiple of 24");
    if (width > imageBandLimit())
        throw std::out_of_range("Width can not be larger than " + std::to_string(imageBandLimit()));

    write(Esc);
    write('*');
    write(BitImage24Dots);
    write(static_cast<unsigned char>(width & 0xFF));
    write(static_cast<unsigned char>((width >> 8) & 0xFF));

    writeColumns(bits, width, height); // height is a multiple of 24: whole bytes a column

    endImageBand();
    transmit();
}

void Driver::endImageBand() {
    write(Esc);
    write('d');
    write(0);
}

unsigned long Driver::imageBandLimit() const {
    return mMaxDots;
}

// Works in blocks of 8 x 8 dots: eight row bytes of one byte column become the eight column
// bytes of its eight dot columns, in one transpose. The columns are gathered in mColumns and
// appended at once.
void Driver::writeColumns(const unsigned char* bits, unsigned long width, unsigned long height) {
    const unsigned long rowBytes = width / 8;
    const unsigned long columnBytes = height / 8;
    mColumns.resize(width * columnBytes);
    for (unsigned long bx = 0; bx < rowBytes; ++bx) {
        unsigned char* out = mColumns.data() + bx * 8 * columnBytes;
        for (unsigned long by = 0; by < columnBytes; ++by) {
            const unsigned char* in = bits + by * 8 * rowBytes + bx;
            uint64_t block = 0;
            for (unsigned long row = 0; row < 8; ++row)
                block = (block << 8) | in[row * rowBytes];
            block = transpose8x8(block);
            for (unsigned long column = 0; column < 8; ++column)
                out[column * columnBytes + by] =
                    static_cast<unsigned char>(block >> (56 - 8 * column));
        }
    }
    writeBytes(mColumns);
}

unsigned long Driver::calculateCharDots() const {
    unsigned long cell = 0;
    if (mStyle.getType() == Types::Style::FontA)
        cell = mFontADots;
    else if (mStyle.getType() == Types::Style::FontB)
        cell = mFontBDots;
    return (cell + mStyle.getSpace()) * (mStyle.getSize() + 1);
}

void Driver::log(Log::Level level, const char* format, ...) const {
    va_list args;
    va_start(args, format);
    Log::vprintTagged(level, "[EscPos::Driver] ", format, args);
    va_end(args);
}

} // namespace zelvo::PrinterManager::Printers::Protocol::EscPos
