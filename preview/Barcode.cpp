// preview::encodeBarcode: ESC/POS barcode types mapped to zint symbologies.
#include "preview/Barcode.h"

#include <zint.h>

#include <memory>
#include <stdexcept>

namespace preview {

namespace {

// Each row gives the GS k type numbers for both command forms; -1 marks a type that has only the
// length-byte form.
struct Symbology {
    int nul;   // GS k m, data ended by NUL
    int sized; // GS k m, data with a length byte
    int zint;
    const char* name;
};

// The ESC/POS types (both forms of GS k) and the zint symbology drawing them.
constexpr Symbology Symbologies[] = {
    {0, 65, BARCODE_UPCA, "UPC-A"},       {1, 66, BARCODE_UPCE, "UPC-E"},
    {2, 67, BARCODE_EANX, "EAN-13"},      {3, 68, BARCODE_EANX, "EAN-8"},
    {4, 69, BARCODE_CODE39, "CODE39"},    {5, 70, BARCODE_C25INTER, "ITF"},
    {6, 71, BARCODE_CODABAR, "CODABAR"},  {-1, 72, BARCODE_CODE93, "CODE93"},
    {-1, 73, BARCODE_CODE128, "CODE128"}, {-1, 90, BARCODE_CODE32, "CODE32"},
};

struct SymbolDeleter {
    void operator()(zint_symbol* s) const { ZBarcode_Delete(s); }
};

// zint keeps each row's modules as bits, least significant first.
bool moduleSet(const zint_symbol& s, int row, int column) {
    // column >> 3 selects the byte and column & 7 the bit within it: column 10 reads bit 2 of byte
    // 1.
    return (s.encoded_data[row][column >> 3] >> (column & 7)) & 1;
}

} // namespace

BarcodeModules encodeBarcode(int m, const Bytes& data) {
    const Symbology* found = nullptr;
    for (const auto& s : Symbologies)
        if (s.nul == m || s.sized == m)
            found = &s;
    if (!found)
        throw std::runtime_error("barcode type " + std::to_string(m) + " is not supported");

    std::string text(data.begin(), data.end());
    // "{B123" becomes "123"; a bare "{B" leaves nothing, and the next check throws.
    if (found->zint == BARCODE_CODE128 && text.size() >= 2 && text[0] == '{' &&
        (text[1] == 'A' || text[1] == 'B' || text[1] == 'C'))
        text.erase(0, 2);
    if (text.empty())
        throw std::runtime_error(std::string(found->name) + " barcode without data");

    std::unique_ptr<zint_symbol, SymbolDeleter> symbol(ZBarcode_Create());
    if (!symbol)
        throw std::runtime_error("zint: out of memory");
    symbol->symbology = found->zint;
    // DATA_MODE makes zint take the bytes as they are, without reading them as UTF-8.
    symbol->input_mode = DATA_MODE;
    const int result =
        ZBarcode_Encode(symbol.get(), reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<int>(text.size()));
    // zint reports warnings with values below ZINT_ERROR; those symbols are still drawn.
    if (result >= ZINT_ERROR)
        throw std::runtime_error(std::string(found->name) + " barcode \"" + text +
                                 "\" cannot be encoded: " + symbol->errtxt);

    BarcodeModules out;
    for (int row = 0; row < symbol->rows; ++row) {
        // Each row is unpacked from zint's bit-packed form into width flags, true for a bar.
        std::vector<bool> modules(static_cast<std::size_t>(symbol->width));
        for (int column = 0; column < symbol->width; ++column)
            modules[static_cast<std::size_t>(column)] = moduleSet(*symbol, row, column);
        out.rows.push_back(std::move(modules));
    }
    // zint's own human readable text, which may carry check digits, is preferred; the input text
    // is used only when zint leaves it empty.
    out.text = reinterpret_cast<const char*>(symbol->text);
    if (out.text.empty())
        out.text = text;
    return out;
}

} // namespace preview
