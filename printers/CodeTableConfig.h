// CodeTableConfig: the "printer" settings that the Custom and Hengstler models share (code
// table, code page, font, upside-down printing); each model's Config gives its defaults.
#pragma once

#include "Log.h"
#include "SettingStore.h"
#include "printers/CodePage.h"
#include "printers/text/Encoder.h"

namespace zelvo::PrinterManager::Printers {

class CodeTableConfig : public SettingStore {
public:
    // What tells one model's settings from another's.
    struct Model {
        int defaultCodeTable;    // charCodeTableNumber after defaults()
        const CodeTableMap& map; // code table number to CCSID
        const char* tag;         // log tag, "[<Maker>::<model>::Config] "
        // reverse after defaults(): the Custom printers are mounted so that tickets print
        // upside-down.
        bool defaultReverse = true;
    };

    // Runs defaults().
    explicit CodeTableConfig(const Model& model);
    ~CodeTableConfig() override = default;

    // charCodeTableNumber and reverse (the model's), charCodePageCcsid 0, fontType 0.
    void defaults();

    // The printer's character code table number (the code table command uses the low 8 bits).
    unsigned long charCodeTableNumber() const;
    // The font selection value (the font command uses the low 8 bits).
    unsigned long fontType() const;
    // Upside-down printing.
    bool reverse() const;
    // The CCSID text is converted to: charCodePageCcsid, or the CCSID of the code table.
    unsigned long ibmCcsid() const;
    // The code tables, the configured one and textFallback, for the text path.
    Text::Settings textSettings() const;

private:
    void log(Log::Level level, const char* fmt, ...) const __attribute__((format(printf, 3, 4)));

    const Model mModel; // fixed at construction
};

} // namespace zelvo::PrinterManager::Printers
