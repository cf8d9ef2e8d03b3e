// API::Raw::ClientText: text a client wrote in an ESC/POS code table, as UTF-8.
//
// Clients select tables by the common ESC t numbering (0 = PC437, 2 = PC850, 16 = WPC1252, 19 =
// PC858, ...); the model's driver then converts the UTF-8 text to its own table. One owner
// (a connection's thread): the converters are opened once and kept.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct UConverter;

namespace zelvo::PrinterManager::API::Raw {

class ClientText {
public:
    ClientText() = default;
    ~ClientText();
    ClientText(const ClientText&) = delete;
    ClientText& operator=(const ClientText&) = delete;

    // `bytes` read in table `table` (PC437 for a table without a known code page). Control
    // bytes become spaces; bytes the page does not map become "?".
    std::string toUtf8(const std::vector<unsigned char>& bytes, int table);

private:
    UConverter* converter(unsigned long ccsid);

    std::map<unsigned long, UConverter*> mConverters; // CCSID -> converter (owned; null: none)
};

} // namespace zelvo::PrinterManager::API::Raw
