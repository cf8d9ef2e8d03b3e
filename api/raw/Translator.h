// API::Raw::Translator: carries out decoded ESC/POS commands through the printer manager's
// operations, so that the connected model's driver prints them in its own dialect.
//
// Text lines print as UTF-8 (converted from the client's code table) in the style the client
// had set when the line began; raster images (GS v 0, ESC * bands), QR codes (GS ( k), barcodes
// (GS k), feeds and cuts go to the matching operations. Everything else a client may send
// (configuration, margins, real-time commands, the drawer) is left out: only these operations
// ever reach the printer.
//
// One owner (a connection's thread); no locks of its own.
#pragma once

#include "api/raw/ClientText.h"
#include "escpos/Printed.h"
#include "manager/PrinterManager.h"
#include "types/QrCode.h"
#include "types/Style.h"

#include <optional>
#include <string>
#include <vector>

namespace zelvo::PrinterManager::API::Raw {

class Translator {
public:
    explicit Translator(PrinterManager& manager);

    // Carries out `item`. Throws what the manager throws; the item then had no effect (a later
    // call with the same item does it all again). Items that print nothing return at once.
    void carryOut(const escpos::Printed& item);
    // Prints what is still collected (the bands of an ESC * image); throws as carryOut does.
    void finish();
    // True when something of the client changed the printer's style (see restoreStyle).
    bool styled() const { return mStyle.has_value(); }

private:
    void text(const escpos::Printed& item);
    void band(const escpos::Printed& item);
    void printBands();
    void qrCode(const escpos::Printed& item);
    void barcode(const escpos::Printed& item);
    void applyStyle(const escpos::TextStyle& style);

    PrinterManager& mManager;
    ClientText mText;
    std::optional<Types::Style> mStyle; // the style last set for the client
    // GS ( k: the QR code's stored data and error correction level.
    std::string mQrData;
    Types::QrCode::ErrorCorrection mQrLevel = Types::QrCode::Medium;
    // Consecutive ESC * bands of one width, printed as one image: row-major bits.
    std::vector<unsigned char> mBands;
    unsigned long mBandWidth = 0;
    unsigned long mBandRows = 0;
    // The line feed that ends a band's line is no blank line.
    bool mAfterBand = false;
};

} // namespace zelvo::PrinterManager::API::Raw
