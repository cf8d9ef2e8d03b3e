// API::MQTT::Service: the command handlers and the documents they answer with.
#include "api/mqtt/Service.h"

#include "api/mqtt/Payload.h"

#include "Helpers.h"
#include "Project.h"
#include "String.h"

#include <cstdint>
#include <functional>
#include <stdexcept>

namespace zelvo::PrinterManager::API::MQTT {

namespace {

using nlohmann::json;

// A request of 256 lines or more is refused before anything reaches the printer; 0 passes this
// bound.
constexpr uint64_t MaxFeedLines = 255; // the printers feed at most 255 lines per command

// The payload as a JSON document; a parse error carries the parser's own text.
json parsePayload(const std::string& payload) {
    // Malformed text, and also an empty string, makes the parser throw its parse_error, which the
    // handler lets propagate.
    return json::parse(payload);
}

// The member as an unsigned number: the JSON library's type error for a missing or mistyped
// member, and a clear error for a negative one (which would otherwise wrap around).
uint64_t unsignedMember(json& document, const char* key) {
    // operator[] on the mutable document inserts a null member when the key is missing, so the get
    // below throws the library's type_error instead of reading garbage.
    json& value = document[key];
    // Both signed and unsigned integers report is_number_integer, but only a signed one can be
    // below zero: {"lines": -1} throws "lines must not be negative" instead of becoming
    // 18446744073709551615.
    if (value.is_number_integer() && !value.is_number_unsigned() && value.get<int64_t>() < 0)
        throw std::invalid_argument(String::format("%s must not be negative", key));
    return value.get<uint64_t>();
}

// An optional string member: empty when missing or null.
std::string optionalString(json& document, const char* key) {
    json& value = document[key];
    // A member that is present but neither null nor a string throws the library's type_error.
    return value.is_null() ? std::string() : value.get<std::string>();
}

// A query of the printer's identity, or null when it fails (no driver, for instance).
json identity(const std::function<std::string()>& query) {
    // Only std::exception is caught; the failing query turns into a JSON null, so one missing
    // driver call leaves the other members of deviceInfo filled.
    try {
        return query();
    } catch (const std::exception&) {
        return nullptr;
    }
}

} // namespace

// Commands by their topic below the base, matched by exact name; these handlers receive only the
// payload.
const std::map<std::string, Service::Handler> Service::mSubscriptions = {
    {"config/get", &Service::getConfig},
    {"config/set", &Service::setConfig},
    {"cut", &Service::cut},
    {"defaults", &Service::defaults},
    {"feed", &Service::feed},
    {"fullcut", &Service::fullCut},
    {"info/get", &Service::getInfo},
    {"print/barcode", &Service::printBarcode},
    {"print/hex", &Service::printHex},
    {"print/image", &Service::printImg},
    {"print/image/buffer", &Service::printImgBuffer},
    {"print/job/get", &Service::getJobs},
    {"print/line", &Service::printLine},
    {"print/qr", &Service::printQr},
    {"reset", &Service::reset},
    {"status/get", &Service::getStatus},
    {"style/get", &Service::getStyle},
    {"style/set", &Service::setStyle},
    {"ticket/last/get", &Service::getLastTicket},
};

// Commands whose handler also receives a request id alongside the payload.
const std::map<std::string, Service::RpcHandler> Service::mRpcSubscriptions = {
    {"print/job", &Service::printJob},
    {"print/page", &Service::printPage},
};

Message Service::getConfig(const std::string&) {
    json config = mPrinterManager->getConfig();
    // Every client that may read the base topic reads this: the passwords stay here.
    if (config.is_object() && config.contains("mqtt"))
        config["mqtt"] = Config::publicJson(config["mqtt"]);
    // Retained with qos 2, so a client that subscribes later still gets the current configuration.
    return Message("config", payloadText(config), 2, true);
}

Message Service::setConfig(const std::string& payload) {
    // A parse error throws before setConfig runs, so a malformed payload changes nothing; the
    // answer is the configuration as it stands after the change.
    mPrinterManager->setConfig(parsePayload(payload));
    return getConfig("");
}

Message Service::cut(const std::string&) {
    mPrinterManager->cut(false);
    return {};
}

Message Service::defaults(const std::string&) {
    mPrinterManager->defaults();
    return {};
}

Message Service::feed(const std::string& payload) {
    // An empty payload feeds one line; "{}" is not empty and throws, because the missing "lines"
    // reads as null.
    uint64_t lines = 1;
    if (!payload.empty()) {
        json request = parsePayload(payload);
        lines = unsignedMember(request, "lines");
    }
    // {"lines": 300} throws "Invalid feed '300'"; after this check the value fits the cast below
    // without loss.
    if (lines > MaxFeedLines)
        throw std::invalid_argument(
            String::format("Invalid feed '%llu'", static_cast<unsigned long long>(lines)));
    mPrinterManager->feed(static_cast<unsigned long>(lines));
    return {};
}

Message Service::fullCut(const std::string&) {
    mPrinterManager->cut(true);
    return {};
}

json Service::deviceInfo() {
    // Each query is wrapped separately, so the document always has all six members, each a string
    // or null.
    const auto& m = *mPrinterManager;
    return {
        {"firmware", identity([&] { return m.getFirmware(); })},
        {"manufacturer", identity([&] { return m.getManufacturer(); })},
        {"model", identity([&] { return m.getModel(); })},
        {"path", identity([&] { return m.getDevice(); })},
        {"type", identity([&] { return m.getType(); })},
        {"uid", identity([&] { return m.getSerialNumber(); })},
    };
}

Message Service::infoMessage(const json& device) {
    // The identity goes under "device" unchanged, next to the service's type and program version;
    // discoveryLoop publishes it too when a printer with another identity arrives.
    const json info = {
        {"device", device},
        {"service", {{"type", "printer"}, {"version", getProjectVersion()}}},
    };
    return Message("info", payloadText(info), 2, true);
}

Message Service::getInfo(const std::string&) {
    return infoMessage(deviceInfo());
}

Message Service::printBarcode(const std::string& payload) {
    json request = parsePayload(payload);
    // "code" is required and must be a string; "type" and "hri" fall back to empty strings.
    const std::string code = request["code"].get<std::string>();
    const std::string type = optionalString(request, "type");
    const std::string hri = optionalString(request, "hri");
    mPrinterManager->printBarcode(Types::Barcode(code, type, hri));
    return {};
}

Message Service::printHex(const std::string& payload) {
    // The payload is passed on as raw text, not parsed as JSON.
    mPrinterManager->printHex(payload);
    return {};
}

Message Service::printImg(const std::string& payload) {
    json request = parsePayload(payload);
    mPrinterManager->printImg(request["filename"].get<std::string>());
    return {};
}

Message Service::printImgBuffer(const std::string& payload) {
    json request = parsePayload(payload);
    // Both sizes are checked for a negative value before "data", a string of hex digits, is turned
    // into bytes.
    const uint64_t height = unsignedMember(request, "height");
    const uint64_t width = unsignedMember(request, "width");
    const std::vector<unsigned char> bytes =
        Helpers::hexToBytes(request["data"].get<std::string>());
    mPrinterManager->printImgBuffer(bytes, static_cast<unsigned long>(width),
                                    static_cast<unsigned long>(height));
    return {};
}

Message Service::printLine(const std::string& payload) {
    // The payload itself is the line to print, as UTF-8 text.
    mPrinterManager->printUtf8Line(payload);
    return {};
}

Message Service::printQr(const std::string& payload) {
    json request = parsePayload(payload);
    const json& code = request["code"];
    // A missing or null code, {} or [] throws "code is empty"; a non-empty object, array or a
    // number passes here and makes get<std::string> throw a type_error, while "" passes both.
    if (code.is_null() || ((code.is_object() || code.is_array()) && code.empty()))
        throw std::invalid_argument("code is empty");
    const std::string data = code.get<std::string>();
    // An empty level when "errorCorrection" is missing or null.
    const std::string level = optionalString(request, "errorCorrection");
    mPrinterManager->printQR(Types::QrCode(data, level));
    return {};
}

Message Service::reset(const std::string&) {
    mPrinterManager->reset();
    return {};
}

json Service::statusDocument(const Types::Status& status) {
    // The "service" flag follows whether the service has started, read atomically at this moment.
    return statusDocument(status, mStarted.load());
}

json Service::statusDocument(const Types::Status& status, bool service) {
    // The status bits as eight hex digits: bits 0 and 2 set give "0x00000005".
    return {
        {"device", String::format("0x%08lx", status.toBitset().to_ulong())},
        {"printer", status.toJson()},
        {"service", service},
    };
}

Message Service::getStatus(const std::string&) {
    // Retained with qos 2: this is the document the discovery entities read their state and
    // availability from.
    return Message("status", payloadText(statusDocument(mPrinterManager->status())), 2, true);
}

Message Service::getStyle(const std::string&) {
    // Not retained and sent with qos 0, unlike the config and status answers.
    return Message("style", payloadText(mPrinterManager->getStyle().toJson()), 0, false);
}

Message Service::setStyle(const std::string& payload) {
    const json request = parsePayload(payload);
    // The request is merged into the current style, so members it omits keep their values.
    Types::Style style = mPrinterManager->getStyle();
    style.updateFromJson(request);
    mPrinterManager->setStyle(style);
    return getStyle("");
}

} // namespace zelvo::PrinterManager::API::MQTT
