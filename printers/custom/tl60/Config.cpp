// Custom::TL60::Config: the TL60's default code table and code table map.
#include "printers/custom/tl60/Config.h"

#include "printers/CodeTables.h"

namespace zelvo::PrinterManager::Printers::Custom::TL60 {

// Bound to constant data, so it is usable during static initialisation of other units too.
const CodeTableMap& Config::mCharCodetableToIbmCcsid = CodeTables::TL60;

// Table 19 is code page 858 (Latin-1 with the euro sign).
Config::Config() : CodeTableConfig({19, CodeTables::TL60, "[Custom::TL60::Config] "}) {}

} // namespace zelvo::PrinterManager::Printers::Custom::TL60
