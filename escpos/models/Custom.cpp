// The serial Custom printers' own commands: GS * / GS / rasters, GS U, GS F6, GS F7, ESC v.
#include "escpos/models/Commands.h"

#include <memory>

namespace escpos::models {

namespace {

// Opening bytes of the commands this extension recognises, ESC (only for models built with escV)
// and GS; any other first byte returns 0.
constexpr unsigned char Esc = 0x1B;
constexpr unsigned char Gs = 0x1D;

// The raster GS * defined last, row-major like every Raster item; kept between the two
// commands on the printer thread.
struct DefinedRaster {
    // In dots, always a multiple of 8 (GS * gives it as a byte count); both stay 0 until the first
    // GS * arrives.
    unsigned long width = 0;
    unsigned long height = 0;
    Bytes bits;
};

// GS * sends the dots column by column, each column top dot first, eight dots a byte.
DefinedRaster defineRaster(const unsigned char* p) {
    DefinedRaster raster;
    // GS * carries columns in p[2] and bytes per column in p[3]. For example, p[2]=2 and p[3]=3
    // give 16 columns of 24 dots, 48 data bytes, and 52 bytes in all, which matches the length
    // checked in the extension.
    const unsigned long columnBytes = p[3];
    raster.width = static_cast<unsigned long>(p[2]) * 8;
    raster.height = columnBytes * 8;
    const unsigned long rowBytes = raster.width / 8;
    raster.bits.assign(rowBytes * raster.height, 0);
    const unsigned char* data = p + 4;
    // This transposes the data. Column x starts at data[x * columnBytes], with bit y in byte y/8,
    // MSB first. Each set dot lands in row y, byte x/8, bit (x % 8) from the MSB, so the leftmost
    // dot of each byte is 0x80.
    for (unsigned long x = 0; x < raster.width; ++x)
        for (unsigned long y = 0; y < raster.height; ++y)
            if (data[x * columnBytes + y / 8] & (0x80 >> (y % 8)))
                raster.bits[y * rowBytes + x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
    return raster;
}

Decoder::Extension customCommands(bool escV) {
    // Held by shared_ptr so every copy of the returned extension shares one defined raster. A GS /
    // prints whatever GS * stored last, or an empty 0×0 raster if none came yet.
    auto defined = std::make_shared<DefinedRaster>();
    return [defined, escV](const unsigned char* p, std::size_t size,
                           std::vector<Printed>& out) -> std::size_t {
        // With one byte only, a GS (or ESC when escV) may still start one of these commands, so
        // more input is asked for; any other lone byte is not this model's.
        if (size < 2)
            return (p[0] == Gs || (escV && p[0] == Esc)) ? Decoder::NeedMore : 0;
        auto need = [&](std::size_t len) { return size < len; };
        // Only the extension made with escV (mplus2) knows ESC v; for kpm54 an ESC falls through
        // to the GS test and returns 0.
        if (escV && p[0] == Esc && p[1] == 0x76) {
            out.push_back(Decoder::commandItem("ESC v", p, 2));
            return 2;
        }
        if (p[0] != Gs)
            return 0;
        switch (p[1]) {
        case 0x55:
            out.push_back(Decoder::commandItem("GS U", p, 2));
            return 2;
        case 0xF6:
            out.push_back(Decoder::commandItem("GS F6", p, 2));
            return 2;
        case 0xF7:
            if (need(4))
                return Decoder::NeedMore;
            // The value is big-endian: p[2]=0x01, p[3]=0x2C gives 300.
            out.push_back(Decoder::commandItem("GS F7", p, 4, p[2] << 8 | p[3]));
            return 4;
        case 0x2A: {
            if (need(4))
                return Decoder::NeedMore;
            // This is computed in size_t so the product cannot overflow before the comparison; the
            // largest form is 4 + 255 * 255 * 8.
            const std::size_t len = 4 + std::size_t(p[2]) * p[3] * 8;
            if (need(len))
                return Decoder::NeedMore;
            *defined = defineRaster(p);
            out.push_back(Decoder::commandItem("GS *", p, len));
            return len;
        }
        case 0x2F: {
            if (need(3))
                return Decoder::NeedMore;
            // p[2] is both the item's value and its raster mode. The bits are copied, so a later
            // GS * does not alter an item already reported.
            Printed item = Decoder::commandItem("GS /", p, 3, p[2]);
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

} // namespace

// The same decoder with ESC v enabled.
Decoder::Extension mplus2() {
    return customCommands(true);
}

// The same decoder without ESC v.
Decoder::Extension kpm54() {
    return customCommands(false);
}

} // namespace escpos::models
