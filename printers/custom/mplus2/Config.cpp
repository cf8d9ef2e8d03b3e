// Custom::mPlus2::Config: the mPlus2's default code table and code table map.
#include "printers/custom/mplus2/Config.h"

#include "printers/CodeTables.h"

namespace zelvo::PrinterManager::Printers::Custom::mPlus2 {

// Table 47 is code page 1253 (Greek).
Config::Config() : CodeTableConfig({47, CodeTables::mPlus2, "[Custom::mPlus2::Config] "}) {}

} // namespace zelvo::PrinterManager::Printers::Custom::mPlus2
