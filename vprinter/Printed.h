// vprinter::Printed: the decoded items a virtual printer records, under their vprinter names.
//
// The items and the decoder live in escpos/ (shared with the raw printing interface); the
// virtual printers, the preview and their tests name them through this header.
#pragma once

#include "escpos/Decoder.h"
#include "escpos/Printed.h"

namespace vprinter {

using escpos::Bytes;
using escpos::hex;
using escpos::kindName;
using escpos::ofKind;
using escpos::Printed;
using escpos::textLines;
using escpos::TextStyle;
using EscPosDecoder = escpos::Decoder;

} // namespace vprinter
