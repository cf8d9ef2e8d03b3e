// preview::PagePreviewer: pages printed on in-process virtual printers, and drawn.
#include "preview/page/PagePreviewer.h"

#include "commands/Interpreter.h"
#include "commands/Page.h"
#include "manager/Detection.h"
#include "manager/Models.h"
#include "manager/PrinterManager.h"
#include "preview/Preview.h"
#include "preview/TicketRecorder.h"
#include "printers/LinePacing.h"
#include "vprinter/Models.h"
#include "vprinter/PtyPair.h"

namespace preview {

using nlohmann::json;
using zelvo::PrinterManager::PrinterManager;
namespace Commands = zelvo::PrinterManager::Commands;

namespace {

// Builds the page answer that PreviewFailure carries, {"completed": false, "error":
// {"description": ...}}, so every failure of a preview has the same shape as a failed page.
json failureAnswer(const std::string& description) {
    return json{{"completed", false}, {"error", {{"description", description}}}};
}

} // namespace

// Only an object holding "lines" is the wrapped form; any other value, including an object without
// "lines", is taken whole as the page, so {"model": "x"} alone becomes the lines and is then
// printed as a page.
PageRequest PageRequest::parse(const json& request) {
    PageRequest out;
    if (request.is_object() && request.contains("lines")) {
        // Any key of the wrapped form besides the three is refused, so a misspelt "turn" fails
        // instead of being ignored.
        for (const auto& [key, value] : request.items())
            if (key != "lines" && key != "model" && key != "turned")
                throw std::invalid_argument("Unknown key '" + key + "' in a preview request");
        out.lines = request["lines"];
        if (request.contains("model")) {
            if (!request["model"].is_string())
                throw std::invalid_argument("'model' must be a model's name");
            out.model = request["model"].get<std::string>();
        }
        if (request.contains("turned")) {
            if (!request["turned"].is_boolean())
                throw std::invalid_argument("'turned' must be true or false");
            out.turned = request["turned"].get<bool>();
        }
    } else {
        out.lines = request;
    }
    // Checked for both forms: a number, boolean or null is refused here, whichever form it came
    // in.
    if (!out.lines.is_array() && !out.lines.is_object() && !out.lines.is_string())
        throw std::invalid_argument("A page is an array of lines");
    return out;
}

PreviewFailure::PreviewFailure(json answer_)
    : std::runtime_error(answer_.dump()), answer(std::move(answer_)) {}

// One model's preview printer: the virtual printer on its pseudo-terminal, and the manager that
// drives the model's driver on it; the recorder draws what the driver writes.
struct PagePreviewer::Printer {
    // The model must be known both to the virtual printers and to the manager; the virtual printer
    // is started on the pseudo-terminal before the manager opens its path.
    explicit Printer(const std::string& name) : model(name) {
        const vprinter::Model* row = vprinter::findModel(name);
        if (!row || !zelvo::PrinterManager::findModel(name))
            throw PreviewFailure(failureAnswer("Unknown printer model '" + name + "'"));
        vprinter::PrinterHooks hooks;
        hooks.fast = true;
        virtualPrinter = row->start(pty, hooks);
        manager = std::make_unique<PrinterManager>(
            pty.path(), std::string(),
            [name](const std::string& path) {
                return zelvo::PrinterManager::detectDriver(path, name);
            },
            PrinterManager::Counting::Uncounted);
        // Installed before start(): the driver's constructor writes its set-up while the manager
        // starts, and the recorder keeps those bytes until the model is known.
        manager->setSentBytesSink(recorder);
        // Nothing changes on this printer by itself: its status is read when printing.
        manager->setConfig({{"statusPeriod", 3600 * 1000}});
        manager->start();
        // A manager that could not start its driver is reported rather than kept, so a Printer
        // that exists always has an interpreter.
        if (!manager->active())
            throw PreviewFailure(failureAnswer("The " + name + " driver did not start"));
        interpreter = std::make_unique<Commands::Interpreter>(manager);
    }
    // The manager stops first so that no driver thread writes to the recorder or the
    // pseudo-terminal; the interpreter goes before the manager it drives, and the virtual printer
    // goes before the pty member it runs on.
    ~Printer() {
        manager->stop();
        interpreter.reset();
        manager.reset();
        virtualPrinter.reset();
    }

