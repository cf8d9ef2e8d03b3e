// Sanei::Config: the "printer" settings both Sanei models share (code table, code page, font,
// upside-down), with the model's code table map.
#pragma once

#include "printers/CodeTableConfig.h"

namespace zelvo::PrinterManager::Printers::Sanei {

// charCodeTableNumber 36 (code page 1253), charCodePageCcsid 0, fontType 0, reverse true.
class Config : public CodeTableConfig {
public:
    // `tables` (static data) maps code table numbers to CCSIDs; `tag` (static text) prefixes
    // the messages.
    Config(const CodeTableMap& tables, const char* tag);
};

} // namespace zelvo::PrinterManager::Printers::Sanei
