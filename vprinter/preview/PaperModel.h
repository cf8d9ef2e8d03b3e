// vprinter::PaperModel: what a printer model's paper and fonts look like, for previews.
#pragma once

#include "printers/CodePage.h"

namespace vprinter {

// The geometry a preview draws a model's tickets with. Constant data, one per model.
struct PaperModel {
    const char* name; // e.g. "Custom TL60"
    int paperDots;    // paper width in dots, margins included
    int fontAWidth;   // font A cell, dots
    int fontAHeight;
    int fontBWidth; // font B cell, dots
    int fontBHeight;
    int lineSpacing; // default line spacing (ESC 2), dots
    const zelvo::PrinterManager::Printers::CodeTableMap* codeTables; // ESC t n -> CCSID
};

// Custom TL60: 448 dots of paper, i.e. the driver's 412-dot printing area (GS W) between two
// margins of 18 dots (its GS L), so a centred line lies in the middle of the paper.
extern const PaperModel Tl60Paper;

} // namespace vprinter
