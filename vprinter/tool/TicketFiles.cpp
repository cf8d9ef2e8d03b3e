// voltrin-vprinter's ticket files: numbering and writing.
#include "vprinter/tool/TicketFiles.h"

#include <cstdio>
#include <filesystem>

namespace vprinter::tool {

TicketFiles::TicketFiles(const std::string& dir, const PaperModel& model)
    : mDir(dir.empty() ? "." : dir), mPreview(model) {
    std::filesystem::create_directories(mDir);
}

std::optional<std::string> TicketFiles::add(const Printed& item) {
    // Only when Preview::add reports a finished ticket is one taken and written.
    if (!mPreview.add(item))
        return std::nullopt;
    return write(mPreview.takeTicket());
}

std::optional<std::string> TicketFiles::finish() {
    if (!mPreview.pending())
        return std::nullopt;
    return write(mPreview.finish());
}

std::string TicketFiles::write(const Bitmap& ticket) {
    // Skips existing names: with ticket-0001.png and ticket-0002.png present and mNext at 1, it
    // writes ticket-0003.png and leaves mNext at 4, so later calls never test those names again.
    for (;; ++mNext) {
        char name[32];
        std::snprintf(name, sizeof name, "ticket-%04d.png", mNext);
        const std::string path = (std::filesystem::path(mDir) / name).string();
        if (std::filesystem::exists(path))
            continue;
        ++mNext;
        ticket.writePng(path);
        return path;
    }
}

} // namespace vprinter::tool
