// Fuzz target: style JSON documents and barcode / QR descriptors, printed on a recording printer.
#include "Fuzz.h"

#include "types/Barcode.h"
#include "types/QrCode.h"
#include "types/Style.h"

#include <nlohmann/json.hpp>

namespace {

using zelvo::PrinterManager::Types::Barcode;
using zelvo::PrinterManager::Types::QrCode;
using zelvo::PrinterManager::Types::Style;

// The string member `key` of an object, else the empty name (the descriptors' default).
std::string member(const nlohmann::json& document, const char* key) {
    if (document.is_object() && document.contains(key) && document[key].is_string())
        return document[key].get<std::string>();
    return "";
}

class Target {
public:
    // A style refuses a member of the wrong type, a barcode or QR code an unknown name, the
    // driver data it cannot print.
    using Refused =
        fuzz::Refusals<nlohmann::json::exception, std::out_of_range, std::invalid_argument>;

    // The input is one JSON document. It is read as a style (and the style printed with), as a
    // barcode {"code", "type", "hri"} and as a QR code {"code", "level"}; each step runs even
    // when an earlier one refused the document.
    void run(const fuzz::Input& input) {
        mRig.fresh();
        const nlohmann::json document = nlohmann::json::parse(input.text, nullptr, false);
        if (document.is_discarded())
            return;
        Refused::attempt([&] {
            Style style(document);
            Style(style.toJson());
            mRig.driver().setStyle(style);
            mRig.driver().printUtf8Line("Style");
        });
        Refused::attempt([&] {
            mRig.driver().printBarcode(Barcode(member(document, "code"), member(document, "type"),
                                               member(document, "hri")));
        });
        Refused::attempt([&] {
            mRig.driver().printQR(QrCode(member(document, "code"), member(document, "level")));
        });
    }

private:
    fuzz::RecordingRig mRig;
};

} // namespace

VOLTRIN_FUZZ_TARGET(Target)
