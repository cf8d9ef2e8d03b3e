// vprinter::CustomSerial: the serial Custom printers' rows, identification answers, replaceable
// status answers and the Custom commands (GS * / GS / rasters, GS U, GS F6, GS F7, ESC v).
#include "vprinter/CustomSerial.h"

#include <memory>

namespace vprinter {

namespace {

constexpr unsigned char Esc = 0x1B;
constexpr unsigned char Gs = 0x1D;

// The raster GS * defined last, row-major like every Raster item; kept between the two
// commands on the printer thread.
struct DefinedRaster {
    unsigned long width = 0;
    unsigned long height = 0;
    Bytes bits;
};

// GS * sends the dots column by column, each column top dot first, eight dots a byte.
DefinedRaster defineRaster(const unsigned char* p) {
    DefinedRaster raster;
    const unsigned long columnBytes = p[3];
    raster.width = static_cast<unsigned long>(p[2]) * 8;
    raster.height = columnBytes * 8;
    const unsigned long rowBytes = raster.width / 8;
    raster.bits.assign(rowBytes * raster.height, 0);
    const unsigned char* data = p + 4;
    for (unsigned long x = 0; x < raster.width; ++x)
        for (unsigned long y = 0; y < raster.height; ++y)
            if (data[x * columnBytes + y / 8] & (0x80 >> (y % 8)))
                raster.bits[y * rowBytes + x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
    return raster;
}

EscPosDecoder::Extension customCommands(bool escV) {
    auto defined = std::make_shared<DefinedRaster>();
    return [defined, escV](const unsigned char* p, std::size_t size,
                           std::vector<Printed>& out) -> std::size_t {
        if (size < 2)
            return (p[0] == Gs || (escV && p[0] == Esc)) ? EscPosDecoder::NeedMore : 0;
        auto need = [&](std::size_t len) { return size < len; };
        if (escV && p[0] == Esc && p[1] == 0x76) {
            out.push_back(EscPosDecoder::commandItem("ESC v", p, 2));
            return 2;
        }
        if (p[0] != Gs)
            return 0;
        switch (p[1]) {
        case 0x55:
            out.push_back(EscPosDecoder::commandItem("GS U", p, 2));
            return 2;
        case 0xF6:
            out.push_back(EscPosDecoder::commandItem("GS F6", p, 2));
            return 2;
        case 0xF7:
            if (need(4))
                return EscPosDecoder::NeedMore;
            out.push_back(EscPosDecoder::commandItem("GS F7", p, 4, p[2] << 8 | p[3]));
            return 4;
        case 0x2A: {
            if (need(4))
                return EscPosDecoder::NeedMore;
            const std::size_t len = 4 + std::size_t(p[2]) * p[3] * 8;
            if (need(len))
                return EscPosDecoder::NeedMore;
            *defined = defineRaster(p);
            out.push_back(EscPosDecoder::commandItem("GS *", p, len));
            return len;
        }
        case 0x2F: {
            if (need(3))
                return EscPosDecoder::NeedMore;
            Printed item = EscPosDecoder::commandItem("GS /", p, 3, p[2]);
            item.kind = Printed::Kind::Raster;
            item.rasterMode = p[2];
            item.width = defined->width;
            item.height = defined->height;
            item.bits = defined->bits;
            out.push_back(std::move(item));
            return 3;
        }
        default:
            return 0;
        }
    };
}

Bytes mplus2Status(const VirtualPrinter::Knobs& knobs) {
    return Bytes{knobs.paperOut ? static_cast<unsigned char>(0x0C)
                                : static_cast<unsigned char>(0x00)};
}

Bytes kpm54Status(const VirtualPrinter::Knobs& knobs) {
    Bytes frame{0x10, 0x0F, 0x00, 0x00, 0x00, 0x00};
    if (knobs.paperOut)
        frame[2] |= 0x01;
    if (knobs.nearEnd)
        frame[2] |= 0x04;
    if (knobs.coverOpen)
        frame[4] |= 0x01;
    if (knobs.cutterError)
        frame[5] |= 0x01;
    return frame;
}

} // namespace

const CustomSerialRow Mplus2Row{0x9F, 115200, true, &mplus2Status};
const CustomSerialRow Kpm54Row{0x54, 38400, false, &kpm54Status};

CustomSerial::CustomSerial(PtyPair& pty, const CustomSerialOptions& options)
    : VirtualPrinter(pty, options), mRow(*options.row), mModelId(options.modelId),
      mFirmware(options.firmware) {
    setDecoderExtension(customCommands(mRow.escV));
}

CustomSerial::CustomSerial(int fd, Ownership ownership, const CustomSerialOptions& options)
    : VirtualPrinter(fd, ownership, options), mRow(*options.row), mModelId(options.modelId),
      mFirmware(options.firmware) {
    setDecoderExtension(customCommands(mRow.escV));
}

void CustomSerial::setModelId(unsigned char id) {
    std::lock_guard<std::mutex> lock(mutex());
    mModelId = id;
}

void CustomSerial::setFirmware(const Bytes& firmware) {
    std::lock_guard<std::mutex> lock(mutex());
    mFirmware = firmware;
}

void CustomSerial::setStatusAnswer(std::optional<Bytes> answer) {
    std::lock_guard<std::mutex> lock(mutex());
    mStatusAnswer = std::move(answer);
}

void CustomSerial::handleLocked(const Printed& item, Clock::time_point) {
    if (item.kind != Printed::Kind::Command)
        return;
    if (item.name == "GS I") {
        if (item.value == 1)
            sendLocked("model", Bytes{mModelId});
        else if (item.value == 3)
            sendLocked("firmware", mFirmware);
        return;
    }
    const bool statusRequest =
        mRow.escV ? item.name == "ESC v" : item.name == "DLE EOT" && item.value == 0x14;
    if (statusRequest)
        sendLocked("status", mStatusAnswer ? *mStatusAnswer : statusLocked());
}

Bytes CustomSerial::statusLocked() const {
    return mRow.status(knobsLocked());
}

} // namespace vprinter
