// Text::Encoder: UTF-8 text to the bytes of a model's code tables, with the characters the
// configured table lacks taken from the model's other tables.
#pragma once

#include <string>
#include <vector>

#include "SettingStore.h"
#include "printers/CodePage.h"

namespace zelvo::PrinterManager::Printers::Text {

// What a line gets for the characters that no code table of the model has: the line drawn as an
// image ("raster", the default) or "?" in their place ("replace"). The printer-section key
// "textFallback".
enum class Fallback { Raster, Replace };

// The "textFallback" key of a printer section; anything but "replace" means Raster.
Fallback fallback(const SettingStore& config);

// What a model's text path needs from its settings.
struct Settings {
    const CodeTableMap* tables; // the model's code tables
    unsigned char table;        // the configured table (the low 8 bits of charCodeTableNumber)
    unsigned long ccsid;        // its code page (charCodePageCcsid when set)
    const SettingStore* config; // the printer section, read for textFallback when needed

    // The "textFallback" key (see fallback()).
    Fallback fallback() const;
};

// The text settings of a printer section whose code tables are `tables`: two lookups, as many
// as ibmCcsid takes. `config` must outlive them.
Settings settings(const SettingStore& config, const CodeTableMap& tables);

// One character as the printer gets it: its byte and the table that byte is in.
struct Cell {
    static constexpr int Configured = -1; // `table` of a byte in the configured table

    unsigned char byte;
    int table; // Configured, or the number of another table of the model
};

// A line of text in the model's code tables.
struct EncodedLine {
    // Every character in the configured table: its bytes, exactly as the configured code page
    // has them. Empty (and `cells` used instead) when the line needed a fallback.
    std::string bytes;
    // The line a character a cell, when the line needed a fallback; a character that no table
    // has is "?" in the configured table.
    std::vector<Cell> cells;
    std::u32string switched; // characters taken from another table, in line order, each once
    std::u32string missing;  // characters that no table has, in line order, each once
    // Right-to-left characters among `switched`: another table has them, but a printer prints
    // its cells left to right and unshaped, so with the Raster fallback the line is drawn.
    std::u32string rightToLeft;

    bool plain() const { return switched.empty() && missing.empty(); }
};

// Converts `utf8` to code page `ccsid` (the configured table's; in its version with the euro
// sign, see euroCcsid) one byte a character. A
// character the page lacks is looked up in the other tables of `tables` (the last one used
// first, then in table order); one that none has, ill-formed input among them, is "?". Throws
// std::invalid_argument "Failed to obtain codepage converter: %d\n" when `ccsid` is no code page
// ICU has; a table of the map whose page ICU lacks is skipped.
EncodedLine encode(const std::string& utf8, unsigned long ccsid, const CodeTableMap& tables);

// "ü (U+00FC), ß (U+00DF)": the characters with their code points, for logs and warnings.
std::string describe(const std::u32string& characters);

} // namespace zelvo::PrinterManager::Printers::Text
