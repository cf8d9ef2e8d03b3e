// vprinter::Models: every virtual printer model, by the short name the daemon also uses.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "preview/PaperModel.h"
#include "vprinter/Printed.h"
#include "vprinter/PtyPair.h"
#include "vprinter/VirtualPrinter.h"

namespace vprinter {

using preview::Capd247Paper;
using preview::Kpm54Paper;
using preview::Mplus2Paper;
using preview::PaperModel;
using preview::Sk1211Paper;
using preview::Sk1311Paper;
using preview::Tl60Paper;
using preview::Xpm80Paper;

// Callbacks a printer is started with; both run on the printer's own thread.
struct PrinterHooks {
    std::function<void(const std::string&)> trace; // one line per item / message; may be empty
    std::function<void(const Printed&)> onPrinted; // each decoded item, in order
    // As fast as the pseudo-terminal goes: no line speed, no pause between two messages (for
    // previews, which want the driver's bytes, not the printer's timing).
    bool fast = false;

    // Sets these hooks (and the speed) in a model's options.
    void applyTo(PrinterOptions& options) const {
        options.trace = trace;
        options.onPrinted = onPrinted;
        if (fast) {
            options.baud = 0;
            options.messageGap = std::chrono::milliseconds(0);
        }
    }
};

// One row: {"name", &ItsPaper, &startModel<ItsClass>} (see VirtualPrinter.h for the class).
struct Model {
    const char* name;        // the --model value, e.g. "tl60"
    const PaperModel* paper; // geometry of its tickets (the preview's width in dots)
    // Starts the printer on `pty`'s master (taken over).
    std::unique_ptr<VirtualPrinter> (*start)(PtyPair& pty, const PrinterHooks& hooks);
};

// Starts a model class with its default options and the hooks.
template <typename Printer>
std::unique_ptr<VirtualPrinter> startModel(PtyPair& pty, const PrinterHooks& hooks) {
    typename Printer::Options options;
    hooks.applyTo(options);
    return std::make_unique<Printer>(pty, std::move(options));
}

// Every model, in a fixed order.
const std::vector<Model>& models();
// The model called `name`, or null.
const Model* findModel(const std::string& name);

} // namespace vprinter
