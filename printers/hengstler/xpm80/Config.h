// Hengstler::XPM80::Config: the XPM80's "printer" settings (code table, code page, font, reverse).
#pragma once

#include "printers/CodeTableConfig.h"

namespace zelvo::PrinterManager::Printers::Hengstler::XPM80 {

// charCodeTableNumber 1 (code page 1253), charCodePageCcsid 0, fontType 0, reverse false. The
// font type and reverse are kept and reported only: the driver sends neither.
class Config : public CodeTableConfig {
public:
    Config();

    // Code table number to CCSID of the XPM80 (1 1253, 9 437, 18 737, fallback 437).
    static const CodeTableMap& mCharCodetableToIbmCcsid;
};

} // namespace zelvo::PrinterManager::Printers::Hengstler::XPM80
