// The standard receipt of the benchmarks: its content and how it is printed through a driver.
#include "bench/Receipt.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "types/Barcode.h"
#include "types/QrCode.h"
#include "types/Style.h"

namespace voltrin::bench {

namespace Types = zelvo::PrinterManager::Types;

// For a 576 x 800 picture the centre is (288, 400) and the radius 576 * 43 / 100 = 247 dots;
// inside that disc the pixel is black on alternate 16 x 16 squares.
bool logoPixel(unsigned long x, unsigned long y, unsigned long width, unsigned long height) {
    // A disc of checkers on horizontal rules: large black and white areas and many edges,
    // like a logo with some texture.
    const long dx = static_cast<long>(x) - static_cast<long>(width / 2);
    const long dy = static_cast<long>(y) - static_cast<long>(height / 2);
    const long radius = static_cast<long>(width < height ? width : height) * 43 / 100;
    if (dx * dx + dy * dy < radius * radius)
        return ((x >> 4) + (y >> 4)) % 2 == 0;
    // Outside the disc, rows 0–7, 40–47, 80–87 and so on are black: one 8-dot rule every 40 rows.
    return (y >> 3) % 5 == 0;
}

Raster logoRaster(unsigned long width, unsigned long height, unsigned long sourceWidth) {
    Raster raster;
    raster.width = width;
    raster.height = height;
    // Zero-filled, so only black pixels need setting; each row is width / 8 bytes.
    raster.bits.assign(width / 8 * height, 0);
    for (unsigned long y = 0; y < height; ++y)
        for (unsigned long x = 0; x < width; ++x)
            if (logoPixel(x, y, sourceWidth, height))
                raster.bits[y * (width / 8) + x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
    return raster;
}

const Receipt& standardReceipt() {
    // If parsing throws, the static stays uninitialised and the next call tries to read the file
    // again.
    static const Receipt receipt = [] {
        std::ifstream file(VOLTRIN_BENCH_RECEIPT);
        if (!file)
            throw std::runtime_error("cannot read " VOLTRIN_BENCH_RECEIPT);
        const nlohmann::json doc = nlohmann::json::parse(file);
        Receipt r;
        // at() throws when a key is missing, and the conversions throw when a value has the wrong
        // JSON type.
        for (const auto& line : doc.at("lines"))
            r.lines.push_back({line.at("text"), line.at("bold"), line.at("center")});
        r.qrcode = doc.at("qrcode");
        r.barcode = doc.at("barcode");
        const auto& image = doc.at("image");
        r.sourceWidth = image.at("sourceWidth");
        r.logoHeight = image.at("height");
        return r;
    }();
    return receipt;
}

void printReceipt(zelvo::PrinterManager::Printers::Driver& driver, const Receipt& receipt,
                  const std::string& qrText, const Raster& logo) {
    // The driver's current style is the starting point, so its other attributes are kept. setStyle
    // runs only when bold or centring changes.
    Types::Style style = driver.getStyle();
    for (const ReceiptLine& line : receipt.lines) {
        if (style.getBold() != line.bold ||
            (style.getAlign() == Types::Style::Center) != line.center) {
            style.setBold(line.bold);
            style.setAlign(line.center ? Types::Style::Center : Types::Style::Left);
            driver.setStyle(style);
        }
        driver.printUtf8Line(line.text);
    }
    style.setBold(false);
    style.setAlign(Types::Style::Center);
    driver.setStyle(style);
    driver.printQR(Types::QrCode(qrText, Types::QrCode::Medium));
    driver.printBarcode(
        Types::Barcode(receipt.barcode, Types::Barcode::CODE128, Types::Barcode::Under));
    driver.printImgBuffer(logo.bits, logo.width, logo.height);
    // The receipt ends left-aligned and not bold.
    style.setAlign(Types::Style::Left);
    driver.setStyle(style);
    driver.cut(true);
}

} // namespace voltrin::bench
