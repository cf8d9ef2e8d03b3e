// preview::encodeBarcode: the bars of an ESC/POS barcode (GS k m), encoded with libzint.
#pragma once

#include <string>
#include <vector>

#include "escpos/Printed.h"

namespace preview {

using escpos::Bytes;
using escpos::Printed;
using escpos::TextStyle;

// The modules of an encoded barcode and the text printed under it.
struct BarcodeModules {
    std::vector<std::vector<bool>> rows; // one row for linear codes; true = bar
    std::string text;                    // human readable text (check digits included), UTF-8
};

// Encodes the data of GS k m (m 0..6 or 65..73, 90: UPC-A, UPC-E, EAN-13, EAN-8, CODE39, ITF,
// CODABAR, CODE93, CODE128, CODE32). For CODE128 a leading code set selector ("{A", "{B", "{C")
// is dropped: zint chooses code sets itself. Throws std::runtime_error for another m or data
// the symbology cannot hold.
BarcodeModules encodeBarcode(int m, const Bytes& data);

} // namespace preview
