// EscPos symbologies: the table of GS k m bytes.
#include "printers/escpos/Symbology.h"

#include <algorithm>

namespace zelvo::PrinterManager::Printers::Protocol::EscPos {

namespace {

struct Entry {
    Types::Barcode::Type type;
    unsigned char m;
};

// Each type's m byte for the GS k form that takes a length byte. The search is linear, so the
// first entry for a type wins.
constexpr Entry Table[] = {
    {Types::Barcode::UPCA, 65},    {Types::Barcode::UPCE, 66},   {Types::Barcode::JAN13, 67},
    {Types::Barcode::JAN8, 68},    {Types::Barcode::CODE39, 69}, {Types::Barcode::ITF, 70},
    {Types::Barcode::CODABAR, 71}, {Types::Barcode::CODE93, 72}, {Types::Barcode::CODE128, 73},
    {Types::Barcode::CODE32, 90},
};

} // namespace

unsigned char symbology(Types::Barcode::Type type, const Symbologies& symbologies) {
    // The missing list is checked before the table, so a type the model lacks gets the fallback
    // even though the table has its byte.
    if (std::find(symbologies.missing.begin(), symbologies.missing.end(), type) !=
        symbologies.missing.end())
        return symbologies.fallback;
    for (const Entry& entry : Table)
        if (entry.type == type)
            return entry.m;
    // This is reached only for a type absent from the table. With AllSymbologies it yields 0.
    return symbologies.fallback;
}

} // namespace zelvo::PrinterManager::Printers::Protocol::EscPos
