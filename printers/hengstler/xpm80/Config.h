// Hengstler::XPM80::Config: the XPM80's "printer" settings (code table, code page, font, reverse).
#pragma once

#include "Log.h"
#include "SettingStore.h"
#include "printers/CodePage.h"

namespace zelvo::PrinterManager::Printers::Hengstler::XPM80 {

class Config : public SettingStore {
public:
    // Runs defaults().
    Config();
    ~Config() override = default;

    // charCodeTableNumber 1, charCodePageCcsid 0, fontType 0, reverse false.
    void defaults();

    // The printer's character code table number (ESC % uses the low 8 bits).
    unsigned long charCodeTableNumber() const;
    // The CCSID text is converted to: charCodePageCcsid, or the CCSID of the code table.
    unsigned long ibmCcsid() const;

    // Code table number to CCSID of the XPM80 (1 1253, 9 437, 18 737, fallback 437).
    static const CodeTableMap& mCharCodetableToIbmCcsid;

private:
    static void log(Log::Level level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
};

} // namespace zelvo::PrinterManager::Printers::Hengstler::XPM80
