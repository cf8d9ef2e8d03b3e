// Hengstler::XPM80::Config: defaults and typed access of the XPM80's settings.
#include "printers/hengstler/xpm80/Config.h"

#include <cstdarg>

#include "printers/CodeTables.h"

namespace zelvo::PrinterManager::Printers::Hengstler::XPM80 {

namespace {

constexpr int DefaultCharCodeTableNumber = 1; // code page 1253 (Greek)
constexpr int DefaultCharCodePageCcsid = 0;   // derive the CCSID from the code table
constexpr int DefaultFontType = 0;            // kept and reported only
constexpr bool DefaultReverse = false;        // kept and reported only

} // namespace

const CodeTableMap& Config::mCharCodetableToIbmCcsid = CodeTables::XPM80;

Config::Config() {
    defaults();
}

void Config::defaults() {
    log(Log::Debug, "Loading default configuration.");
    set("charCodeTableNumber", Variant(DefaultCharCodeTableNumber));
    set("charCodePageCcsid", Variant(DefaultCharCodePageCcsid));
    set("fontType", Variant(DefaultFontType));
    set("reverse", Variant(DefaultReverse));
}

unsigned long Config::charCodeTableNumber() const {
    return get("charCodeTableNumber").toUInt();
}

unsigned long Config::ibmCcsid() const {
    return Printers::ibmCcsid(*this, mCharCodetableToIbmCcsid);
}

void Config::log(Log::Level level, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    Log::vprintTagged(level, "[Hengstler::XPM80::Config] ", fmt, args);
    va_end(args);
}

} // namespace zelvo::PrinterManager::Printers::Hengstler::XPM80
