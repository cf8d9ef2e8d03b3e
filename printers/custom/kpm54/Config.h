// Custom::KPM54::Config: the KPM54's "printer" settings (code table, code page, font, upside-down).
#pragma once

#include "printers/CodeTableConfig.h"

namespace zelvo::PrinterManager::Printers::Custom::KPM54 {

// charCodeTableNumber 0, charCodePageCcsid 0, fontType 0, reverse true.
class Config : public CodeTableConfig {
public:
    Config();
};

} // namespace zelvo::PrinterManager::Printers::Custom::KPM54
