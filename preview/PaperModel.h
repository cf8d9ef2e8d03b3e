// preview::PaperModel: what a printer model's paper and fonts look like, for previews.
#pragma once

#include "printers/CodePage.h"

#include <string_view>

namespace preview {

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
    const char* dialect; // the model's row of escpos::dialects()
};

// Custom TL60: 448 dots of paper, i.e. the driver's 412-dot printing area (GS W) between two
// margins of 18 dots (its GS L), so a centred line lies in the middle of the paper.
extern const PaperModel Tl60Paper;
// Custom mPlus2: 384 dots, its whole printable width (the driver sends no margins).
extern const PaperModel Mplus2Paper;
// Custom KPM54: 494 dots, the driver's 414-dot printing area (GS W) after its 80-dot left margin
// (GS L).
extern const PaperModel Kpm54Paper;
// Hengstler XPM80: the driver's 560-dot printing area after its left margin of 20 dots (GS L).
extern const PaperModel Xpm80Paper;
// Sanei SK1311 and SK1211: 576 and 448 dots, the whole width printable.
extern const PaperModel Sk1311Paper;
extern const PaperModel Sk1211Paper;

// Seiko CAPD247: 576 dots of paper, all printable. Its code table comes from its configuration
// block (128, Greek, by default), never from ESC t: table 0 stands for that default here.
extern const PaperModel Capd247Paper;

// The paper of the model with this short name ("tl60", "mplus2", "kpm54", "xpm80", "sk1311",
// "sk1211", "capd247"); null for any other name.
const PaperModel* paperFor(std::string_view model);

} // namespace preview
