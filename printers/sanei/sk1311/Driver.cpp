// Sanei::SK1311::Driver: the SK1311's row of model data.
#include "printers/sanei/sk1311/Driver.h"

#include "printers/CodeTables.h"

namespace zelvo::PrinterManager::Printers::Sanei::SK1311 {

namespace {

constexpr const char* ConfigTag = "[SANEI::SK1311::Config] ";

// Positional Model fields: width 576 dots with bold off (also the image band limit), 528 with bold
// in font A, 504 with bold in any other font.
constexpr Model SK1311{"[SANEI::SK1311::Driver] ", ConfigTag, 576, 528, 504, &CodeTables::SK1311};

} // namespace

Config::Config() : Sanei::Config(CodeTables::SK1311, ConfigTag) {}

Driver::Driver(std::string path) : Sanei::Driver(std::move(path), SK1311) {}

// A static row, so the reference Sanei::Driver keeps stays valid.
const Model& Driver::model() {
    return SK1311;
}

} // namespace zelvo::PrinterManager::Printers::Sanei::SK1311
