// API::Raw::ClientText: the common ESC t table numbers and the conversion through ICU.
#include "api/raw/ClientText.h"

#include "printers/CodePage.h"

#include <unicode/ucnv.h>
#include <unicode/unistr.h>

namespace zelvo::PrinterManager::API::Raw {

namespace {

// The ESC t numbers most printers and client libraries share, with the IBM CCSID of each page.
constexpr Printers::CodeTable CommonTables[] = {
    {0, 437},   {2, 850},   {3, 860},   {4, 863},   {5, 865},   {11, 851}, {12, 853},  {13, 857},
    {14, 737},  {15, 813},  {16, 1252}, {17, 866},  {18, 852},  {19, 858}, {33, 775},  {34, 855},
    {35, 861},  {36, 862},  {37, 864},  {38, 869},  {39, 912},  {40, 923}, {45, 1250}, {46, 1251},
    {47, 1253}, {48, 1254}, {49, 1255}, {50, 1256}, {51, 1257}, {52, 1258}};
// The page that converter() falls back to when ICU cannot open the one asked for.
constexpr unsigned long FallbackCcsid = 437;
constexpr Printers::CodeTableMap Common{CommonTables, FallbackCcsid};

} // namespace

// The map holds only converters that opened successfully, and each is closed here.
ClientText::~ClientText() {
    for (auto& [ccsid, converter] : mConverters)
        if (converter)
            ucnv_close(converter);
}

// Converters are cached per CCSID. A failed open is not cached and resolves to the 437 converter
// instead. The recursion stops there because a failure of 437 itself yields nullptr.
UConverter* ClientText::converter(unsigned long ccsid) {
    auto it = mConverters.find(ccsid);
    if (it != mConverters.end())
        return it->second;
    UErrorCode error = U_ZERO_ERROR;
    UConverter* converter = ucnv_openCCSID(static_cast<int32_t>(ccsid), UCNV_IBM, &error);
    if (U_FAILURE(error))
        converter = ccsid == FallbackCcsid ? nullptr : this->converter(FallbackCcsid);
    else
        mConverters.emplace(ccsid, converter);
    return converter;
}

// Pure 7-bit input skips ICU entirely. Bytes below 0x20 become spaces, so {0x41, 0x0A, 0x42} gives
// "A B".
std::string ClientText::toUtf8(const std::vector<unsigned char>& bytes, int table) {
    std::string text;
    text.reserve(bytes.size());
    bool plain = true;
    for (unsigned char byte : bytes) {
        if (byte >= 0x80) {
            plain = false;
            break;
        }
        text += byte < 0x20 ? ' ' : static_cast<char>(byte);
    }
    if (plain)
        return text;
    UConverter* page = converter(Common.ccsid(static_cast<unsigned char>(table)));
    if (page == nullptr) {
        for (char& c : text)
            if (static_cast<unsigned char>(c) >= 0x80)
                c = '?';
        return text;
    }
    std::vector<char> source;
    source.reserve(bytes.size());
    for (unsigned char byte : bytes)
        source.push_back(byte < 0x20 ? ' ' : static_cast<char>(byte));
    // The cached converter may keep state from an earlier call, so it is reset before each use.
    ucnv_reset(page);
    // This leaves room for two UTF-16 units per byte plus one, e.g. 10 bytes give 21 units.
    std::vector<UChar> units(bytes.size() * 2 + 1);
    UErrorCode error = U_ZERO_ERROR;
    const int32_t n = ucnv_toUChars(page, units.data(), static_cast<int32_t>(units.size()),
                                    source.data(), static_cast<int32_t>(source.size()), &error);
    // If the conversion fails, the result is one '?' per input byte.
    if (U_FAILURE(error))
        return std::string(bytes.size(), '?');
    icu::UnicodeString unicode(units.data(), n);
    // Any U+FFFD in the result, such as ICU's substitute for an unmapped byte, becomes '?'.
    unicode.findAndReplace(icu::UnicodeString(static_cast<UChar>(0xFFFD)),
                           icu::UnicodeString(static_cast<UChar>('?')));
    text.clear();
    unicode.toUTF8String(text);
    return text;
}

} // namespace zelvo::PrinterManager::API::Raw
