// Custom::CodeTableConfig: the "printer" settings the Custom models share (code table, code
// page, font, upside-down printing); each model's Config gives its defaults.
#pragma once

#include "Log.h"
#include "SettingStore.h"
#include "printers/CodePage.h"

namespace zelvo::PrinterManager::Printers::Custom {

class CodeTableConfig : public SettingStore {
public:
    // What tells one model's settings from another's.
    struct Model {
        int defaultCodeTable;    // charCodeTableNumber after defaults()
        const CodeTableMap& map; // code table number to CCSID
        const char* tag;         // log tag, "[Custom::<model>::Config] "
    };

    // Runs defaults().
    explicit CodeTableConfig(const Model& model);
    ~CodeTableConfig() override = default;

    // charCodeTableNumber (the model's), charCodePageCcsid 0, fontType 0, reverse true.
    void defaults();

    // The printer's character code table number (ESC t uses the low 8 bits).
    unsigned long charCodeTableNumber() const;
    // The font selection value (the font command uses the low 8 bits).
    unsigned long fontType() const;
    // Upside-down printing.
    bool reverse() const;
    // The CCSID text is converted to: charCodePageCcsid, or the CCSID of the code table.
    unsigned long ibmCcsid() const;

private:
    void log(Log::Level level, const char* fmt, ...) const __attribute__((format(printf, 3, 4)));

    const Model mModel; // fixed at construction
};

} // namespace zelvo::PrinterManager::Printers::Custom
