// Custom::mPlus2::Driver: the Custom PLUSII, mPLUS2/PLUS2 and PLUS4 on a serial line (polled
// status byte, GS * raster bands of up to 248 rows).
#pragma once

#include <string>
#include <vector>

#include "printers/custom/SerialDriver.h"
#include "printers/custom/mplus2/Config.h"

namespace zelvo::PrinterManager::Printers::Custom::mPlus2 {

// Serial access, identification, status polling and transmit are SerialDriver's; this class
// adds the model names, the status byte, the reset, the cut and the raster images.
class Driver : public SerialDriver {
public:
    // Opens `path` at 115200 baud, identifies the printer (model and firmware; a printer that
    // does not answer within a second is taken for an mPLUS2 of unknown firmware), then the
    // base's defaults and the stored configuration. Throws std::invalid_argument
    // "mSerialPort.open(<path>) failed: <error>." when the port cannot be opened.
    explicit Driver(std::string path);
    ~Driver() override;

    // GS U, then ESC @, each transmitted. The current style is not changed.
    void reset() override;
    // "PLUSII-USB, mPLUS2/PLUS2" (model id 9F), "PLUS4" (FF); any other id throws
    // std::runtime_error "Invalid model Id".
    std::string getModel() const override;
    // GS V 0x30 (full) or 0x31 (partial), transmitted: the base's cut.
    void cut(bool full) override;
    // The base's QR raster with the height padded to a multiple of 8 only, printed as one band
    // up to 248 rows.
    void printQR(const Types::QrCode& qr) override;
    // Bands of up to 248 rows (bottom band first while upside down), each followed by a pause of
    // one millisecond per row. Throws std::out_of_range before anything is sent when the image
    // cannot print whole: "Image size must not be zero" (width 0), "Image buffer too short: ...",
    // "Image width and height must be multiple of 8", "Width must be smaller than 384". A height
    // of 0 sends nothing.
    void printImgBuffer(const std::vector<unsigned char>& bits, unsigned long width,
                        unsigned long height) override;

protected:
    CodeTableConfig& config() override;
    // One status byte: active, and out of paper when any of the bits 0C is set.
    void decodeStatus(const std::vector<unsigned char>& answer) override;

private:
    // GS I 1 and GS I 3.
    void readStaticInfo();
    // One band: GS * x y, the dots column by column, GS / 0, transmitted. Throws
    // std::out_of_range as printImgBuffer does (the size checks) before appending.
    void printImgBufferPart(const unsigned char* bits, unsigned long width, unsigned long height);

    Config mConfig;         // the "printer" settings
    unsigned char mModelId; // GS I 1 answer, fixed after construction
};

} // namespace zelvo::PrinterManager::Printers::Custom::mPlus2
