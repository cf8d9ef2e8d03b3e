// Writing a driver's whole transmit buffer through the SII device layer.
#pragma once

#include <vector>

#include "printers/sii/SiiApi.h"

namespace zelvo::PrinterManager::Printers::SII {

// Writes every byte of `buffer` with as many sii_api_write_device calls as it takes (one call
// carries at most 1024 bytes, a busy line may take fewer) and removes what was written. On a
// failure only the bytes not written stay in `buffer`, so the next try sends nothing twice:
// throws std::runtime_error with attempt()'s text when a call fails, "Incomplete write (<sent>
// of <size>)" when the device takes nothing.
void writeAll(sii_handle* device, std::vector<unsigned char>& buffer);

} // namespace zelvo::PrinterManager::Printers::SII
