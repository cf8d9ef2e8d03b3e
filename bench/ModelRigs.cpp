// The benchmarks' printers: one table row per model, its virtual printer and its driver.
#include "bench/ModelRigs.h"

#include <algorithm>
#include <functional>
#include <map>
#include <stdexcept>
#include <variant>

#include "printers/custom/kpm54/Driver.h"
#include "printers/custom/mplus2/Driver.h"
#include "printers/custom/tl60/Driver.h"
#include "printers/hengstler/xpm80/Driver.h"
#include "printers/sanei/sk1211/Driver.h"
#include "printers/sanei/sk1311/Driver.h"
#include "printers/seiko/capd247/Driver.h"
#include "vprinter/Capd247.h"
#include "vprinter/Kpm54.h"
#include "vprinter/Mplus2.h"
#include "vprinter/PtyPair.h"
#include "vprinter/Sanei.h"
#include "vprinter/Tl60.h"
#include "vprinter/Xpm80.h"

namespace voltrin::bench {

namespace {

namespace Printers = zelvo::PrinterManager::Printers;

using Maker = std::unique_ptr<ModelRig> (*)();

template <typename Printer>
std::unique_ptr<vprinter::VirtualPrinter> start(vprinter::PtyPair& pty) {
    return std::make_unique<Printer>(pty);
}
template <vprinter::Sanei::Options (*options)()>
std::unique_ptr<vprinter::VirtualPrinter> startSanei(vprinter::PtyPair& pty) {
    return std::make_unique<vprinter::Sanei>(pty, options());
}

// The one shape of every row: a pseudo-terminal, the virtual printer on it, the discarding
// driver opened on it.
template <std::unique_ptr<vprinter::VirtualPrinter> (*startPrinter)(vprinter::PtyPair&),
          typename Model, Cut CutKind>
std::unique_ptr<ModelRig> make() {
    auto pty = std::make_unique<vprinter::PtyPair>();
    auto printer = startPrinter(*pty);
    auto driver = std::make_unique<Discarding<Model, CutKind>>(pty->path());
    Discarder& discarder = *driver;
    return std::make_unique<ModelRig>(std::move(pty), std::move(printer), std::move(driver),
                                      discarder, standardReceipt());
}

std::unique_ptr<ModelRig> makeCapd247() {
    // The driver records dangerous command sequences it finds; none are expected here.
    Printers::Seiko::CAPD247::setDangerousCommandsRecord("/dev/null");
    return make<start<vprinter::Capd247>, Printers::Seiko::CAPD247::Driver, Cut::EscPos>();
}

struct Row {
    const char* name;
    Maker make;
};

// The cut of the TL60, the Sanei models, the CAPD247 and the XPM80 waits for the printer's
// report that the paper was cut; with the bytes discarded that report never comes.
const Row Rows[] = {
    {"tl60", &make<start<vprinter::Tl60>, Printers::Custom::TL60::Driver, Cut::EscPos>},
    {"mplus2", &make<start<vprinter::Mplus2>, Printers::Custom::mPlus2::Driver, Cut::Own>},
    {"kpm54", &make<start<vprinter::Kpm54>, Printers::Custom::KPM54::Driver, Cut::Own>},
    {"capd247", &makeCapd247},
    {"sk1311",
     &make<startSanei<&vprinter::Sanei::sk1311>, Printers::Sanei::SK1311::Driver, Cut::EscPos>},
    {"sk1211",
     &make<startSanei<&vprinter::Sanei::sk1211>, Printers::Sanei::SK1211::Driver, Cut::EscPos>},
    {"xpm80", &make<start<vprinter::Xpm80>, Printers::Hengstler::XPM80::Driver, Cut::EscPos>},
};

} // namespace

ModelRig::ModelRig(std::unique_ptr<vprinter::PtyPair> pty,
                   std::unique_ptr<vprinter::VirtualPrinter> printer,
                   std::unique_ptr<Printers::Driver> driver, Discarder& discarder,
                   const Receipt& receipt)
    : mPty(std::move(pty)), mPrinter(std::move(printer)), mDriver(std::move(driver)),
      mDiscarder(discarder), mLogo(logoRaster(std::min(receipt.sourceWidth, discarder.imageWidth()),
                                              receipt.logoHeight, receipt.sourceWidth)) {}

ModelRig::~ModelRig() {
    mDriver.reset();
    mPrinter.reset();
    mPty.reset();
}

const std::vector<std::string>& benchModels() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const Row& row : Rows)
            out.emplace_back(row.name);
        return out;
    }();
    return names;
}

ModelRig& modelRig(const std::string& model) {
    // A failed set-up is remembered, so every benchmark of the model reports it at once.
    static std::map<std::string, std::variant<std::unique_ptr<ModelRig>, std::string>> rigs;
    auto it = rigs.find(model);
    if (it == rigs.end()) {
        const auto row = std::find_if(std::begin(Rows), std::end(Rows),
                                      [&](const Row& r) { return model == r.name; });
        if (row == std::end(Rows))
            throw std::runtime_error("no such model: " + model);
        try {
            it = rigs.emplace(model, row->make()).first;
        } catch (const std::exception& e) {
            it = rigs.emplace(model, std::string(e.what())).first;
        }
    }
    if (auto* error = std::get_if<std::string>(&it->second))
        throw std::runtime_error(*error);
    return *std::get<std::unique_ptr<ModelRig>>(it->second);
}

ModelRig* modelRig(benchmark::State& state, const std::string& model) {
    try {
        return &modelRig(model);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return nullptr;
    }
}

} // namespace voltrin::bench
