// Fuzz target: the status frames a Custom KPM54 sends to its driver on the serial line.
#include "SerialStatus.h"

#include "printers/custom/kpm54/Driver.h"
#include "vprinter/Kpm54.h"

namespace {

using Target = fuzz::SerialStatusTarget<zelvo::PrinterManager::Printers::Custom::KPM54::Driver,
                                        vprinter::Kpm54>;

} // namespace

VOLTRIN_FUZZ_TARGET(Target)
