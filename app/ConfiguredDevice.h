// configuredDevice: the printer a configuration file names in its top-level "device" key.
#pragma once

#include <optional>
#include <string>

// The "device" of the file's document when it is a non-empty text; none when the file is
// missing, is not JSON or has no such key (the daemon's default device is used then).
std::optional<std::string> configuredDevice(const std::string& configFile);
