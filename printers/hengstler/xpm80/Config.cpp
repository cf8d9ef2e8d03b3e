// Hengstler::XPM80::Config: the XPM80's default code table and code table map.
#include "printers/hengstler/xpm80/Config.h"

#include "printers/CodeTables.h"

namespace zelvo::PrinterManager::Printers::Hengstler::XPM80 {

// Bound to constant data, so it is usable during static initialisation of other units too.
const CodeTableMap& Config::mCharCodetableToIbmCcsid = CodeTables::XPM80;

// Table 1 is code page 1253 (Greek); tickets print the right way up.
Config::Config() : CodeTableConfig({1, CodeTables::XPM80, "[Hengstler::XPM80::Config] ", false}) {}

} // namespace zelvo::PrinterManager::Printers::Hengstler::XPM80
