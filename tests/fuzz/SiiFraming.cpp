// Fuzz target: the bytes a printer sends into the SII device layer's framing (automatic status
// frames, flow-control and end bytes, data), in chunks as successive reads deliver them.
#include "Fuzz.h"

#include "printers/sii/Internal.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

namespace SII = zelvo::PrinterManager::Printers::SII;

uint32_t lastCallback = 0;
bool called = false;

// The callback only ever hears a word other than the one before within a read.
void onStatus(uint32_t word) {
    if (called && word == lastCallback)
        std::abort();
    lastCallback = word;
    called = true;
}

class Target {
public:
    // The framing never throws.
    using Refused = fuzz::Refusals<>;

    Target() { fuzz::quietLog(); }

    // The first byte chooses the buffer's size (1 to 256 bytes); the rest is a sequence of
    // chunks, each a length byte (1 + its value modulo 32 bytes follow) and the chunk's bytes.
    void run(const fuzz::Input& input) {
        const std::string& bytes = input.text;
        if (bytes.empty())
            return;
        const size_t capacity = 1 + static_cast<unsigned char>(bytes[0]);
        std::vector<uint8_t> buffer(capacity);
        sii_handle handle{};
        handle.callback = onStatus;
        called = false;
        size_t received = 0;
        uint32_t last = handle.lastFrame;
        size_t at = 1;
        while (at < bytes.size() && received < capacity) {
            const size_t length = 1 + static_cast<unsigned char>(bytes[at++]) % 32;
            const size_t end = std::min(bytes.size(), at + length);
            const auto* chunk = reinterpret_cast<const uint8_t*>(bytes.data() + at);
            const size_t before = received;
            const auto scan =
                SII::scanChunk(&handle, chunk, end - at, buffer.data(), capacity, &received, &last);
            if (handle.count > 4 || received > capacity || scan.stored != received - before)
                std::abort();
            for (size_t i = before; i < received; ++i)
                if (buffer[i] == 0x11 || buffer[i] == 0x13 || buffer[i] == 0xFF)
                    std::abort();
            at = end;
        }
    }
};

} // namespace

VOLTRIN_FUZZ_TARGET(Target)
