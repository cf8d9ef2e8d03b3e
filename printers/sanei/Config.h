// Sanei::Config: the "printer" settings both Sanei models share (code table, code page, font,
// upside-down), with the model's code table map.
#pragma once

#include "Log.h"
#include "SettingStore.h"
#include "printers/CodePage.h"

namespace zelvo::PrinterManager::Printers::Sanei {

class Config : public SettingStore {
public:
    // Runs defaults(). `tables` (static data) maps code table numbers to CCSIDs; `tag` (static
    // text) prefixes the messages.
    Config(const CodeTableMap& tables, const char* tag);
    ~Config() override = default;

    // charCodeTableNumber 36, charCodePageCcsid 0, fontType 0, reverse true.
    void defaults();

    // The printer's character code table (the code table command uses the low 8 bits).
    unsigned long charCodeTableNumber() const;
    // The font selection value (ESC M uses the low 8 bits).
    unsigned long fontType() const;
    // Upside-down printing.
    bool reverse() const;
    // The CCSID text is converted to: charCodePageCcsid, or the CCSID of the code table.
    unsigned long ibmCcsid() const;

private:
    void log(Log::Level level, const char* fmt, ...) const __attribute__((format(printf, 3, 4)));

    const CodeTableMap& mTables;
    const char* mTag;
};

} // namespace zelvo::PrinterManager::Printers::Sanei
