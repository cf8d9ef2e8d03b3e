// EscPos symbologies: the GS k m byte of each barcode type, and the types a model's printer
// lacks.
#pragma once

#include <span>

#include "types/Barcode.h"

namespace zelvo::PrinterManager::Printers::Protocol::EscPos {

// What a printer's GS k knows: the types it lacks, and the byte it sends for them and for a
// type outside the enumeration.
struct Symbologies {
    std::span<const Types::Barcode::Type> missing;
    unsigned char fallback;
};

// Every type of the command; any other sends 0.
inline constexpr Symbologies AllSymbologies{{}, 0};

// The GS k m byte of `type` on a printer with `symbologies`.
unsigned char symbology(Types::Barcode::Type type, const Symbologies& symbologies = AllSymbologies);

} // namespace zelvo::PrinterManager::Printers::Protocol::EscPos
