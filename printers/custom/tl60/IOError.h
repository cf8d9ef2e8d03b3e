// Custom::TL60::IOError: a failed or incomplete write to the TL60's device node. The printer
// behind it needs to be opened again before it prints.
#pragma once

#include <stdexcept>
#include <string>

namespace zelvo::PrinterManager::Printers::Custom::TL60 {

class IOError : public std::runtime_error {
public:
    explicit IOError(const std::string& message) : std::runtime_error(message) {}
};

} // namespace zelvo::PrinterManager::Printers::Custom::TL60
