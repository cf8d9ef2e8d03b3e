// Custom::KPM54::Config: the KPM54's default code table and code table map.
#include "printers/custom/kpm54/Config.h"

#include "printers/CodeTables.h"

namespace zelvo::PrinterManager::Printers::Custom::KPM54 {

// Table 0 is code page 437.
Config::Config() : CodeTableConfig({0, CodeTables::KPM54, "[Custom::KPM54::Config] "}) {}

} // namespace zelvo::PrinterManager::Printers::Custom::KPM54
