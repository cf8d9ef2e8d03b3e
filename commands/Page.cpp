// Commands::Page: printing a page's lines under the ticket lock, with one reprint.
#include "commands/Page.h"

#include "Helpers.h"
#include "printers/DeviceError.h"

#include <stdexcept>

namespace zelvo::PrinterManager::Commands {

namespace {

using nlohmann::json;

const std::string TicketRejection = "automatic ticket rejection";

} // namespace

json PageOutcome::document() const {
    json document =
        completed ? json{{"completed", true}} : json{{"completed", false}, {"error", error}};
    if (!warnings.empty())
        document["warnings"] = warnings;
    return document;
}

std::vector<json> pageLines(const json& page) {
    std::vector<json> lines;
    if (page.is_array() || page.is_object()) {
        for (const auto& element : page)
            lines.push_back(element);
    } else if (!page.is_null()) {
        lines.push_back(page);
    }
    return lines;
}

PageOutcome printPage(Interpreter& interpreter, PrinterManager& manager, const json& page) {
    size_t index = 0;
    std::string current;
    const std::vector<json> lines = pageLines(page);
    const auto print = [&] {
        index = 0;
        for (const json& line : lines) {
            const std::string text = line.get<std::string>(); // type error for a non-string
            current = text;
            if (current.empty() || current[0] != '@')
                current = "@utf8='" + Helpers::escapeChar(text, '\'') + "'";
            interpreter.parse(current);
            ++index;
        }
    };

    PageOutcome outcome;
    const auto failure = [&](const std::exception& e, bool printerFault) {
        json description = e.what();
        if (json::accept(e.what()))
            description = json::parse(e.what());
        outcome.error = {{"command", current}, {"description", description}, {"index", index}};
        // A failure that left the printer absent or not ready is the printer's, whatever the
        // exception: the status gate refuses a printer in error, and no driver means no printer.
        outcome.printerFault = printerFault || !manager.active() || manager.status().hasError();
    };

    const auto ticket = manager.holdTicket();
    manager.takeTextWarnings(); // what others printed before the ticket is not the page's
    try {
        try {
            print();
        } catch (const std::runtime_error& e) {
            // The printer refused the ticket: the whole page once more from its first line.
            if (e.what() != TicketRejection)
                throw;
            manager.takeTextWarnings(); // the reprint reports its own
            print();
        }
        outcome.completed = true;
    } catch (const Printers::DeviceError& e) {
        failure(e, true);
    } catch (const std::runtime_error& e) {
        failure(e, e.what() == TicketRejection);
    } catch (const std::exception& e) {
        failure(e, false);
    }
    outcome.warnings = manager.takeTextWarnings();
    return outcome;
}

} // namespace zelvo::PrinterManager::Commands
