// Seiko::CAPD247::Driver: construction, automatic status, configuration block, cut, QR codes,
// screening and transmission.
#include "printers/seiko/capd247/Driver.h"

#include "printers/sii/WriteAll.h"

#include <algorithm>
#include <bitset>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <stdexcept>

#include <qrcodegen.hpp>

#include "Helpers.h"
#include "String.h"
#include "printers/autostatus/Framer.h"
#include "printers/sii/ErrorText.h"

namespace zelvo::PrinterManager::Printers::Seiko::CAPD247 {

namespace {

using namespace std::chrono_literals;
using Bytes = AutoStatus::Bytes;

constexpr unsigned long BufferSize = 1024;
constexpr unsigned long FontADots = 12;
constexpr unsigned long FontBDots = 8;
constexpr unsigned long MaxDots = 576;

const Bytes AutoStatusOn{0x1D, 0x61, 0x1F};
const Bytes AutoStatusAll{0x1D, 0x61, 0x7F};
const Bytes ModelIdRequest{0x1D, 0x49, 0x01};
const Bytes FirmwareIdRequest{0x1D, 0x49, 0x03};
const Bytes ConfigWriteStart{0x12, 0x77, 0x80};
const Bytes ConfigWriteEnd{0x28, 0x00};
const Bytes ConfigReadRequest{0x12, 0x6C, 0x00};
const Bytes UpsideDown{0x1B, 0x7B}; // ESC { n
const Bytes QrStart{0x1D, 0x70, 0x01, 0x02};
constexpr unsigned char QrLevels[] = {'L', 'M', 'Q', 'H'}; // by error correction 0 to 3
constexpr unsigned char QrModel = 0x42;

constexpr auto IdTimeout = 500ms;
constexpr auto ConfigReadTimeout = 50000ms;
constexpr size_t ConfigAnswerSize = 80; // each block byte as two bytes, low half first

constexpr const char* Model = "CAPD247/347";
constexpr const char* Manufacturer = "Seiko";
constexpr const char* Tag = "[Seiko::CAPD247::Driver] ";
constexpr unsigned long GreekCcsid = 1253;

// Automatic status frame: four bytes. The first has bit 4 set and bit 7 clear; in the three
// others both bits are always clear, which lets the reader resynchronise after a stray byte.
// The frame is the status word, little-endian, bit for bit.
const AutoStatus::FrameRule FrameRule{4, [](unsigned char b) { return (b & 0x90) == 0x10; },
                                      [](unsigned char b, size_t) { return (b & 0x90) == 0x00; }};

struct DangerousSequence {
    const char* name;
    Bytes bytes;
};
const DangerousSequence DangerousSequences[] = {
    {"Download Mode", {0x12, 0x12}},
    {"Extended Graphics", {0x1B, 0x74, 0x00}},
    {"Font Deletion", {0x12, 0x12, 0x53, 0x43}},
    {"Font International Character Registration", {0x12, 0x12, 0x53, 0x52}},
    {"Font Rewrite", {0x12, 0x12, 0x53, 0x57}},
};

std::mutex recordMutex; // guards recordPath
std::string recordPath = "/dev/shm/voltrin-dangerous-commands";

std::string hex(const Bytes& bytes) {
    return Helpers::bytesToHex(bytes);
}

Types::Status decode(const Bytes& frame) {
    const uint32_t word = frame[0] | frame[1] << 8 | frame[2] << 16 | uint32_t(frame[3]) << 24;
    Log::print(Log::Info, String::format("%sauto-status: [%#08x]", Tag, word));
    return Types::Status(std::bitset<32>(word));
}

} // namespace

void setDangerousCommandsRecord(const std::string& path) {
    std::lock_guard<std::mutex> lock(recordMutex);
    recordPath = path;
}

std::string dangerousCommandsRecord() {
    std::lock_guard<std::mutex> lock(recordMutex);
    return recordPath;
}

Driver::Driver(std::string path)
    : SII::LinkedDriver(BufferSize, FontADots, FontBDots, MaxDots, Tag) {
    mModelName = Model;
    mManufacturer = Manufacturer;
    mFirmwareVersion = "0";
    AutoStatus::LinkModel model;
    model.framer = std::make_unique<AutoStatus::RuleFramer>(FrameRule);
    model.decode = decode;
    model.statusRequest = AutoStatusAll;
    // From here on a failure closes the device again (with the half-built driver).
    openDevice(path, std::move(model));

    append(AutoStatusOn);
    transmit();

    startLink(path);

    Bytes answer;
    log(Log::Debug, "Requesting printer model");
    if (mDevice->link().rpc(ModelIdRequest, answer, IdTimeout, 1) == 0)
        Log::error("Could not get model of printer");
    log(Log::Debug, "Requesting printer firmware version");
    answer.clear();
    if (mDevice->link().rpc(FirmwareIdRequest, answer, IdTimeout, 1) == 0)
        Log::error("Could not get firmware version of printer");
    else
        mFirmwareVersion = std::to_string(answer.front());

    Protocol::EscPos::Driver::setDefaults();
    // The current style is applied to itself: nothing is sent.
    Driver::setStyle(Types::Style(mStyle));
}

void Driver::reset() {
    log(Log::Debug, "Resetting device...");
    mBuffer.clear();
    mStyle = Types::Style();
    mStyle.setReverse(mConfig.reverse());
    SII::attempt(sii_api_reset_device(mDevice->handle()));
    append(UpsideDown);
    write(mConfig.reverse() ? 1 : 0);
    transmit();
}

nlohmann::json Driver::getConfig() {
    return mConfig.toJson();
}

void Driver::setConfig(nlohmann::json config) {
    log(Log::Debug, "Setting config...");
    mConfig.updateFromJson(config);
    mConfig.forceAutoStatus(true);
    configWrite();
    configRead();
}

void Driver::configWrite() {
    log(Log::Info, "Writing config to printer...");
    append(ConfigWriteStart);
    const Config::Block block = mConfig.toBuffer();
    append(Bytes(block.begin(), block.end()));
    append(ConfigWriteEnd);
    transmit();
    mStyle.setReverse(mConfig.reverse());
    append(UpsideDown);
    write(mStyle.getReverse() ? 1 : 0);
    transmit();
}

void Driver::configRead() {
    log(Log::Info, "Reading config from printer...");
    Bytes answer;
    if (mDevice->link().rpc(ConfigReadRequest, answer, ConfigReadTimeout, ConfigAnswerSize) !=
        ConfigAnswerSize) {
        log(Log::Error, "Could not read printer's config!");
        return;
    }
    Config::Block block;
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = (answer[2 * i] & 0x0F) | (answer[2 * i + 1] & 0x0F) << 4;
    mConfig.fromBuffer(block);
}

// The printer has no font B glyphs for its Greek code page.
void Driver::setStyle(const Types::Style& style) {
    if (style.getType() != mStyle.getType() && style.getType() == Types::Style::FontB &&
        mConfig.ibmCcsid() == GreekCcsid) {
        log(Log::Warning, "FontType: 2 with CodePage: Greek, is not supported.");
        throw std::invalid_argument("Font type 1 is not supported with codepage 128");
    }
    Protocol::EscPos::Driver::setStyle(style);
}

void Driver::cut(bool full) {
    Protocol::EscPos::Driver::cut(full);
    awaitCut(full);
}

void Driver::printUtf8Line(const std::string& text) {
    const std::optional<std::string> encoded = plainBytes(text, mConfig.textSettings());
    if (!encoded)
        return;
    const std::string& bytes = *encoded;
    log(Log::Debug, "UTF8 conversion (%s -> %s)", text.c_str(),
        hex(Bytes(bytes.begin(), bytes.end())).c_str());
    printString(bytes);
}

// The length field holds up to 65535 bytes, more than any QR code: data that no version holds
// at the chosen level is refused here, before a byte is sent, rather than left to the printer.
// The check counts the bits of the data's segments at the largest version against that
// version's data capacity, as qrcodegen decides it, without building the symbol (which the
// printer draws itself).
void Driver::printQR(const Types::QrCode& qr) {
    const std::string& text = qr.code();
    const int level = qr.errorCorrection();
    const bool known = level >= 0 && level < 4;
    // Data codewords of a version 40 symbol, by error correction level L, M, Q, H.
    constexpr int Version40DataCodewords[] = {2956, 2334, 1666, 1276};
    const auto segments = text.find('\0') == std::string::npos
                              ? qrcodegen::QrSegment::makeSegments(text.c_str())
                              : std::vector<qrcodegen::QrSegment>{qrcodegen::QrSegment::makeBytes(
                                    Bytes(text.begin(), text.end()))};
    const int bits = qrcodegen::QrSegment::getTotalBits(segments, qrcodegen::QrCode::MAX_VERSION);
    if (bits < 0 || bits > Version40DataCodewords[known ? level : 0] * 8)
        throw std::invalid_argument("QR code data too long");

    log(Log::Debug, "Printing: QR (code: %s, length: %zu)...", text.c_str(), text.size());
    append(QrStart);
    write(known ? QrLevels[level] : 0x00);
    write(0x00);
    write(QrModel);
    write(static_cast<unsigned char>(text.size() & 0xFF));
    write(static_cast<unsigned char>(text.size() >> 8));
    for (char c : text)
        write(static_cast<unsigned char>(c));
    transmit();
    log(Log::Debug, "Printed: QR.");
}

// One write call carries at most 1024 bytes, and a busy line may take fewer: the rest goes in
// further calls. A failure keeps exactly the bytes not yet written, so nothing is printed twice.
void Driver::transmit() {
    log(Log::Debug, "Transmitting %zu bytes...", mBuffer.size());
    if (mBuffer.empty())
        return;
    checkBuffer(mBuffer);
    // A failed write is a device failure (Printers::DeviceError): the printer is opened again.
    SII::writeAll(mDevice->handle(), mBuffer);
    mBuffer.reserve(BufferSize);
}

void Driver::checkBuffer(const std::vector<unsigned char>& bytes) const {
    std::string report;
    for (const DangerousSequence& sequence : DangerousSequences) {
        const auto found =
            std::search(bytes.begin(), bytes.end(), sequence.bytes.begin(), sequence.bytes.end());
        if (found == bytes.end())
            continue;
        const std::string line =
            String::format("    - Command Detected: '%s' (index=%zu) [%s]", sequence.name,
                           static_cast<size_t>(found - bytes.begin()), hex(bytes).c_str());
        log(Log::Error, "%s", line.c_str());
        report += line;
    }
    if (report.empty())
        return;
    // The record is a diagnostic: a file that cannot be written never fails a print.
    FILE* file = std::fopen(dangerousCommandsRecord().c_str(), "a");
    if (file == nullptr)
        return;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "[%Y-%m-%d %H:%M:%S]", &local);
    std::fprintf(file, "%s : \n%s", stamp, report.c_str());
    std::fclose(file);
}

} // namespace zelvo::PrinterManager::Printers::Seiko::CAPD247
