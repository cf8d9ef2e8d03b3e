// escpos::Dialect: one row per ESC/POS dialect the decoder reads, plain ESC/POS first.
//
// Every model speaks the common command set; a dialect adds the model's own commands, decoded
// by an extension tried before the common table (see Decoder::Extension). The virtual printers
// pick their model's row; the raw printing interface reads what clients send with the plain row.
#pragma once

#include <span>
#include <string_view>

#include "escpos/Decoder.h"

namespace escpos {

struct Dialect {
    std::string_view name; // "escpos", "tl60", "mplus2", "kpm54", "sanei", "xpm80", "capd247"
    // Makes a fresh extension for one decoder (it may keep state between commands); null for a
    // dialect without commands of its own.
    Decoder::Extension (*extension)();

    // A decoder for this dialect, in its power-on state.
    Decoder decoder() const;
};

// The table.
std::span<const Dialect> dialects();
// The row named `name`; std::out_of_range when there is none.
const Dialect& dialect(std::string_view name);

} // namespace escpos
