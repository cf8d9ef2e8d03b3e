// The Sanei SK1311 and SK1211's own commands: ESC s, GS I, GS a, GS /, the DC2 K code table.
#include "escpos/models/Commands.h"

#include <algorithm>

namespace escpos::models {

namespace {

constexpr unsigned char Esc = 0x1B;
constexpr unsigned char Gs = 0x1D;
constexpr unsigned char Dc2 = 0x12;
// The code table command: 12 4B 00 00 n B8 07 00 00.
constexpr std::size_t CodeTableLength = 9;
// Compared with bytes 5 to 8 of DC2 K; bytes 2 and 3 are not checked.
constexpr unsigned char CodeTableTail[] = {0xB8, 0x07, 0x00, 0x00};

std::size_t decodeSanei(const unsigned char* p, std::size_t size, std::vector<Printed>& out) {
    // A lone ESC, GS or DC2 may still begin a Sanei command, so more bytes are asked for.
    if (size < 2)
        return (p[0] == Esc || p[0] == Gs || p[0] == Dc2) ? Decoder::NeedMore : 0;
    // Each of the four commands is three bytes long, with its parameter in p[2] as the item's
    // value.
    const auto threeBytes = [&](const char* name) -> std::size_t {
        if (size < 3)
            return Decoder::NeedMore;
        out.push_back(Decoder::commandItem(name, p, 3, p[2]));
        return 3;
    };
    if (p[0] == Esc && p[1] == 's')
        return threeBytes("ESC s");
    if (p[0] == Gs && p[1] == 'I')
        return threeBytes("GS I");
    if (p[0] == Gs && p[1] == 'a')
        return threeBytes("GS a");
    if (p[0] == Gs && p[1] == '/')
        return threeBytes("GS /");
    if (p[0] == Dc2 && p[1] == 'K') {
        if (size < CodeTableLength)
            return Decoder::NeedMore;
        // The value is n (p[4]). With the expected tail the command is reported as a Style item
        // named ESC t, the code table selection. With any other tail it stays a plain DC2 K
        // command of the same nine bytes.
        Printed item = Decoder::commandItem("DC2 K", p, CodeTableLength, p[4]);
        if (std::equal(std::begin(CodeTableTail), std::end(CodeTableTail), p + 5)) {
            item.kind = Printed::Kind::Style;
            item.name = "ESC t";
        }
        out.push_back(std::move(item));
        return CodeTableLength;
    }
    // 0 leaves the bytes to plain ESC/POS decoding.
    return 0;
}

} // namespace

Decoder::Extension sanei() {
    return decodeSanei;
}

} // namespace escpos::models
