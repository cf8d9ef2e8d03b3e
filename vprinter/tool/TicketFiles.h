// voltrin-vprinter's ticket files: previews of printed tickets written as numbered PNG files.
#pragma once

#include <optional>
#include <string>

#include "preview/Preview.h"
#include "vprinter/Printed.h"

namespace vprinter::tool {

using preview::Bitmap;
using preview::PaperModel;
using preview::Preview;

// Draws items with a Preview and writes each finished ticket as <dir>/ticket-NNNN.png, numbered
// from 0001 and skipping names already taken. Not thread-safe: one owner.
class TicketFiles {
public:
    // Creates `dir` if missing. Throws (std::runtime_error, std::filesystem_error) when the
    // fonts or the directory are not to be had.
    TicketFiles(const std::string& dir, const PaperModel& model);

    // Adds an item; the path written when it was a cut that ended a ticket.
    std::optional<std::string> add(const Printed& item);
    // Writes the ticket printed since the last cut, if any; its path.
    std::optional<std::string> finish();

private:
    std::string write(const Bitmap& ticket);

    std::string mDir;
    Preview mPreview;
    int mNext = 1;
};

} // namespace vprinter::tool
