// Sanei::SK1211::Driver: the Sanei SK1211, a 2-inch printer of 448 dots per line (the Sanei
// driver with this model's widths and tag).
#pragma once

#include <string>

#include "printers/sanei/Config.h"
#include "printers/sanei/Driver.h"

namespace zelvo::PrinterManager::Printers::Sanei::SK1211 {

// The SK1211's settings: those of every Sanei, with its code table map.
class Config : public Sanei::Config {
public:
    Config();
};

class Driver : public Sanei::Driver {
public:
    // See Sanei::Driver.
    explicit Driver(std::string path);

    // The model's row: widths 448 (400 bold in font A, 376 bold otherwise).
    static const Model& model();
};

} // namespace zelvo::PrinterManager::Printers::Sanei::SK1211
