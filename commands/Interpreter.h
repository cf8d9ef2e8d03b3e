// Commands::Interpreter: the command language of a line ("@bold feed 3", or text to print),
// shared by every interface that takes lines (TCP, MQTT pages, the job queue).
#pragma once

#include "Log.h"
#include "commands/Message.h"
#include "commands/RasterSource.h"
#include "manager/PrinterManager.h"

#include <map>
#include <memory>
#include <string>

namespace zelvo::PrinterManager::Commands {

// Keeps no state of its own, so any thread may call it; every printer operation goes through
// the manager's facade.
class Interpreter {
public:
    explicit Interpreter(std::shared_ptr<PrinterManager> manager);

    // The reply to one line: "OK\r\n" lines, each preceded by a command's output line. A line
    // without a leading "@" prints as text. Failures are standard exceptions whose text
    // reaches the client. "imgb" reads its raster from `raster` and fails without one.
    std::string parse(const std::string& line, RasterSource* raster = nullptr);
    // "[0x" + the status bits as 8 lower-case hex digits + "]".
    std::string status();

private:
    using Command = std::string (Interpreter::*)(Message&, RasterSource* raster);
    static const std::map<std::string, Command> mCommands;

    // Style commands: the current style with one field changed.
    template <typename Change> std::string changeStyle(Change change);

    std::string barcode(Message& message, RasterSource* raster);
    std::string bold(Message& message, RasterSource* raster);
    std::string center(Message& message, RasterSource* raster);
    std::string charspace(Message& message, RasterSource* raster);
    std::string cut(Message& message, RasterSource* raster);
    std::string defaults(Message& message, RasterSource* raster);
    std::string feed(Message& message, RasterSource* raster);
    std::string font(Message& message, RasterSource* raster);
    std::string fontSize(Message& message, RasterSource* raster);
    std::string fullcut(Message& message, RasterSource* raster);
    std::string hex(Message& message, RasterSource* raster);
    std::string img(Message& message, RasterSource* raster);
    std::string imgb(Message& message, RasterSource* raster);
    std::string left(Message& message, RasterSource* raster);
    std::string normal(Message& message, RasterSource* raster);
    std::string nounderline(Message& message, RasterSource* raster);
    std::string partialcut(Message& message, RasterSource* raster);
    std::string qrcode(Message& message, RasterSource* raster);
    std::string reset(Message& message, RasterSource* raster);
    std::string reverse(Message& message, RasterSource* raster);
    std::string right(Message& message, RasterSource* raster);
    std::string statusCommand(Message& message, RasterSource* raster);
    std::string underline(Message& message, RasterSource* raster);
    std::string utf8(Message& message, RasterSource* raster);
    std::string verify(Message& message, RasterSource* raster);

    static void log(Log::Level level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

    const std::shared_ptr<PrinterManager> mPrinterManager;
};

} // namespace zelvo::PrinterManager::Commands
