// Fuzz target: the configuration file, read by a printer manager with the TCP service's section.
#include "Fuzz.h"

#include "Helpers.h"
#include "api/tcp/Service.h"
#include "printers/custom/tl60/Config.h"

#include <nlohmann/json.hpp>

namespace {

using zelvo::PrinterManager::PrinterManager;
using zelvo::PrinterManager::API::TCP::Service;
namespace TL60 = zelvo::PrinterManager::Printers::Custom::TL60;

class Target {
public:
    // A file that does not parse, sections of the wrong type or out of range, a file that
    // cannot be written back.
    using Refused =
        fuzz::Refusals<nlohmann::json::exception, std::out_of_range, std::runtime_error>;

    Target() { fuzz::quietLog(); }

    // The input is the file's content. A fresh manager reads it, starts (handing the "printer"
    // section to its driver), merges the sections and writes the file back, as the daemon does
    // at start; the "printer" section is also read by a real model's settings (the TL60's), whose
    // code page then converts text.
    void run(const fuzz::Input& input) {
        fuzz::writeFile(mFile, input.text);
        auto manager = std::make_shared<PrinterManager>("/nonexistent/printer", mFile,
                                                        fuzz::recordingFactory());
        // Never started: a "tcp" section changes its settings without opening a socket.
        Service tcp(manager, 0, false);
        manager->readConfigFile();
        manager->start();
        Refused::attempt([&] { manager->writeConfigFile(); });
        Refused::attempt([&] { manager->getConfig(); });
        manager->stop();

        const nlohmann::json document = nlohmann::json::parse(input.text, nullptr, false);
        if (document.is_object() && document.contains("printer")) {
            TL60::Config printer;
            printer.updateFromJson(document["printer"]);
            printer.charCodeTableNumber();
            printer.fontType();
            printer.reverse();
            // A CCSID that no converter has is refused, as printing with it would be.
            fuzz::Refusals<std::invalid_argument>::attempt(
                [&] { Helpers::utf8ToIbmCcsid("Grüße, 10 € ±", printer.ibmCcsid()); });
        }
    }

private:
    const std::string mFile = fuzz::scratchDir() + "/voltrin.json";
};

} // namespace

VOLTRIN_FUZZ_TARGET(Target)
