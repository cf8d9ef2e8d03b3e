// Sanei::Driver: construction, configuration, status blocks, cut with retry, raster band
// endings and transmission of the Sanei SK printers.
#include "printers/sanei/Driver.h"

#include "Helpers.h"
#include "printers/sanei/BlockFramer.h"
#include "printers/sii/ErrorText.h"
#include "printers/sii/WriteAll.h"

#include <atomic>
#include <bitset>
#include <cstring>
#include <stdexcept>

namespace zelvo::PrinterManager::Printers::Sanei {

namespace {

using namespace std::chrono_literals;
using Bytes = AutoStatus::Bytes;
using Status = Types::Status;

constexpr unsigned long BufferSize = 1024;
constexpr unsigned long FontADots = 12;
constexpr unsigned long FontBDots = 8;

const Bytes ModelRequest{0x1B, 0x73, 0x02};
const Bytes FirmwareRequest{0x1B, 0x73, 0x03};
const Bytes ManufacturerRequest{0x1D, 0x49, 0x42};
constexpr size_t ModelLeading = 2;
constexpr size_t FirmwareLeading = 2;
constexpr size_t ManufacturerLeading = 1;
const Bytes AutoStatusOn{0x1D, 0x61, 0x0F};
const Bytes UpsideDown{0x1B, 0x7B};
const Bytes CodeTableStart{0x12, 0x4B, 0x00, 0x00};
const Bytes CodeTableEnd{0xB8, 0x07, 0x00, 0x00};
const Bytes FontSelect{0x1B, 0x4D};
const Bytes FullCut{0x1B, 0x69};
const Bytes PartialCut{0x1B, 0x6D};
const Bytes BandEnd{0x1D, 0x2F, 0x01};

std::atomic<long> identificationTimeoutMs{50000};

// The status block's bits: byte, mask and the Types::Status bit they set.
struct StatusBit {
    size_t byte;
    unsigned char mask;
    unsigned char bit;
};
constexpr StatusBit StatusBits[] = {
    {0, 0x20, Status::BitPlatenOpen},
    {1, 0x08, Status::BitAutocutter},
    {2, 0x02, Status::BitOutOfPaper},
    {2, 0x08, Status::BitPaperNearEnd},
    {3, 0x04, Status::BitMarkDetectionPaperJam},
};

Status decode(const Bytes& block) {
    std::bitset<32> bits;
    bits.set(Status::BitActive);
    for (const StatusBit& entry : StatusBits)
        if (block[entry.byte] & entry.mask)
            bits.set(entry.bit);
    return Status(bits);
}

} // namespace

void Driver::setIdentificationTimeout(std::chrono::milliseconds timeout) {
    identificationTimeoutMs = static_cast<long>(timeout.count());
}

Driver::Driver(std::string path, const Model& model)
    : SII::LinkedDriver(BufferSize, FontADots, FontBDots, model.width, model.tag), mModel(model),
      mConfig(*model.codeTables, model.configTag) {
    sii_set_debug_enalbe(1);
    AutoStatus::LinkModel link;
    link.framer = std::make_unique<BlockFramer>();
    link.decode = decode;
    link.statusRequest = AutoStatusOn;
    link.slowPrintRunLevel = Log::Debug;
    // From here on a failure closes the device again (with the half-built driver).
    openDevice(path, std::move(link));
    startLink(path);

    log(Log::Debug, "Requesting printer model");
    mModelName = identify(ModelRequest, ModelLeading, "Could not get model of printer");
    log(Log::Debug, "Requesting printer firmware version");
    mFirmwareVersion =
        identify(FirmwareRequest, FirmwareLeading, "Could not get firmware version of printer");
    log(Log::Debug, "Requesting printer manufacturer");
    mManufacturer = identify(ManufacturerRequest, ManufacturerLeading,
                             "Could not get firmware version of printer");
    Driver::reset();
}

// A lost printer ends the wait at once (the link stops waiting when its reads fail), so an
// unplugged printer does not hold construction for the whole time-out.
std::string Driver::identify(const Bytes& request, size_t leading, const char* failure) {
    Bytes answer;
    if (mDevice->link().rpc(request, answer,
                            std::chrono::milliseconds(identificationTimeoutMs.load())) == 0)
        throw std::runtime_error(failure);
    if (answer.size() < leading + 1)
        return "";
    return std::string(answer.begin() + static_cast<std::ptrdiff_t>(leading), answer.end() - 1);
}

void Driver::reset() {
    log(Log::Debug, "Resetting device...");
    mBuffer.clear();
    mStyle = Types::Style();
    mStyle.setReverse(mConfig.reverse());
    setDefaults();
    Driver::setConfig(mConfig.toJson());
    Driver::setStyle(Types::Style(mStyle));
    append(AutoStatusOn);
    transmit();
    log(Log::Debug, "Reset done");
}

nlohmann::json Driver::getConfig() {
    return mConfig.toJson();
}

void Driver::setConfig(nlohmann::json config) {
    log(Log::Debug, "Setting config...");
    mConfig.updateFromJson(config);
    const bool reverse = mConfig.reverse();
    append(UpsideDown);
    write(reverse ? 1 : 0);
    // The printer now prints in this orientation, so the base must order lines to match.
    mStyle.setReverse(reverse);
    append(CodeTableStart);
    write(static_cast<unsigned char>(mConfig.charCodeTableNumber() % 256));
    append(CodeTableEnd);
    transmit();
    append(FontSelect);
    write(static_cast<unsigned char>(mConfig.fontType() % 256));
    transmit();
    log(Log::Debug, "Config Set...");
}

// Bold widens every character, so fewer fit on a line; the printer narrows the line itself.
void Driver::setStyle(const Types::Style& style) {
    log(Log::Debug, "Setting style...");
    Protocol::EscPos::Driver::setStyle(style);
    if (!mStyle.getBold())
        mMaxDots = mModel.width;
    else if (mStyle.getType() == Types::Style::FontA)
        mMaxDots = mModel.boldWidthFontA;
    else
        mMaxDots = mModel.boldWidthOther;
    log(Log::Debug, "Set style.");
}

// The retry after an autocutter error cuts with GS V (see awaitCut).
void Driver::cut(bool full) {
    log(Log::Debug, "Cutting paper...");
    append(full ? FullCut : PartialCut);
    transmit();
    log(Log::Debug, "Cut paper.");
    awaitCut(full);
}

void Driver::printUtf8Line(const std::string& text) {
    const std::optional<std::string> encoded = plainBytes(text, mConfig.textSettings());
    if (!encoded)
        return;
    const std::string& bytes = *encoded;
    log(Log::Debug, "UTF8 conversion (%s -> %s)", text.c_str(),
        Helpers::bytesToHex(Bytes(bytes.begin(), bytes.end())).c_str());
    printString(bytes);
}

void Driver::printImgBuffer(const std::vector<unsigned char>& bits, unsigned long width,
                            unsigned long height) {
    Protocol::EscPos::Driver::printImgBuffer(bits, width, height);
    printUtf8Line("");
}

void Driver::transmit() {
    if (mBuffer.empty())
        return;
    log(Log::Debug, "Transmitting %zu bytes...", mBuffer.size());
    SII::writeAll(mDevice->handle(), mBuffer);
    mBuffer.reserve(BufferSize);
}

void Driver::selectCodeTable(unsigned char table) {
    append(CodeTableStart);
    write(table);
    append(CodeTableEnd);
}

void Driver::endImageBand() {
    append(BandEnd);
}

// Image bands keep the full width whatever the text style.
unsigned long Driver::imageBandLimit() const {
    return mModel.width;
}

} // namespace zelvo::PrinterManager::Printers::Sanei
