// The texts of the SII device layer's result codes, and the conversion of a failed result into
// the exception the drivers built on the layer throw.
#pragma once

#include <cstdint>

namespace zelvo::PrinterManager::Printers::SII {

// "Function succeeded", "Null argument", ... ; "Undefined error" for a code the layer never
// returns.
const char* errorToString(int code);

// Nothing for a code of 0 or more. For a negative code throws std::runtime_error
// "<errno text>: '<code text>' | '<errno text>' (ec=<code>, errno=<errno>)", errno being the
// value it has on entry.
void attempt(int code);

} // namespace zelvo::PrinterManager::Printers::SII
