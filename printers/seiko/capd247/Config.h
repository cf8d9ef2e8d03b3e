// Seiko::CAPD247::Config: the CAPD247's "printer" settings and its 40-byte configuration block.
#pragma once

#include <array>
#include <cstdint>

#include "Log.h"
#include "SettingStore.h"
#include "printers/CodePage.h"
#include "printers/text/Encoder.h"

namespace zelvo::PrinterManager::Printers::Seiko::CAPD247 {

class Config : public SettingStore {
public:
    // The block the printer keeps in its non-volatile memory.
    using Block = std::array<uint8_t, 40>;

    // Runs defaults().
    Config();
    ~Config() override = default;

    // Every key with its default, in block order (see Config.cpp).
    void defaults();

    // When set, toBuffer() turns automaticStatusEnabled on first: the driver depends on the
    // printer's automatic status.
    void forceAutoStatus(bool force);

    // The block of the current settings. Each value fills only its own bits, so a value too
    // large for its field cannot change a neighbour's.
    Block toBuffer();
    // Stores the settings a block read back from the printer holds.
    void fromBuffer(const Block& block);

    // Upside-down printing ("printReverse" as a bool).
    bool reverse() const;
    // The CCSID text is converted to: charCodePageCcsid, or the CCSID of the code table.
    unsigned long ibmCcsid() const;
    // The code tables, the configured one and textFallback, for the text path.
    Text::Settings textSettings() const;

    // Code table number to CCSID of the CAPD247 (fallback 1252).
    static const CodeTableMap& mCharCodetableToIbmCcsid;

private:
    static void log(Log::Level level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

    bool mForceAutoStatus = false;
};

} // namespace zelvo::PrinterManager::Printers::Seiko::CAPD247
