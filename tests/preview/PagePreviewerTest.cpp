// The in-process previewer and the daemon's metrics: a preview prints on a printer of its own,
// so nothing it writes counts as sent to the daemon's printer, not even what a kept preview
// printer's own threads write afterwards (the XPM80 asks for its status every second).
#include "preview/page/PagePreviewer.h"
#include "manager/Models.h"
#include "metrics/Counters.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using zelvo::PrinterManager::Metrics::Counters;

TEST(PagePreviewer, NothingItsPrintersWriteIsCountedAsSent) {
    const uint64_t before = Counters::global().bytes();
    preview::PagePreviewer previewer;
    // Every model, the XPM80 among the two kept at the end.
    std::vector<std::string> models = zelvo::PrinterManager::modelNames();
    std::erase(models, "xpm80");
    models.push_back("xpm80");
    for (const std::string& model : models) {
        const auto png = previewer.png(
            preview::PageRequest::parse(nlohmann::json::array({"Preview only", "@cut"})), model);
        EXPECT_FALSE(png.empty()) << model;
    }
    // Both printers are kept: the XPM80's poll thread runs on.
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(Counters::global().bytes(), before);
    EXPECT_EQ(Counters::global().tickets(), 0u);
}
