// The Hengstler XPM80's own commands: GS a, GS M, ESC V, ESC A, ESC % (its code table) and the
// F0 family.
#include "escpos/models/Commands.h"

namespace escpos::models {

namespace {

constexpr unsigned char Esc = 0x1b, Gs = 0x1d, Xpm = 0xf0;

// The XPM80's own commands; 0 for anything else (plain ESC/POS).
std::size_t decodeXpm80(const unsigned char* p, std::size_t n, std::vector<Printed>& out) {
    auto need = [n](std::size_t len) { return n >= len; };
    auto command = [&](const char* name, std::size_t len, long value) {
        out.push_back(Decoder::commandItem(name, p, len, value));
        return len;
    };
    if (p[0] == Gs) {
        if (!need(2))
            return Decoder::NeedMore;
        if (p[1] == 'a') {
            if (!need(4))
                return Decoder::NeedMore;
            return command("GS a", 4, p[2] * 256 + p[3]);
        }
        if (p[1] == 'M') {
            if (!need(3))
                return Decoder::NeedMore;
            return command("GS M", 3, p[2]);
        }
        return 0;
    }
    if (p[0] != Esc)
        return 0;
    if (!need(2))
        return Decoder::NeedMore;
    switch (p[1]) {
    case 'V':
        if (!need(4))
            return Decoder::NeedMore;
        return command("ESC V", 4, p[2] * 256 + p[3]);
    case 'A':
        if (!need(3))
            return Decoder::NeedMore;
        return command("ESC A", 3, p[2]);
    case '%': { // the code table: reported as the decoder's code table style
        if (!need(3))
            return Decoder::NeedMore;
        Printed item = Decoder::commandItem("ESC t", p, 3, p[2]);
        item.kind = Printed::Kind::Style;
        out.push_back(std::move(item));
        return 3;
    }
    case Xpm:
        break;
    default:
        return 0;
    }
    if (!need(3))
        return Decoder::NeedMore;
    switch (p[2]) {
    case 0x02: { // raster line
        if (!need(4) || !need(4 + std::size_t{p[3]}))
            return Decoder::NeedMore;
        const std::size_t len = 4 + p[3];
        Printed item = Decoder::commandItem("XPM RASTER", p, len);
        item.kind = Printed::Kind::Raster;
        item.width = p[3] * 8ul;
        item.height = 1;
        item.bits.assign(p + 4, p + len);
        out.push_back(std::move(item));
        return len;
    }
    case 0x06: { // end of print: mode, index
        if (!need(6))
            return Decoder::NeedMore;
        Printed item = Decoder::commandItem("XPM END OF PRINT", p, 6, p[5]);
        item.kind = Printed::Kind::Cut;
        item.full = p[4] == 2;
        out.push_back(std::move(item));
        return 6;
    }
    case 0x0d: // path control: action, path
        if (!need(6))
            return Decoder::NeedMore;
        return command("XPM PATH CONTROL", 6, p[4] * 256 + p[5]);
    case 0x08: // barcode text position
        if (!need(5))
            return Decoder::NeedMore;
        return command("XPM BARCODE TEXT", 5, p[4]);
    default:
        return 0;
    }
}

} // namespace

Decoder::Extension xpm80() {
    return decodeXpm80;
}

} // namespace escpos::models
