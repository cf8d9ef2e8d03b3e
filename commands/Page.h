// Commands::Page: a page of lines (text, or command lines) printed as one ticket.
#pragma once

#include "commands/Interpreter.h"
#include "manager/PrinterManager.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace zelvo::PrinterManager::Commands {

// How printing a page ended.
struct PageOutcome {
    bool completed = false;
    // The printer, not the page, stopped it: the device failed, the printer was absent or not
    // ready, or it rejected the ticket once more after the reprint. The same page may print
    // whole once the printer is ready again.
    bool printerFault = false;
    // When not completed: {"command": the line as interpreted, "description": the failure's
    // text (a JSON text parsed), "index": the line's index}.
    nlohmann::json error;
    // One for each line of text that needed a fallback (see PrinterManager::takeTextWarnings).
    std::vector<std::string> warnings;

    // {"completed": true}, or {"completed": false, "error": error}; with "warnings" when
    // there are any.
    nlohmann::json document() const;
};

// The page's lines: an array's elements, an object's values in key order, nothing for null,
// any other value alone.
std::vector<nlohmann::json> pageLines(const nlohmann::json& page);

// Prints every line of the page while holding the printer's ticket, so that no line of
// another request lands inside it. A line that is no "@" command line prints as UTF-8 text. A
// ticket the printer rejects is printed once more from its first line. Never throws for
// standard exceptions.
PageOutcome printPage(Interpreter& interpreter, PrinterManager& manager,
                      const nlohmann::json& page);

} // namespace zelvo::PrinterManager::Commands
