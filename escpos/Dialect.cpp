// escpos::Dialect: the table of dialects.
#include "escpos/Dialect.h"

#include <array>
#include <stdexcept>
#include <string>

#include "escpos/models/Commands.h"

namespace escpos {

namespace {

// The row order is the order dialects() hands out, plain "escpos" first; rows with a null
// extension, "tl60" among them, yield a decoder that uses only the common command table.
constexpr std::array Table{
    Dialect{"escpos", nullptr},           Dialect{"tl60", nullptr},
    Dialect{"mplus2", &models::mplus2},   Dialect{"kpm54", &models::kpm54},
    Dialect{"sanei", &models::sanei},     Dialect{"xpm80", &models::xpm80},
    Dialect{"capd247", &models::capd247},
};

} // namespace

Decoder Dialect::decoder() const {
    // The factory runs on every call, so each decoder gets a fresh extension and no extension
    // state is shared between decoders.
    return extension ? Decoder(extension()) : Decoder();
}

std::span<const Dialect> dialects() {
    return Table;
}

// A linear scan returning the first row whose name matches exactly; a name not in the table throws
// and never falls back to plain ESC/POS.
const Dialect& dialect(std::string_view name) {
    for (const Dialect& row : Table)
        if (row.name == name)
            return row;
    throw std::out_of_range("no ESC/POS dialect named " + std::string(name));
}

} // namespace escpos
