// API::TCP::Service: the line interpreter and its command table.
#include "api/tcp/Service.h"

#include "Helpers.h"
#include "String.h"

#include <chrono>
#include <cstdint>
#include <stdexcept>

namespace zelvo::PrinterManager::API::TCP {

namespace {

constexpr int ReadTimeoutMs = 100;
constexpr int RasterReadTimeoutMs = 10000;
constexpr int UploadPollMs = 100; // a raster upload looks for a new client this often
// The largest raster one "imgb" request may make the daemon allocate: far above any printer's
// width, far below what would exhaust memory.
constexpr int64_t MaxRasterBytes = 64LL << 20;

// The next token converted when it is numeric (and then consumed); none otherwise.
bool numericArgument(Message& message, int64_t& value) {
    // Peeks before consuming, so a token that is not numeric stays in the message for the next
    // command and the caller keeps its initial value. For example, "@feed bold" feeds the default
    // single line and then runs "bold".
    const std::string token = message.peek();
    if (!String::isNumeric(token))
        return false;
    value = String::toInteger(token);
    message.consume();
    return true;
}

// Consumes whatever comes next. At the end of the line this is the empty token that parse treats
// as the end, so a command missing its argument gets an empty string here and no error.
std::string takeToken(Message& message) {
    std::string token = message.peek();
    message.consume();
    return token;
}

} // namespace

// Tokens are looked up exactly, case-sensitively. Each handler gets the message positioned after
// its own name and consumes its own arguments, so what it leaves is read as the next command.
// "cut" and "partialcut" both ask for a partial cut.
const std::map<std::string, Service::Command> Service::mCommands = {
    {"barcode", &Service::barcode},
    {"bold", &Service::bold},
    {"center", &Service::center},
    {"charspace", &Service::charspace},
    {"cut", &Service::cut},
    {"default", &Service::defaults},
    {"feed", &Service::feed},
    {"font", &Service::font},
    {"fontSize", &Service::fontSize},
    {"fullcut", &Service::fullcut},
    {"hex", &Service::hex},
    {"img", &Service::img},
    {"imgb", &Service::imgb},
    {"left", &Service::left},
    {"normal", &Service::normal},
    {"nounderline", &Service::nounderline},
    {"partialcut", &Service::partialcut},
    {"qrcode", &Service::qrcode},
    {"reset", &Service::reset},
    {"reverse", &Service::reverse},
    {"right", &Service::right},
    {"status", &Service::statusCommand},
    {"underline", &Service::underline},
    {"utf8", &Service::utf8},
    {"verify", &Service::verify},
};

// With no client, "imgb" throws because it needs a TCP connection.
std::string Service::parse(const std::string& line) {
    return parse(line, nullptr);
}

// A line that does not start with '@', an empty one included, is printed verbatim and answered
// with a single OK. Otherwise the commands run left to right, each adding its output line (if any)
// and an OK. For example, "@bold status" yields "OK\r\n[0x…]\r\nOK\r\n". An unknown token throws
// after earlier commands have already acted.
std::string Service::parse(const std::string& line, TCPClient* client) {
    if (line.empty() || line[0] != '@') {
        mPrinterManager->printLine(line);
        return "OK\r\n";
    }
    Message message(line);
    std::string reply;
    for (;;) {
        const std::string token = message.peek();
        if (token.empty())
            return reply;
        message.consume();
        log(Log::Debug, "Next token: \"%s\"", token.c_str());
        const auto command = mCommands.find(token);
        if (command == mCommands.end())
            throw std::invalid_argument(String::format("Not a valid command: [%s]", token.c_str()));
        const std::string output = (this->*command->second)(message, client);
        if (!output.empty())
            reply += output + "\r\n";
        reply += "OK\r\n";
    }
}

// Read, change one field, write back: the other style attributes the client set earlier are kept.
// The empty result makes parse answer just OK.
template <typename Change> std::string Service::changeStyle(Change change) {
    Types::Style style = mPrinterManager->getStyle();
    change(style);
    mPrinterManager->setStyle(style);
    return {};
}

// The data is the first token. After it come up to two options in any order; a repeated keyword
// overwrites the earlier value. The first token that is neither option ends the loop unconsumed
// and becomes the next command. An absent type or HRI is passed as an empty string.
std::string Service::barcode(Message& message, TCPClient*) {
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

std::string Service::bold(Message&, TCPClient*) {
    return changeStyle([](Types::Style& s) { s.setBold(true); });
}

std::string Service::center(Message&, TCPClient*) {
    return changeStyle([](Types::Style& s) { s.setAlign(Types::Style::Center); });
}

// A missing or non-numeric argument leaves the spacing at 0, and that token is read as the next
// command. Only 0 to 255 is accepted.
std::string Service::charspace(Message& message, TCPClient*) {
    int64_t space = 0;
    numericArgument(message, space);
    if (space < 0 || space > 255)
        throw std::invalid_argument(
            String::format("Invalid character spacing '%lld'", static_cast<long long>(space)));
    return changeStyle([space](Types::Style& s) { s.setSpace(static_cast<unsigned long>(space)); });
}

std::string Service::cut(Message&, TCPClient*) {
    mPrinterManager->cut(false);
    return {};
}

std::string Service::defaults(Message&, TCPClient*) {
    mPrinterManager->defaults();
    return {};
}

// "@feed" feeds one line and "@feed 3" feeds three. Values above 255 or below 0 throw before
// anything is fed.
std::string Service::feed(Message& message, TCPClient*) {
    int64_t lines = 1;
    numericArgument(message, lines);
    if (lines < 0 || lines > 255)
        throw std::invalid_argument(
            String::format("Invalid feed '%lld'", static_cast<long long>(lines)));
    mPrinterManager->feed(static_cast<unsigned long>(lines));
    return {};
}

// Only the literal tokens "0" and "1" are accepted, so "00" or "A" are refused.
std::string Service::font(Message& message, TCPClient*) {
    const std::string type = takeToken(message);
    if (type != "0" && type != "1")
        throw std::invalid_argument(String::format("Invalid font type '%s'", type.c_str()));
    return changeStyle([&type](Types::Style& s) {
        s.setType(type == "0" ? Types::Style::FontA : Types::Style::FontB);
    });
}

std::string Service::fontSize(Message& message, TCPClient*) {
    const std::string token = takeToken(message);
    // Sizes count from 1 on the wire and from 0 in the style; the printers magnify up to 8.
    const int64_t size = String::toInteger(token);
    if (size < 1 || size > 8)
        throw std::invalid_argument(String::format("Invalid font size '%s'", token.c_str()));
    // For example, "@fontSize 2" stores size 1 in the style.
    return changeStyle(
        [size](Types::Style& s) { s.setSize(static_cast<unsigned long>(size - 1)); });
}

std::string Service::fullcut(Message&, TCPClient*) {
    mPrinterManager->cut(true);
    return {};
}

// The decoded bytes take the same printLine path as a plain line. This lets a client print text
// that would otherwise be parsed as commands, such as a line starting with '@'.
std::string Service::hex(Message& message, TCPClient*) {
    const std::string text = takeToken(message);
    // A character that is no hex digit would become a byte nobody asked for.
    if (!Helpers::isHexText(text))
        throw std::invalid_argument("Not valid hex data");
    const std::vector<unsigned char> bytes = Helpers::hexToBytes(text);
    mPrinterManager->printLine(std::string(bytes.begin(), bytes.end()));
    return {};
}

std::string Service::img(Message& message, TCPClient*) {
    mPrinterManager->printImg(takeToken(message));
    return {};
}

// The raster has one bit per dot, so the byte count is width × height / 8, truncated; for example,
// 384 × 100 needs 4800 bytes. Each side is bounded before multiplying, so the product, at most
// 2^58, cannot overflow int64_t. The 64 MiB cap then lets the count fit the int32_t below.
std::string Service::imgb(Message& message, TCPClient* client) {
    int64_t width = 0;
    int64_t height = 0;
    numericArgument(message, width);
    const bool haveHeight = numericArgument(message, height);
    if (!haveHeight || width <= 0 || height <= 0 || width > MaxRasterBytes * 8 ||
        height > MaxRasterBytes * 8 || (width * height) >> 3 > MaxRasterBytes)
        throw std::invalid_argument("Could not parse image dimensions");
    const int32_t expected = static_cast<int32_t>((width * height) >> 3);
    // Checked after the dimensions, so a malformed size is reported first even without a
    // connection.
    if (client == nullptr || !client->connected())
        throw std::invalid_argument("Raster upload needs a TCP connection");

    // The prompt tells the client to send exactly `expected` raw bytes next, with no line ending.
    client->print(">");
    log(Log::Debug, "Waiting to read %d bytes...", expected);
    std::vector<unsigned char> bytes;
    bytes.reserve(static_cast<size_t>(expected));
    const int received = readUpload(*client, bytes, expected);
    // A short upload is no exception. Its message becomes this command's output, so the client
    // reads the ERROR line followed by OK, and nothing is printed. A failed connection shows here
    // as -1 received.
    if (received != expected)
        return String::format("ERROR byte number was not met: %d of %d", received, expected);
    mPrinterManager->printImgBuffer(bytes, static_cast<unsigned long>(width),
                                    static_cast<unsigned long>(height));
    return {};
}

// Each wait for more bytes may last up to 10 s, so a client that trickles its raster in could
// hold the listener (and so every other client) for as long as it likes. A client that connects
// meanwhile ends the upload: the listener takes the new client over, as it would between lines.
int Service::readUpload(TCPClient& client, std::vector<unsigned char>& bytes, int expected) {
    // A short receive lets the loop look at mListening and new connections often. The line
    // time-out is set back before returning.
    client.setReadTimeout(UploadPollMs);
    auto lastProgress = std::chrono::steady_clock::now();
    int received = 0;
    // A stop ends the upload after the current receive.
    while (received < expected && mListening) {
        // Asks for no more than the bytes still missing, so the client's next line is not taken as
        // raster.
        const int count = client.read(bytes, static_cast<size_t>(expected - received));
        if (count < 0) {
            // -1 never equals `expected`, so imgb reports the failure.
            received = -1;
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        if (count > 0) {
            received += count;
            lastProgress = now;
        } else if (now - lastProgress >= std::chrono::milliseconds(RasterReadTimeoutMs)) {
            break;
        }
        // Looked at after every read, also one that brought bytes: a trickle brings some.
        if (received < expected && !mWaitingClient.connected() && mServer.listening()) {
            try {
                mWaitingClient = mServer.accept();
            } catch (const std::exception& e) {
                log(Log::Error, "Accepting a TCP client failed: %s", e.what());
            }
            // Leaving now keeps `received` below `expected`, so the old client gets the ERROR
            // line. The listener adopts mWaitingClient on its next pass.
            if (mWaitingClient.connected()) {
                log(Log::Warning, "Raster upload given up for a new client");
                break;
            }
        }
    }
    client.setReadTimeout(ReadTimeoutMs);
    return received;
}

std::string Service::left(Message&, TCPClient*) {
    return changeStyle([](Types::Style& s) { s.setAlign(Types::Style::Left); });
}

// Clears only bold; underline, reverse, size and alignment stay as they were.
std::string Service::normal(Message&, TCPClient*) {
    return changeStyle([](Types::Style& s) { s.setBold(false); });
}

std::string Service::nounderline(Message&, TCPClient*) {
    return changeStyle([](Types::Style& s) { s.setUnderlined(false); });
}

std::string Service::partialcut(Message&, TCPClient*) {
    mPrinterManager->cut(false);
    return {};
}

std::string Service::qrcode(Message& message, TCPClient*) {
    const std::string data = takeToken(message);
    std::string level;
    if (message.peek() == "qrlevel") {
        message.consume();
        level = takeToken(message);
    }
    mPrinterManager->printQR(Types::QrCode(data, level));
    return {};
}

std::string Service::reset(Message&, TCPClient*) {
    mPrinterManager->reset();
    return {};
}

// An optional numeric argument sets the state, so "@reverse 0" switches reverse off. Without a
// number it switches reverse on, and a non-numeric next token is left as the next command.
std::string Service::reverse(Message& message, TCPClient*) {
    bool on = true;
    const std::string token = message.peek();
    if (String::isNumeric(token)) {
        on = String::toBool(token);
        message.consume();
    }
    return changeStyle([on](Types::Style& s) { s.setReverse(on); });
}

std::string Service::right(Message&, TCPClient*) {
    return changeStyle([](Types::Style& s) { s.setAlign(Types::Style::Right); });
}

// The status text is returned as an output line, so the client gets it followed by OK.
std::string Service::statusCommand(Message&, TCPClient*) {
    return status();
}

std::string Service::underline(Message&, TCPClient*) {
    return changeStyle([](Types::Style& s) { s.setUnderlined(true); });
}

// Only one token is printed, so the line holds just what the tokenizer returns as that token.
std::string Service::utf8(Message& message, TCPClient*) {
    mPrinterManager->printUtf8Line(takeToken(message));
    return {};
}

std::string Service::verify(Message&, TCPClient*) {
    mPrinterManager->verify();
    return {};
}

} // namespace zelvo::PrinterManager::API::TCP
