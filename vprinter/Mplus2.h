// vprinter::Mplus2: the virtual Custom mPlus2 (PLUSII, mPLUS2/PLUS2, PLUS4), the serial Custom
// printer of the row Mplus2Row (see vprinter/CustomSerial.h for its wire behaviour).
#pragma once

#include "vprinter/CustomSerial.h"

namespace vprinter {

using Mplus2 = CustomSerialModel<Mplus2Row>;
using Mplus2Options = Mplus2::Options;

} // namespace vprinter
