// Seiko::CAPD247::Config: the keys, their defaults and where each sits in the block.
#include "printers/seiko/capd247/Config.h"

#include <cstdarg>

#include "printers/CodeTables.h"

namespace zelvo::PrinterManager::Printers::Seiko::CAPD247 {

namespace {

// Where a setting sits in the block: `width` bits from bit `shift` of byte `byte` (a 16-bit
// field takes bytes `byte` and `byte` + 1, little-endian). An inverted flag's bit is 1 when the
// setting is false.
struct Field {
    const char* key;
    // Flag is one inverted bit, Number is `width` bits from `shift`, Word is a little-endian
    // 16-bit value over two bytes; Unstored keys get a default but never touch the block.
    enum Kind { Flag, Number, Word, Unstored } kind;
    int defaultValue;
    size_t byte;
    unsigned shift;
    unsigned width;
};

// In the order defaults() sets them.
constexpr Field Fields[] = {
    {"autocutterEnabled", Field::Flag, true, 0, 0, 1},
    {"autoloadingEnabled", Field::Flag, false, 0, 3, 1},
    {"discardDataOnError", Field::Flag, true, 4, 1, 1},
    {"initPerformanceEnabled", Field::Flag, true, 4, 4, 1},
    {"markModeEnabled", Field::Flag, false, 2, 0, 1},
    {"paperNearEndErrorEnabled", Field::Flag, true, 4, 3, 1},
    {"paperNearEndEnabled", Field::Flag, false, 0, 5, 1},
    {"automaticStatusEnabled", Field::Flag, true, 4, 0, 1},
    {"divisionDriveMethod", Field::Number, 1, 1, 0, 1},
    {"markSensorType", Field::Number, 1, 0, 4, 1},
    {"numberOfDots", Field::Number, 3, 1, 1, 2},
    {"peripheralDevice", Field::Number, 3, 0, 1, 2},
    {"printDensity", Field::Number, 150, 3, 0, 8},
    {"printSpeed", Field::Number, 1, 1, 4, 1},
    {"thermalPaper", Field::Number, 0, 2, 1, 5},
    {"charCodeTableNumber", Field::Number, 128, 34, 0, 8},
    {"charCodePageCcsid", Field::Unstored, 0, 0, 0, 0},
    {"printReverse", Field::Unstored, 1, 0, 0, 0},
    {"autoLoadPaperFeed", Field::Word, 80, 5, 0, 16},
    {"markDetectionMaxFeedLen", Field::Word, 500, 9, 0, 16},
    {"markPosCorrection", Field::Word, 0, 7, 0, 16},
};

// The constant bits and bytes of the block; the settings are ORed in.
constexpr Config::Block Template = {
    0xC0, 0xE8, 0xC0, 0x00, 0xE4, 0x00, 0x00, 0x00, 0x00, 0x00, // 0 to 9
    0x00, 0x96, 0x00, 0x05, 0x00, 0x2C, 0x01, 0xE8, 0x03, 0x2C, // 10 to 19
    0x01, 0x88, 0x13, 0x88, 0x13, 0x04, 0xFF, 0xFF, 0xFF, 0xFF, // 20 to 29
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, // 30 to 39
};

} // namespace

// Maps charCodeTableNumber to an IBM CCSID for ibmCcsid() and textSettings().
const CodeTableMap& Config::mCharCodetableToIbmCcsid = CodeTables::CAPD247;

Config::Config() {
    defaults();
}

void Config::defaults() {
    log(Log::Debug, "Loading default configuration.");
    // Flags are stored as booleans and everything else as ints, in table order.
    for (const Field& field : Fields) {
        if (field.kind == Field::Flag)
            set(field.key, Variant(field.defaultValue != 0));
        else
            set(field.key, Variant(field.defaultValue));
    }
}

void Config::forceAutoStatus(bool force) {
    // Only remembered here; toBuffer() applies it by storing automaticStatusEnabled as true before
    // building the block.
    mForceAutoStatus = force;
}

Config::Block Config::toBuffer() {
    if (mForceAutoStatus)
        setValue("automaticStatusEnabled", Variant(true));
    // Flag and Number fields only OR bits into the template, so its other bits survive; with the
    // defaults byte 4 stays E4 because every flag there is true.
    Block block = Template;
    for (const Field& field : Fields) {
        // Width 2 gives mask 3, so numberOfDots 5 is stored as 1; Unstored has width 0 and mask 0.
        const uint32_t mask = (1u << field.width) - 1;
        switch (field.kind) {
        case Field::Flag:
            // Inverted: autocutterEnabled true leaves byte 0 bit 0 clear, while autoloadingEnabled
            // false sets bit 3.
            if (!get(field.key).toBool())
                block[field.byte] |= 1u << field.shift;
            break;
        case Field::Number:
            // Defaults in byte 1: E8 | 01 (divisionDriveMethod) | 06 (numberOfDots 3 at shift 1) |
            // 10 (printSpeed) = FF.
            block[field.byte] |= (get(field.key).toUInt() & mask) << field.shift;
            break;
        case Field::Word: {
            const uint64_t value = get(field.key).toUInt() & mask;
            // Overwrites both bytes: markDetectionMaxFeedLen 500 (0x01F4) gives byte 9 F4 and byte
            // 10 01.
            block[field.byte] = value & 0xFF;
            block[field.byte + 1] = value >> 8;
            break;
        }
        case Field::Unstored:
            break;
        }
    }
    return block;
}

void Config::fromBuffer(const Block& block) {
    // The reverse of toBuffer(): flags read true when their bit is 0, numbers are masked to their
    // width, and Unstored keys keep their values.
    for (const Field& field : Fields) {
        const uint32_t mask = (1u << field.width) - 1;
        switch (field.kind) {
        case Field::Flag:
            setValue(field.key, Variant(((block[field.byte] >> field.shift) & 1) == 0));
            break;
        case Field::Number:
            setValue(field.key,
                     Variant(static_cast<int>((block[field.byte] >> field.shift) & mask)));
            break;
        case Field::Word:
            // Bytes F4 01 read back as 500; no mask is applied.
            setValue(field.key, Variant(block[field.byte] | block[field.byte + 1] << 8));
            break;
        case Field::Unstored:
            break;
        }
    }
}

bool Config::reverse() const {
    // printReverse defaults to 1, so reverse() is true until it is configured otherwise.
    return get("printReverse").toBool();
}

unsigned long Config::ibmCcsid() const {
    return Printers::ibmCcsid(*this, mCharCodetableToIbmCcsid);
}

Text::Settings Config::textSettings() const {
    return Text::settings(*this, mCharCodetableToIbmCcsid);
}

void Config::log(Log::Level level, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    // Every message of this settings class gets this fixed prefix.
    Log::vprintTagged(level, "[Seiko::CAPD247::Config] ", fmt, args);
    va_end(args);
}

} // namespace zelvo::PrinterManager::Printers::Seiko::CAPD247
