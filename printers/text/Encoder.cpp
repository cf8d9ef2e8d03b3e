// Text::Encoder: the configured code page first, the model's other tables for what it lacks.
#include "printers/text/Encoder.h"

#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include "String.h"

namespace zelvo::PrinterManager::Printers::Text {

namespace {

constexpr unsigned char Replacement = '?';

struct ConverterCloser {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

// A converter that stops at a character its page lacks instead of writing the page's
// substitution byte, which is some other character's byte on many pages. Null (with `status`
// set) when ICU has no such page.
ConverterPtr open(unsigned long ccsid, UErrorCode& status) {
    status = U_ZERO_ERROR;
    if (ccsid > static_cast<unsigned long>(std::numeric_limits<int32_t>::max())) {
        status = U_ILLEGAL_ARGUMENT_ERROR;
        return nullptr;
    }
    ConverterPtr converter(
        ucnv_openCCSID(static_cast<int32_t>(euroCcsid(ccsid)), UCNV_IBM, &status));
    // Warnings count as failures too: a fallback or alias converter is not the page asked for.
    if (status != U_ZERO_ERROR)
        return nullptr;
    ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                          &status);
    if (status != U_ZERO_ERROR)
        return nullptr;
    return converter;
}

// The one byte `converter` has for the character in `units`, if it has one.
std::optional<unsigned char> byteOf(UConverter* converter, const UChar* units, int32_t length) {
    ucnv_resetFromUnicode(converter);
    char out[8];
    char* target = out;
    const UChar* source = units;
    UErrorCode status = U_ZERO_ERROR;
    ucnv_fromUnicode(converter, &target, out + sizeof(out), &source, units + length, nullptr, true,
                     &status);
    if (status != U_ZERO_ERROR || target - out != 1)
        return std::nullopt;
    return static_cast<unsigned char>(out[0]);
}

void addOnce(std::u32string& list, char32_t character) {
    if (list.find(character) == std::u32string::npos)
        list.push_back(character);
}

// The other tables of the model, opened on first use and kept for the rest of the line.
class OtherTables {
public:
    OtherTables(const CodeTableMap& tables, unsigned long configuredCcsid)
        : mTables(tables), mConfiguredCcsid(configuredCcsid), mOpened(tables.tables.size()) {}

    // The table and byte of a character the configured table lacks: the table used last first,
    // then the others in table order.
    std::optional<Cell> find(const UChar* units, int32_t length) {
        if (mLast != None)
            if (const auto byte = tryTable(mLast, units, length))
                return Cell{*byte, mTables.tables[mLast].number};
        for (size_t i = 0; i < mTables.tables.size(); ++i) {
            if (i == mLast)
                continue;
            if (const auto byte = tryTable(i, units, length)) {
                mLast = i;
                return Cell{*byte, mTables.tables[i].number};
            }
        }
        return std::nullopt;
    }

private:
    std::optional<unsigned char> tryTable(size_t index, const UChar* units, int32_t length) {
        const CodeTable& table = mTables.tables[index];
        if (table.ccsid == mConfiguredCcsid)
            return std::nullopt;
        Opened& opened = mOpened[index];
        if (!opened.tried) {
            opened.tried = true;
            UErrorCode status = U_ZERO_ERROR;
            opened.converter = open(table.ccsid, status);
        }
        if (!opened.converter)
            return std::nullopt;
        return byteOf(opened.converter.get(), units, length);
    }

    struct Opened {
        bool tried = false;
        ConverterPtr converter;
    };

    const CodeTableMap& mTables;
    const unsigned long mConfiguredCcsid;
    std::vector<Opened> mOpened; // by index into mTables.tables
    static constexpr size_t None = static_cast<size_t>(-1);
    size_t mLast = None; // the index of the table the last character came from
};

} // namespace

Fallback fallback(const SettingStore& config) {
    return config.get("textFallback").toString() == "replace" ? Fallback::Replace
                                                              : Fallback::Raster;
}

Settings settings(const SettingStore& config, const CodeTableMap& tables) {
    const auto table = static_cast<unsigned char>(config.get("charCodeTableNumber").toUInt());
    const unsigned long ccsid = config.get("charCodePageCcsid").toUInt();
    return {&tables, table, ccsid != 0 ? ccsid : tables.ccsid(table), &config};
}

Fallback Settings::fallback() const {
    return Text::fallback(*config);
}

// The whole line is converted in one call first: a line the configured page holds entirely,
// the common case, costs what it always did. Only a line that stops somewhere goes character by
// character.
EncodedLine encode(const std::string& utf8, unsigned long ccsid, const CodeTableMap& tables) {
    UErrorCode status = U_ZERO_ERROR;
    const ConverterPtr configured = open(ccsid, status);
    if (!configured)
        throw std::invalid_argument(
            String::format("Failed to obtain codepage converter: %d\n", static_cast<int>(status)));

    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(utf8);
    const UChar* units = text.getBuffer();
    const int32_t length = text.length();

    EncodedLine line;
    line.bytes.assign(static_cast<size_t>(length), '\0');
    char* target = line.bytes.data();
    const UChar* source = units;
    ucnv_fromUnicode(configured.get(), &target, line.bytes.data() + length, &source, units + length,
                     nullptr, true, &status);
    if (status == U_ZERO_ERROR && target == line.bytes.data() + length)
        return line;

    line.bytes.clear();
    line.cells.reserve(static_cast<size_t>(length));
    OtherTables others(tables, ccsid);
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 character;
        U16_NEXT(units, i, length, character);
        if (const auto byte = byteOf(configured.get(), units + start, i - start)) {
            line.cells.push_back({*byte, Cell::Configured});
        } else if (const auto cell = others.find(units + start, i - start)) {
            line.cells.push_back(*cell);
            addOnce(line.switched, static_cast<char32_t>(character));
            const UCharDirection direction = u_charDirection(character);
            if (direction == U_RIGHT_TO_LEFT || direction == U_RIGHT_TO_LEFT_ARABIC)
                addOnce(line.rightToLeft, static_cast<char32_t>(character));
        } else {
            line.cells.push_back({Replacement, Cell::Configured});
            addOnce(line.missing, static_cast<char32_t>(character));
        }
    }
    return line;
}

std::string describe(const std::u32string& characters) {
    std::string text;
    for (const char32_t character : characters) {
        if (!text.empty())
            text += ", ";
        std::string glyph;
        icu::UnicodeString(static_cast<UChar32>(character)).toUTF8String(glyph);
        text += glyph + String::format(" (U+%04X)", static_cast<unsigned>(character));
    }
    return text;
}

} // namespace zelvo::PrinterManager::Printers::Text
