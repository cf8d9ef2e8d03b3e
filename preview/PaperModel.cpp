// preview::PaperModel: the paper and font geometry of each virtual printer model.
#include "preview/PaperModel.h"

#include "printers/CodeTables.h"

#include <utility>

namespace preview {

namespace CodeTables = zelvo::PrinterManager::Printers::CodeTables;

// Fonts as ESC/POS printers have them: A 12 x 24, B 9 x 17; 8 dots per mm.
const PaperModel Tl60Paper{"Custom TL60", 448, 12, 24, 9, 17, 30, &CodeTables::TL60, "tl60"};
const PaperModel Mplus2Paper{"Custom mPlus2",     384,     12, 24, 9, 17, 30,
                             &CodeTables::mPlus2, "mplus2"};
const PaperModel Kpm54Paper{"Custom KPM54", 494, 12, 24, 9, 17, 30, &CodeTables::KPM54, "kpm54"};
// Its driver's cells: A 12 x 24, B 20 x 24.
const PaperModel Xpm80Paper{"Hengstler XPM80",  580,    12, 24, 20, 24, 30,
                            &CodeTables::XPM80, "xpm80"};
const PaperModel Sk1311Paper{"Sanei SK1311", 576, 12, 24, 8, 16, 30, &CodeTables::SK1311, "sanei"};
const PaperModel Sk1211Paper{"Sanei SK1211", 448, 12, 24, 8, 16, 30, &CodeTables::SK1211, "sanei"};

namespace {
constexpr zelvo::PrinterManager::Printers::CodeTable Capd247Tables[] = {
    {0, 1253}, {16, 1252}, {128, 1253}, {129, 1256}};
constexpr zelvo::PrinterManager::Printers::CodeTableMap Capd247Preview{Capd247Tables, 1252};
} // namespace

const PaperModel Capd247Paper{"Seiko CAPD247", 576, 12, 24, 8, 16, 30, &Capd247Preview, "capd247"};

const PaperModel* paperFor(std::string_view model) {
    static constexpr std::pair<std::string_view, const PaperModel*> Papers[] = {
        {"tl60", &Tl60Paper},       {"mplus2", &Mplus2Paper}, {"kpm54", &Kpm54Paper},
        {"xpm80", &Xpm80Paper},     {"sk1311", &Sk1311Paper}, {"sk1211", &Sk1211Paper},
        {"capd247", &Capd247Paper},
    };
    for (const auto& [name, paper] : Papers)
        if (name == model)
            return paper;
    return nullptr;
}

} // namespace preview
