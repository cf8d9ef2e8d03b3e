// CommandLine: options, help texts and flag counting.
#include "CommandLine.h"

#include "Project.h"
#include "manager/Models.h"

#include <CLI/CLI.hpp>

#include <algorithm>

Log::Level CommandLine::level() const {
    switch (verbosity) {
    case 0:
        return Log::Error;
    case 1:
        return Log::Warning;
    case 2:
        return Log::Info;
    default:
        return Log::Debug;
    }
}

// Every field is reset before CLI11 binds the options, so a reused CommandLine keeps nothing from
// an earlier call, and each option keeps this value when the command line does not give it.
std::optional<int> CommandLine::parse(int argc, const char* const* argv, CommandLine& out) {
    out.device = getDefaultDevicePath();
    out.configFile = getDefaultConfigFile();
    out.port = getDefaultPort();
    out.verbosity = 2;
    out.global = false;
    out.stdErr = false;
    out.model.clear();
    out.deviceGiven = false;

    CLI::App app{getBanner(), ""};
    // The positional "device" and "-d" are one option; its pointer is kept so that its count can
    // set deviceGiven after parsing.
    CLI::Option* device =
        app.add_option("device,-d,--device", out.device,
                       "Device. Default is the configuration file's \"device\", else '" +
                           getDefaultDevicePath() + "'.");
    app.add_option("-f,--conf", out.configFile,
                   "Configuration file. Default is '" + getDefaultConfigFile() + "'.");
    app.add_option("-p,--port", out.port,
                   "Listen on this port. Default is '" + std::to_string(getDefaultPort()) + "'.");
    app.add_option("--verbose", out.verbosity, "Sets verbosity level of log messages.");
    // These flags bind no variable: their presence is read after parsing through app.count.
    app.add_flag("-g,--global")->description("Listen on any address, not just localhost.");
    app.add_flag("-V,--version")->description("Print version and exit.");
    app.add_flag("-e,--stderr")->description("Print messages to stderr as well as syslog.");
    app.add_flag("-v")->description("Increases verbosity level of log messages by 1.");
    const std::vector<std::string> names = zelvo::PrinterManager::modelNames();
    std::string list;
    // The names are joined with ", ", so the names a and b give "a, b" in the help text.
    for (const auto& name : names)
        list += (list.empty() ? "" : ", ") + name;
    // IsMember turns a model outside the known names into a ParseError, which reaches the catch
    // below.
    app.add_option("-m,--model", out.model,
                   "Printer model, for printers behind adapters that do not identify them (" +
                       list + "). Default is to detect it.")
        ->check(CLI::IsMember(names));

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 prints the help or error text here and returns the status: 0 for help, non-zero
        // for a rejected command line.
        return app.exit(e);
    }

    out.deviceGiven = device->count() > 0;
    out.global = app.count("-g") + app.count("--global") > 0;
    // The version request reuses CLI11's help path, so it prints the help text headed by the
    // banner and exits with 0.
    if (app.count("-V") + app.count("--version") > 0)
        return app.exit(CLI::CallForHelp());
    out.stdErr = app.count("-e") + app.count("--stderr") > 0;
    // A "-v" count replaces any "--verbose" value, so "-v -v -v -v -v" gives 5, capped to 3, which
    // level() maps to Debug.
    if (const size_t n = app.count("-v"); n > 0)
        out.verbosity = static_cast<uint32_t>(std::min<size_t>(n, 3));
    return std::nullopt;
}
