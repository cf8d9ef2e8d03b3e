// Sanei::Config: defaults and typed access of the Sanei settings.
#include "printers/sanei/Config.h"

#include <cstdarg>

namespace zelvo::PrinterManager::Printers::Sanei {

namespace {

constexpr int DefaultCharCodeTableNumber = 36; // code page 1253 (Greek)
constexpr int DefaultCharCodePageCcsid = 0;    // derive the CCSID from the code table
constexpr int DefaultFontType = 0;
constexpr bool DefaultReverse = true;

} // namespace

Config::Config(const CodeTableMap& tables, const char* tag) : mTables(tables), mTag(tag) {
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

unsigned long Config::fontType() const {
    return get("fontType").toUInt();
}

bool Config::reverse() const {
    return get("reverse").toBool();
}

unsigned long Config::ibmCcsid() const {
    return Printers::ibmCcsid(*this, mTables);
}

void Config::log(Log::Level level, const char* fmt, ...) const {
    va_list args;
    va_start(args, fmt);
    Log::vprintTagged(level, mTag, fmt, args);
    va_end(args);
}

} // namespace zelvo::PrinterManager::Printers::Sanei
