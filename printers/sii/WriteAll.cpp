// Writing a whole transmit buffer through the SII device layer.
#include "printers/sii/WriteAll.h"

#include "String.h"
#include "printers/DeviceError.h"
#include "printers/sii/ErrorText.h"

#include <algorithm>
#include <stdexcept>

namespace zelvo::PrinterManager::Printers::SII {

// Each pass erases the written bytes from the front of buffer, so after a throw it holds only the
// unsent ones.
void writeAll(sii_handle* device, std::vector<unsigned char>& buffer) {
    const size_t size = buffer.size();
    size_t sent = 0;
    while (!buffer.empty()) {
        uint64_t written = 0;
        try {
            attempt(sii_api_write_device(device, buffer.data(), buffer.size(), &written));
        } catch (const std::runtime_error& e) {
            // Failures from the layer reach callers as DeviceError.
            throw DeviceError(e.what());
        }
        // A successful call that takes nothing would loop forever. With 3000 bytes and 2048 sent,
        // the text reads "Incomplete write (2048 of 3000)".
        if (written == 0)
            throw DeviceError(String::format("Incomplete write (%zu of %zu)", sent, size));
        // The clamp keeps erase within the buffer.
        written = std::min<uint64_t>(written, buffer.size());
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(written));
        sent += written;
    }
}

} // namespace zelvo::PrinterManager::Printers::SII
