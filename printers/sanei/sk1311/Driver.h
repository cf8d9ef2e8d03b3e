// Sanei::SK1311::Driver: the Sanei SK1311, a 3-inch printer of 576 dots per line (the Sanei
// driver with this model's widths and tag).
#pragma once

#include <string>

#include "printers/sanei/Config.h"
#include "printers/sanei/Driver.h"

namespace zelvo::PrinterManager::Printers::Sanei::SK1311 {

// The SK1311's settings: those of every Sanei, with its code table map.
class Config : public Sanei::Config {
public:
    Config();
};

class Driver : public Sanei::Driver {
public:
    // See Sanei::Driver.
    explicit Driver(std::string path);

    // The model's row: widths 576 (528 bold in font A, 504 bold otherwise).
    static const Model& model();
};

} // namespace zelvo::PrinterManager::Printers::Sanei::SK1311
