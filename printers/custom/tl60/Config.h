// Custom::TL60::Config: the TL60's "printer" settings (code table, code page, font, upside-down).
#pragma once

#include "printers/CodeTableConfig.h"

namespace zelvo::PrinterManager::Printers::Custom::TL60 {

// charCodeTableNumber 19 (code page 858), charCodePageCcsid 0, fontType 0, reverse true.
class Config : public CodeTableConfig {
public:
    Config();

    // Code table number to CCSID of the TL60 (fallback 437).
    static const CodeTableMap& mCharCodetableToIbmCcsid;
};

} // namespace zelvo::PrinterManager::Printers::Custom::TL60
