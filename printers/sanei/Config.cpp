// Sanei::Config: the Sanei models' default code table.
#include "printers/sanei/Config.h"

namespace zelvo::PrinterManager::Printers::Sanei {

// Table 36 is code page 1253 (Greek).
Config::Config(const CodeTableMap& tables, const char* tag) : CodeTableConfig({36, tables, tag}) {}

} // namespace zelvo::PrinterManager::Printers::Sanei
