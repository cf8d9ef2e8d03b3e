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
#include "escpos/Decoder.h"
#include "escpos/Printed.h"
#include "types/Barcode.h"
#include "types/QrCode.h"
#include "types/Style.h"

#include <optional>
#include <string>
#include <vector>

namespace zelvo::PrinterManager::API::Raw {

// The operations the translator prints through: the manager's (a driver's in a benchmark).
class PrintTarget {
public:
    virtual ~PrintTarget() = default;
    virtual void setStyle(const Types::Style& style) = 0;
    virtual void printUtf8Line(const std::string& text) = 0;
    virtual void printImgBuffer(const std::vector<unsigned char>& bits, unsigned long width,
                                unsigned long height) = 0;
    virtual void printQR(const Types::QrCode& code) = 0;
    virtual void printBarcode(const Types::Barcode& code) = 0;
    virtual void feed(unsigned long lines) = 0;
    virtual void cut(bool full) = 0;
};

// PrintTarget on anything with those operations (PrinterManager, Printers::Driver).
template <typename Target> class PrintTargetOf : public PrintTarget {
public:
    explicit PrintTargetOf(Target& target) : mTarget(target) {}
    void setStyle(const Types::Style& style) override { mTarget.setStyle(style); }
    void printUtf8Line(const std::string& text) override { mTarget.printUtf8Line(text); }
    void printImgBuffer(const std::vector<unsigned char>& bits, unsigned long width,
                        unsigned long height) override {
        mTarget.printImgBuffer(bits, width, height);
    }
    void printQR(const Types::QrCode& code) override { mTarget.printQR(code); }
    void printBarcode(const Types::Barcode& code) override { mTarget.printBarcode(code); }
    void feed(unsigned long lines) override { mTarget.feed(lines); }
    void cut(bool full) override { mTarget.cut(full); }

private:
    Target& mTarget;
};

// A decoder for a client's stream: plain ESC/POS with the bounds of one connection (a command
// declaring more data than an image of 1024 x 4096 dots is refused, a line ends at 4096 bytes,
// an unknown sequence drops the rest of its line).
escpos::Decoder clientDecoder();

class Translator {
public:
    explicit Translator(PrintTarget& target);

    // Carries out `item`. Throws what the manager throws; the item then had no effect (a later
    // call with the same item does it all again). Items that print nothing return at once.
    void carryOut(const escpos::Printed& item);
    // Prints what is still collected (the bands of an ESC * image); throws as carryOut does.
    void finish();
    // True once the client's style was set on the printer.
    bool styled() const { return mStyled; }
    // The printer may have lost the style (a driver opened anew): set it again before the next
    // line.
    void forgetStyle() { mStyle.reset(); }

private:
    void text(const escpos::Printed& item);
    void band(const escpos::Printed& item);
    void printBands();
    void qrCode(const escpos::Printed& item);
    void barcode(const escpos::Printed& item);
    void applyStyle(const escpos::TextStyle& style);

    PrintTarget& mTarget;
    ClientText mText;
    std::optional<Types::Style> mStyle; // the style last set for the client
    bool mStyled = false;               // a style was set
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