    const std::string model;
    vprinter::PtyPair pty;
    std::unique_ptr<vprinter::VirtualPrinter> virtualPrinter;
    std::shared_ptr<TicketRecorder> recorder = std::make_shared<TicketRecorder>();
    std::shared_ptr<PrinterManager> manager;
    std::unique_ptr<Commands::Interpreter> interpreter;
    std::string settings; // the "printer" section last given, as text
};

PagePreviewer::PagePreviewer() = default;
PagePreviewer::~PagePreviewer() = default;

// A move-to-front list: a hit is spliced to the front, and a miss drops the oldest until there is
// room, then builds a new one. With MaxPrinters 2 and [A, B], asking for C gives [C, A].
PagePreviewer::Printer& PagePreviewer::printerFor(const std::string& model) {
    for (auto it = mPrinters.begin(); it != mPrinters.end(); ++it)
        if ((*it)->model == model) {
            mPrinters.splice(mPrinters.begin(), mPrinters, it);
            return *mPrinters.front();
        }
    while (mPrinters.size() >= MaxPrinters)
        mPrinters.pop_back();
    mPrinters.push_front(std::make_unique<Printer>(model));
    return *mPrinters.front();
}

std::vector<unsigned char> PagePreviewer::png(const PageRequest& request, const std::string& model,
                                              const json& printerSettings) {
    const std::string name = request.model.empty() ? model : request.model;
    if (name.empty())
        throw PreviewFailure(failureAnswer("No printer model: name one with \"model\""));
    // Held for the whole preview, printing included, so no two previews share a printer or
    // interleave one recorder's collection.
    std::lock_guard<std::mutex> lock(mMutex);
    // The virtual printer reads at memory speed: no serial line's time to wait out.
    const zelvo::PrinterManager::Printers::UnpacedScope unpaced;
    Printer& printer = printerFor(name);
    // Only the connected model takes the connected printer's settings.
    const std::string settings =
        printerSettings.is_object() && name == model ? printerSettings.dump() : "{}";
    try {
        if (settings != printer.settings) {
            printer.manager->setConfig({{"printer", json::parse(settings)}});
            printer.settings = settings;
        }
        // Every page starts from the state the driver leaves after opening the printer.
        printer.manager->defaults();
    } catch (const std::exception& e) {
        throw PreviewFailure(failureAnswer(e.what()));
    }
    // Started after defaults(), so what defaults() printed is dropped and only the page's own
    // tickets are kept.
    printer.recorder->collect();
    const Commands::PageOutcome outcome =
        Commands::printPage(*printer.interpreter, *printer.manager, request.lines);
    std::vector<Bitmap> tickets;
    try {
        // The collection is ended even when the page failed, so the next preview starts with none;
        // its limit errors become failure answers.
        tickets = printer.recorder->collected();
    } catch (const std::exception& e) {
        throw PreviewFailure(failureAnswer(e.what()));
    }
    printer.virtualPrinter->clear(); // its history is of no use here
    if (!outcome.completed)
        throw PreviewFailure(outcome.document());
    // Empty when no ticket drew anything, which is reported as a page that prints nothing.
    Bitmap picture = stacked(tickets);
    if (picture.empty())
        throw PreviewFailure(failureAnswer("The page prints nothing"));
    try {
        return request.turned ? picture.rotated180().png() : picture.png();
    } catch (const std::exception& e) {
        throw PreviewFailure(failureAnswer(e.what()));
    }
}

} // namespace preview
