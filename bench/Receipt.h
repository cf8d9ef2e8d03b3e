// The standard receipt of the benchmarks: its content and how it is printed through a driver.
#pragma once

#include <string>
#include <vector>

#include "printers/Driver.h"

namespace voltrin::bench {

struct ReceiptLine {
    std::string text; // UTF-8
    bool bold = false;
    bool center = false;
};

// A 1-bit raster as Driver::printImgBuffer takes it.
struct Raster {
    std::vector<unsigned char> bits; // rows of width / 8 bytes, MSB leftmost, 1 = black
    unsigned long width = 0;
    unsigned long height = 0;
};

struct Receipt {
    std::vector<ReceiptLine> lines;
    std::string qrcode;
    std::string barcode;
    unsigned long sourceWidth = 0; // width of the logo as a file
    unsigned long logoHeight = 0;  // its height
};

// Whether the logo's pixel (x, y) is black; the peer encoder draws the same picture.
bool logoPixel(unsigned long x, unsigned long y, unsigned long width, unsigned long height);
// The logo's left `width` columns (a multiple of 8) of a sourceWidth x height picture.
Raster logoRaster(unsigned long width, unsigned long height, unsigned long sourceWidth);

// The receipt of bench/receipt.json (read once), its logo rasterised.
const Receipt& standardReceipt();

// Prints the receipt: each line in its style (bold, centred or left), the QR code of `qrText`
// (the receipt's own, or another of the same length), the CODE128 barcode with its digits under
// it, `logo` (the receipt's logo as the model prints it) and a full cut.
void printReceipt(zelvo::PrinterManager::Printers::Driver& driver, const Receipt& receipt,
                  const std::string& qrText, const Raster& logo);

} // namespace voltrin::bench
