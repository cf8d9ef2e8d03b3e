// vprinter::Kpm54: the virtual Custom KPM54, the serial Custom printer of the row Kpm54Row (see
// vprinter/CustomSerial.h for its wire behaviour).
#pragma once

#include "vprinter/CustomSerial.h"

namespace vprinter {

using Kpm54 = CustomSerialModel<Kpm54Row>;
using Kpm54Options = Kpm54::Options;

} // namespace vprinter
