// Commands::Interpreter: the line interpreter and its command table.
#include "commands/Interpreter.h"

#include "Helpers.h"
#include "String.h"

#include <cstdarg>
#include <cstdint>
#include <stdexcept>

namespace zelvo::PrinterManager::Commands {

namespace {

// The largest raster one "imgb" request may make the daemon allocate: far above any printer's
// width, far below what would exhaust memory.
constexpr int64_t MaxRasterBytes = 64LL << 20;

// The next token converted when it is numeric (and then consumed); none otherwise.
bool numericArgument(Message& message, int64_t& value) {
    // Peeks first and consumes only a numeric token, so a following command word stays for parse's
    // loop and `value` keeps the caller's default. "@feed bold" feeds 1 line and then sets bold.
    const std::string token = message.peek();
    if (!String::isNumeric(token))
        return false;
    value = String::toInteger(token);
    message.consume();
    return true;
}

// Consumes whatever the next token is. At the end of the text consume does nothing and the result
// is empty, so a command missing its argument gets an empty string here rather than an error.
std::string takeToken(Message& message) {
    std::string token = message.peek();
    message.consume();
    return token;
}

} // namespace

// Looked up by an exact, case-sensitive match on each command word. Message rewrites "font_x" as
// "fontSize=", so the "fontSize" entry serves both forms. "cut" and "partialcut" both call
// cut(false).
const std::map<std::string, Interpreter::Command> Interpreter::mCommands = {
    {"barcode", &Interpreter::barcode},
    {"bold", &Interpreter::bold},
    {"center", &Interpreter::center},
    {"charspace", &Interpreter::charspace},
    {"cut", &Interpreter::cut},
    {"default", &Interpreter::defaults},
    {"feed", &Interpreter::feed},
    {"font", &Interpreter::font},
    {"fontSize", &Interpreter::fontSize},
    {"fullcut", &Interpreter::fullcut},
    {"hex", &Interpreter::hex},
    {"img", &Interpreter::img},
    {"imgb", &Interpreter::imgb},
    {"left", &Interpreter::left},
    {"normal", &Interpreter::normal},
    {"nounderline", &Interpreter::nounderline},
    {"partialcut", &Interpreter::partialcut},
    {"qrcode", &Interpreter::qrcode},
    {"reset", &Interpreter::reset},
    {"reverse", &Interpreter::reverse},
    {"right", &Interpreter::right},
    {"status", &Interpreter::statusCommand},
    {"underline", &Interpreter::underline},
    {"utf8", &Interpreter::utf8},
    {"verify", &Interpreter::verify},
};

Interpreter::Interpreter(std::shared_ptr<PrinterManager> manager)
    : mPrinterManager(std::move(manager)) {}

// Bits 0 and 2 set give "[0x00000005]".
std::string Interpreter::status() {
    return String::format("[0x%08lx]", mPrinterManager->status().toBitset().to_ulong());
}

// Commands run in turn on the one shared message. If one throws, those before it have already
// reached the printer, and the reply built so far is lost with the exception. "@bold feed 3" runs
// bold, then feed, which takes "3", and returns "OK\r\nOK\r\n".
std::string Interpreter::parse(const std::string& line, RasterSource* raster) {
    // Any line without a leading '@', the empty line included, goes whole to printLine and is
    // answered with a single OK.
    if (line.empty() || line[0] != '@') {
        mPrinterManager->printLine(line);
        return "OK\r\n";
    }
    Message message(line);
    std::string reply;
    for (;;) {
        const std::string token = message.peek();
        // peek is also empty for a quoted empty token (''), which ends the line there as the end
        // of the text does. A bare "@" gives an empty reply.
        if (token.empty())
            return reply;
        message.consume();
        log(Log::Debug, "Next token: \"%s\"", token.c_str());
        const auto command = mCommands.find(token);
        if (command == mCommands.end())
            throw std::invalid_argument(String::format("Not a valid command: [%s]", token.c_str()));
        // Each command consumes its own arguments, so the next peek lands on the next command
        // word.
        const std::string output = (this->*command->second)(message, raster);
        if (!output.empty())
            reply += output + "\r\n";
        reply += "OK\r\n";
    }
}

// Copies the manager's style, applies the one change and writes the whole style back. It returns
// no output, so parse adds only OK.
template <typename Change> std::string Interpreter::changeStyle(Change change) {
    Types::Style style = mPrinterManager->getStyle();
    change(style);
    mPrinterManager->setStyle(style);
    return {};
}

// Reads the data token, then at most two option keywords in either order. A third keyword or any
// other token is left for parse as the next command, and absent options stay empty. "@barcode 123
// barhri 1 bartype 2 cut" prints the barcode, then cuts.
std::string Interpreter::barcode(Message& message, RasterSource*) {
    const std::string data = takeToken(message);
    std::string type;
    std::string hri;
    for (int option = 0; option < 2; ++option) {
        const std::string keyword = message.peek();
        if (keyword == "bartype") {
            message.consume();
            type = takeToken(message);
        } else if (keyword == "barhri") {
            message.consume();
            hri = takeToken(message);
        } else {
            break;
        }
    }
    mPrinterManager->printBarcode(Types::Barcode(data, type, hri));
    return {};
}

std::string Interpreter::bold(Message&, RasterSource*) {
    return changeStyle([](Types::Style& s) { s.setBold(true); });
}

std::string Interpreter::center(Message&, RasterSource*) {
    return changeStyle([](Types::Style& s) { s.setAlign(Types::Style::Center); });
}

// Without a numeric argument the spacing stays 0, so "@charspace" alone sets spacing 0.
std::string Interpreter::charspace(Message& message, RasterSource*) {
    int64_t space = 0;
    numericArgument(message, space);
    if (space < 0 || space > 255)
        throw std::invalid_argument(
            String::format("Invalid character spacing '%lld'", static_cast<long long>(space)));
    return changeStyle([space](Types::Style& s) { s.setSpace(static_cast<unsigned long>(space)); });
}

std::string Interpreter::cut(Message&, RasterSource*) {
    mPrinterManager->cut(false);
    return {};
}

std::string Interpreter::defaults(Message&, RasterSource*) {
    mPrinterManager->defaults();
    return {};
}

std::string Interpreter::feed(Message& message, RasterSource*) {
    int64_t lines = 1;
    numericArgument(message, lines);
    if (lines < 0 || lines > 255)
        throw std::invalid_argument(
            String::format("Invalid feed '%lld'", static_cast<long long>(lines)));
    mPrinterManager->feed(static_cast<unsigned long>(lines));
    return {};
}

// Only the exact tokens "0" (FontA) and "1" (FontB) pass.
std::string Interpreter::font(Message& message, RasterSource*) {
    const std::string type = takeToken(message);
    if (type != "0" && type != "1")
        throw std::invalid_argument(String::format("Invalid font type '%s'", type.c_str()));
    return changeStyle([&type](Types::Style& s) {
        s.setType(type == "0" ? Types::Style::FontA : Types::Style::FontB);
    });
}

// "@font_x2" becomes "fontSize=2"; the token "2" passes the 1..8 check and the style size becomes
// 1.
std::string Interpreter::fontSize(Message& message, RasterSource*) {
    const std::string token = takeToken(message);
    // Sizes count from 1 on the wire and from 0 in the style; the printers magnify up to 8.
    const int64_t size = String::toInteger(token);
    if (size < 1 || size > 8)
        throw std::invalid_argument(String::format("Invalid font size '%s'", token.c_str()));
    return changeStyle(
        [size](Types::Style& s) { s.setSize(static_cast<unsigned long>(size - 1)); });
}

std::string Interpreter::fullcut(Message&, RasterSource*) {
    mPrinterManager->cut(true);
    return {};
}

std::string Interpreter::hex(Message& message, RasterSource*) {
    const std::string text = takeToken(message);
    // A character that is no hex digit would become a byte nobody asked for.
    if (!Helpers::isHexText(text))
        throw std::invalid_argument("Not valid hex data");
    const std::vector<unsigned char> bytes = Helpers::hexToBytes(text);
    mPrinterManager->printLine(std::string(bytes.begin(), bytes.end()));
    return {};
}

std::string Interpreter::img(Message& message, RasterSource*) {
    mPrinterManager->printImg(takeToken(message));
    return {};
}

// A single number is taken as the width, and the missing height throws. Each side is capped at
// MaxRasterBytes * 8 before they are multiplied, so the product fits int64. The byte count (width
// * height / 8, rounded down) is capped at 64 MiB, which also fits the int32. For example, 384 x
// 100 expects 4800 bytes.
std::string Interpreter::imgb(Message& message, RasterSource* raster) {
    int64_t width = 0;
    int64_t height = 0;
    numericArgument(message, width);
    const bool haveHeight = numericArgument(message, height);
    if (!haveHeight || width <= 0 || height <= 0 || width > MaxRasterBytes * 8 ||
        height > MaxRasterBytes * 8 || (width * height) >> 3 > MaxRasterBytes)
        throw std::invalid_argument("Could not parse image dimensions");
    const int32_t expected = static_cast<int32_t>((width * height) >> 3);
    // Checked after the dimensions, so a malformed imgb reports its dimensions even without a
    // connection.
    if (raster == nullptr || !raster->connected())
        throw std::invalid_argument("Raster upload needs a TCP connection");

    raster->prompt();
    log(Log::Debug, "Waiting to read %d bytes...", expected);
    std::vector<unsigned char> bytes;
    bytes.reserve(static_cast<size_t>(expected));
    const int received = raster->read(bytes, expected);
    // A short read, or -1 from a failed connection, becomes an ERROR output line, not an
    // exception. Nothing is printed, parse still appends OK, and the line's remaining tokens run.
    if (received != expected)
        return String::format("ERROR byte number was not met: %d of %d", received, expected);
    mPrinterManager->printImgBuffer(bytes, static_cast<unsigned long>(width),
                                    static_cast<unsigned long>(height));
    return {};
}

std::string Interpreter::left(Message&, RasterSource*) {
    return changeStyle([](Types::Style& s) { s.setAlign(Types::Style::Left); });
}

std::string Interpreter::normal(Message&, RasterSource*) {
    return changeStyle([](Types::Style& s) { s.setBold(false); });
}

std::string Interpreter::nounderline(Message&, RasterSource*) {
    return changeStyle([](Types::Style& s) { s.setUnderlined(false); });
}

std::string Interpreter::partialcut(Message&, RasterSource*) {
    mPrinterManager->cut(false);
    return {};
}

// The level stays empty unless the keyword "qrlevel" follows the data; the token after it is then
// the level.
std::string Interpreter::qrcode(Message& message, RasterSource*) {
    const std::string data = takeToken(message);
    std::string level;
    if (message.peek() == "qrlevel") {
        message.consume();
        level = takeToken(message);
    }
    mPrinterManager->printQR(Types::QrCode(data, level));
    return {};
}

std::string Interpreter::reset(Message&, RasterSource*) {
    mPrinterManager->reset();
    return {};
}

// On by default. Only a numeric next token is consumed and turned into the flag by String::toBool,
// so "@reverse bold" sets reverse on and then runs bold.
std::string Interpreter::reverse(Message& message, RasterSource*) {
    bool on = true;
    const std::string token = message.peek();
    if (String::isNumeric(token)) {
        on = String::toBool(token);
        message.consume();
    }
    return changeStyle([on](Types::Style& s) { s.setReverse(on); });
}

std::string Interpreter::right(Message&, RasterSource*) {
    return changeStyle([](Types::Style& s) { s.setAlign(Types::Style::Right); });
}

std::string Interpreter::statusCommand(Message&, RasterSource*) {
    return status();
}

std::string Interpreter::underline(Message&, RasterSource*) {
    return changeStyle([](Types::Style& s) { s.setUnderlined(true); });
}

// The text is one token, so text holding spaces, "=" or "," must be quoted, as printPage does with
// "@utf8='...'".
std::string Interpreter::utf8(Message& message, RasterSource*) {
    mPrinterManager->printUtf8Line(takeToken(message));
    return {};
}

std::string Interpreter::verify(Message&, RasterSource*) {
    mPrinterManager->verify();
    return {};
}

// Each message gets the "[Commands::Interpreter] " tag ahead of its formatted text.
void Interpreter::log(Log::Level level, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    Log::vprintTagged(level, "[Commands::Interpreter] ", fmt, args);
    va_end(args);
}

} // namespace zelvo::PrinterManager::Commands
