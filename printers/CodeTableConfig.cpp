// CodeTableConfig: defaults and typed access of a model's code table settings.
#include "printers/CodeTableConfig.h"

#include <cstdarg>

namespace zelvo::PrinterManager::Printers {

namespace {

// 0 makes ibmCcsid() look the CCSID up from the code table number instead.
constexpr int DefaultCharCodePageCcsid = 0; // derive the CCSID from the code table
constexpr int DefaultFontType = 0;

} // namespace

// mModel is copied before the body runs, so defaults() can read the model's defaults and every key
// exists before any getter is called.
CodeTableConfig::CodeTableConfig(const Model& model) : mModel(model) {
    defaults();
}

// Overwrites all four keys, so any value set earlier is lost.
void CodeTableConfig::defaults() {
    log(Log::Debug, "Loading default configuration.");
    set("charCodeTableNumber", Variant(mModel.defaultCodeTable));
    set("charCodePageCcsid", Variant(DefaultCharCodePageCcsid));
    set("fontType", Variant(DefaultFontType));
    set("reverse", Variant(mModel.defaultReverse));
}

unsigned long CodeTableConfig::charCodeTableNumber() const {
    return get("charCodeTableNumber").toUInt();
}

unsigned long CodeTableConfig::fontType() const {
    return get("fontType").toUInt();
}

bool CodeTableConfig::reverse() const {
    return get("reverse").toBool();
}

// When charCodePageCcsid is 0, only the low 8 bits of the table number are looked up, in the
// model's map; a number missing there gives the map's fallback.
unsigned long CodeTableConfig::ibmCcsid() const {
    return Printers::ibmCcsid(*this, mModel.map);
}

Text::Settings CodeTableConfig::textSettings() const {
    return Text::settings(*this, mModel.map);
}

// Passes the arguments on with the model's tag.
void CodeTableConfig::log(Log::Level level, const char* fmt, ...) const {
    va_list args;
    va_start(args, fmt);
    Log::vprintTagged(level, mModel.tag, fmt, args);
    va_end(args);
}

} // namespace zelvo::PrinterManager::Printers
