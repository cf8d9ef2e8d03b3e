// Commands::RasterSource: where an "imgb" command reads the raster that follows its line.
#pragma once

#include <vector>

namespace zelvo::PrinterManager::Commands {

// Implemented by an interface whose connection carries raster bytes after a command line (the
// TCP service). Called on the interpreter's caller's thread.
class RasterSource {
public:
    virtual ~RasterSource() = default;
    // Whether the connection is there to read from.
    virtual bool connected() = 0;
    // Tells the client that the service waits for its bytes.
    virtual void prompt() = 0;
    // Appends up to `expected` bytes to `bytes`; their number, fewer when the upload stalls or
    // is given up, -1 when the connection failed.
    virtual int read(std::vector<unsigned char>& bytes, int expected) = 0;
};

} // namespace zelvo::PrinterManager::Commands
