// Custom::mPlus2::Config: the mPlus2's "printer" settings (code table, code page, font,
// upside-down).
#pragma once

#include "printers/CodeTableConfig.h"

namespace zelvo::PrinterManager::Printers::Custom::mPlus2 {

// charCodeTableNumber 47, charCodePageCcsid 0, fontType 0, reverse true.
class Config : public CodeTableConfig {
public:
    Config();
};

} // namespace zelvo::PrinterManager::Printers::Custom::mPlus2
