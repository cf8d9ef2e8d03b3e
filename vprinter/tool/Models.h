// The virtual printer models the voltrin-vprinter tool can start: one table row per model.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vprinter/Printed.h"
#include "vprinter/PtyPair.h"
#include "vprinter/preview/PaperModel.h"

namespace vprinter::tool {

// What the tool sees of a running virtual printer: its knobs and its end. The model's class
// (e.g. vprinter::Tl60) is wrapped by Running<Model> in Models.cpp.
class RunningPrinter {
public:
    virtual ~RunningPrinter() = default;
    virtual void setPaperOut(bool on) = 0;
    virtual void setPaperNearEnd(bool on) = 0;
    virtual void setCoverOpen(bool on) = 0;
    virtual void setMute(bool on) = 0;
    // Forgets the printer's own history (the tool keeps what it needs through onPrinted).
    virtual void clear() = 0;
    // Stops the printer and closes its end: the driver sees the device vanish.
    virtual void unplug() = 0;
};

// Callbacks a printer is started with; both run on the printer's own thread.
struct PrinterHooks {
    std::function<void(const std::string&)> trace; // one line per item / message; may be empty
    std::function<void(const Printed&)> onPrinted; // each decoded item, in order
};

struct Model {
    const char* name;        // the --model value, e.g. "tl60"
    const PaperModel* paper; // geometry of its tickets
    // Starts the printer on `pty`'s master (taken over).
    std::unique_ptr<RunningPrinter> (*start)(PtyPair& pty, const PrinterHooks& hooks);
};

// Every model, in a fixed order.
const std::vector<Model>& models();
// The model called `name`, or null.
const Model* findModel(const std::string& name);

} // namespace vprinter::tool
