// preview::PagePreviewer: the picture of a page, made without paper.
//
// A page is printed by the model's real driver, through the printer manager and the command
// language exactly as the daemon prints it, but on a virtual printer of that model running in
// this process (a pseudo-terminal): the driver's own bytes are drawn with the shared renderer,
// so the picture shows what that model prints. Nothing reaches the real printer, and no lock of
// the daemon's own manager is taken: a preview never waits for printing, nor printing for it.
//
// The preview printers are kept for the next preview (one per model, the MaxPrinters used last);
// their manager counts nothing in the daemon's metrics.
//
// Threads: any; previews run one at a time (mMutex, taken alone: the preview managers' locks
// are taken under it, never the other way round).
#pragma once

#include <list>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace preview {

// What to draw: the page's lines, for which model, and whether turned by 180 degrees for
// reading (a model that prints upside down shows its ticket as it leaves the printer).
struct PageRequest {
    std::string model; // a short model name; empty: the previewer's default
    nlohmann::json lines;
    bool turned = false;

    // A page (the lines a page request takes), or {"lines": [...], "model": "sk1211",
    // "turned": true} with "model" and "turned" optional. Throws std::invalid_argument for
    // anything else.
    static PageRequest parse(const nlohmann::json& request);
};

// A preview that could not be made; `answer` is the page answer that tells why
// ({"completed": false, "error": {...}}).
class PreviewFailure : public std::runtime_error {
public:
    explicit PreviewFailure(nlohmann::json answer);
    const nlohmann::json answer;
};

class PagePreviewer {
public:
    // Preview printers kept between previews.
    static constexpr std::size_t MaxPrinters = 2;

    PagePreviewer();
    ~PagePreviewer();
    PagePreviewer(const PagePreviewer&) = delete;
    PagePreviewer& operator=(const PagePreviewer&) = delete;

    // The page as a PNG (its tickets one below the other). `model` is used when the request
    // names none; `printerSettings`, when an object, is the "printer" section the driver is
    // given first (the connected printer's settings). Throws PreviewFailure.
    std::vector<unsigned char> png(const PageRequest& request, const std::string& model,
                                   const nlohmann::json& printerSettings = nullptr);

private:
    struct Printer;
    Printer& printerFor(const std::string& model);

    std::mutex mMutex;
    std::list<std::unique_ptr<Printer>> mPrinters; // the one used last first
};

} // namespace preview
