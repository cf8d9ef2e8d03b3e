// Writes the benchmark logo as PNG and BMP files, for the decoding benchmarks.
#pragma once

#include <string>

namespace voltrin::bench {

// An 8-bit greyscale PNG of the logo, width x height pixels, at `path`. Throws on failure.
void writeLogoPng(const std::string& path, unsigned long width, unsigned long height);
// A 1-bit (two-colour palette, bottom-up) BMP of the logo at `path`. Throws on failure.
void writeLogoBmp(const std::string& path, unsigned long width, unsigned long height);

} // namespace voltrin::bench
