// escpos::models: the decoders of each printer model's own commands, rows of the dialect
// table (escpos/Dialect.cpp). Each returns a fresh extension (see Decoder::Extension).
#pragma once

#include "escpos/Decoder.h"

namespace escpos::models {

Decoder::Extension mplus2();
Decoder::Extension kpm54();
Decoder::Extension sanei();
Decoder::Extension xpm80();
Decoder::Extension capd247();

} // namespace escpos::models
