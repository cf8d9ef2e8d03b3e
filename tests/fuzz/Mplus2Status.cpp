// Fuzz target: the status answers a Custom mPlus2 sends to its driver on the serial line.
#include "SerialStatus.h"

#include "printers/custom/mplus2/Driver.h"
#include "vprinter/Mplus2.h"

namespace {

using Target = fuzz::SerialStatusTarget<zelvo::PrinterManager::Printers::Custom::mPlus2::Driver,
                                        vprinter::Mplus2>;

} // namespace

VOLTRIN_FUZZ_TARGET(Target)
