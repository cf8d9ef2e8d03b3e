// Printers::DeviceError: the device failed under a driver (a write that failed or stopped
// short, a node that went away). Every driver throws it for such a failure, whatever its link;
// the printer manager then drops the driver so that the printer is opened again, and the
// failed request reports its text.
#pragma once

#include <stdexcept>
#include <string>

namespace zelvo::PrinterManager::Printers {

class DeviceError : public std::runtime_error {
public:
    explicit DeviceError(const std::string& message) : std::runtime_error(message) {}
};

} // namespace zelvo::PrinterManager::Printers
