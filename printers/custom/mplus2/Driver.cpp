// Custom::mPlus2::Driver: identification, status byte, reset, cut and raster bands of the
// Custom mPlus2 family.
#include "printers/custom/mplus2/Driver.h"

#include <algorithm>
#include <bitset>
#include <stdexcept>

#include "String.h"
#include "Thread.h"

namespace zelvo::PrinterManager::Printers::Custom::mPlus2 {

namespace {

constexpr unsigned char Esc = 0x1B;
constexpr unsigned char Gs = 0x1D;

constexpr unsigned char ModelRequest[] = {Gs, 0x49, 0x01}; // GS I 1: one byte
constexpr unsigned char StatusRequest[] = {Esc, 0x76};     // ESC v: one byte
constexpr unsigned char SoftReset[] = {Gs, 0x55};          // GS U
constexpr unsigned char Initialise[] = {Esc, 0x40};        // ESC @
constexpr unsigned char DefineRaster[] = {Gs, 0x2A};       // GS * x y, x * y * 8 bytes
constexpr unsigned char PrintRaster[] = {Gs, 0x2F, 0x00};  // GS / 0

constexpr unsigned char StatusOutOfPaper = 0x0C; // either bit: out of paper

constexpr unsigned char ModelPlus2 = 0x9F;
constexpr unsigned char ModelPlus4 = 0xFF;
constexpr const char* NamePlus2 = "PLUSII-USB, mPLUS2/PLUS2";
constexpr const char* NamePlus4 = "PLUS4";

constexpr unsigned long MaxBandRows = 248; // the most one GS * image may hold: 31 units of 8
constexpr unsigned long QrHeightStep = 8;
constexpr int BandPauseMsPerRow = 1; // the printer prints a band before it takes the next one

const SerialDriver::Line Mplus2Line{"[Custom::mPlus2::Driver] ",
                                    115200,
                                    StatusRequest,
                                    1,
                                    std::nullopt,
                                    501,
                                    {0x1C, 0x25} /* FS % n */};

// The size checks every band passes, in their order.
void checkBand(unsigned long width, unsigned long height, unsigned long maxDots) {
    if (width % 8 != 0 || height % 8 != 0)
        throw std::out_of_range("Image width and height must be multiple of 8");
    if (width > maxDots)
        throw std::out_of_range("Width must be smaller than " + std::to_string(maxDots));
}

} // namespace

Driver::Driver(std::string path) : SerialDriver(Mplus2Line), mModelId(ModelPlus2) {
    openPort(path);
    readStaticInfo();
    Protocol::EscPos::Driver::setDefaults();
    Driver::setConfig(mConfig.toJson());
    Protocol::EscPos::Driver::setStyle(Types::Style(mStyle));
}

Driver::~Driver() = default;

// A printer that does not answer the model query (switched off, not connected to the adapter)
// is not asked for its firmware: the identification then costs one time-out, not two. It is
// taken for the PLUS2 this driver is named after; its first status request finds it silent and
// the manager drops the driver until the printer answers again.
void Driver::readStaticInfo() {
    const std::vector<unsigned char> model = query(ModelRequest, 1);
    if (model.empty()) {
        log(Log::Warning, "No model identification; assuming 0x%02X (%s)", ModelPlus2, NamePlus2);
        return;
    }
    mModelId = model[0];
    readFirmware();
}

void Driver::reset() {
    log(Log::Debug, "Resetting printer...");
    append(SoftReset);
    transmit();
    append(Initialise);
    transmit();
}

std::string Driver::getModel() const {
    if (mModelId == ModelPlus2)
        return NamePlus2;
    if (mModelId == ModelPlus4)
        return NamePlus4;
    throw std::runtime_error("Invalid model Id");
}

// The printer's command set is ESC/POS with Custom's additions; its cut is the standard GS V,
// which a unit without a cutter ignores.
void Driver::cut(bool full) {
    Protocol::EscPos::Driver::cut(full);
}

CodeTableConfig& Driver::config() {
    return mConfig;
}

// The bits 03 carry nothing the status record knows.
void Driver::decodeStatus(const std::vector<unsigned char>& answer) {
    if (answer.empty()) {
        log(Log::Warning, "status: no status byte. Ignoring status");
        mStatus.setActive(false);
        return;
    }
    std::bitset<32> bits;
    bits.set(Types::Status::BitActive);
    if ((answer.front() & StatusOutOfPaper) != 0)
        bits.set(Types::Status::BitOutOfPaper);
    mStatus.fromBitset(bits);
}

void Driver::printQR(const Types::QrCode& qr) {
    unsigned long width = 0;
    unsigned long height = 0;
    const std::vector<unsigned char> image = renderQR(qr, QrHeightStep, width, height);
    printImgBuffer(image, width, height);
}

// Every band is checked before the first is sent: an image that cannot print whole does not
// print half. Upside down, the printer turns each band on its own, so the bands go out bottom
// band first while the rows inside a band keep their order.
//
// A band prints when its GS / 0 arrives, at a row a millisecond. The line has no flow control,
// so nothing more is sent while it prints: transmit() returns once the band has crossed the
// line, and the band's print time is waited out before the next one goes.
void Driver::printImgBuffer(const std::vector<unsigned char>& bits, unsigned long width,
                            unsigned long height) {
    log(Log::Debug, "Printing: Image buffer (width: %lu, height: %lu, length: %zu)...", width,
        height, bits.size());
    if (height == 0)
        return;
    if (width == 0)
        throw std::out_of_range("Image size must not be zero");
    const unsigned long rowBytes = width / 8;
    if (rowBytes != 0 && height > bits.size() / rowBytes)
        throw std::out_of_range(String::format("Image buffer too short: %zu bytes for %lu x %lu",
                                               bits.size(), width, height));
    checkBand(width, height, mMaxDots); // every band height is a multiple of 8 when this one is

    unsigned long done = 0;
    for (unsigned long band = 0; done < height; ++band) {
        const unsigned long rows = std::min(height - done, MaxBandRows);
        const unsigned long first = mStyle.getReverse() ? height - done - rows : done;
        log(Log::Debug, "Printing: Image buffer (part[%lu], height: %lu)...", band, rows);
        printImgBufferPart(bits.data() + first * width / 8, width, rows);
        Thread::sleep(static_cast<int>(rows) * BandPauseMsPerRow);
        done += rows;
    }
}

// GS * takes the dots column by column, like ESC *.
void Driver::printImgBufferPart(const unsigned char* bits, unsigned long width,
                                unsigned long height) {
    log(Log::Debug, "Printing: Image buffer part (width: %lu, height: %lu)...", width, height);
    checkBand(width, height, mMaxDots);
    append(DefineRaster);
    write(static_cast<unsigned char>(width / 8));
    write(static_cast<unsigned char>(height / 8));
    writeColumns(bits, width, height);
    append(PrintRaster);
    transmit();
}

} // namespace zelvo::PrinterManager::Printers::Custom::mPlus2
