// Custom::TL60::IOError: a failed or incomplete write to the TL60's device node, the TL60's
// name for the device failure every driver reports.
#pragma once

#include "printers/DeviceError.h"

namespace zelvo::PrinterManager::Printers::Custom::TL60 {

using IOError = DeviceError;

} // namespace zelvo::PrinterManager::Printers::Custom::TL60
