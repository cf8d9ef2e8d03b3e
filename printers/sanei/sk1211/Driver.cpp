// Sanei::SK1211::Driver: the SK1211's row of model data.
#include "printers/sanei/sk1211/Driver.h"

#include "printers/CodeTables.h"

namespace zelvo::PrinterManager::Printers::Sanei::SK1211 {

namespace {

constexpr const char* ConfigTag = "[SANEI::SK1211::Config] ";

// Positional Model fields: width 448 dots with bold off (also the image band limit), 400 with bold
// in font A, 376 with bold in any other font.
constexpr Model SK1211{"[SANEI::SK1211::Driver] ", ConfigTag, 448, 400, 376, &CodeTables::SK1211};

} // namespace

Config::Config() : Sanei::Config(CodeTables::SK1211, ConfigTag) {}

Driver::Driver(std::string path) : Sanei::Driver(std::move(path), SK1211) {}

// A static row, so the reference Sanei::Driver keeps stays valid.
const Model& Driver::model() {
    return SK1211;
}

} // namespace zelvo::PrinterManager::Printers::Sanei::SK1211
