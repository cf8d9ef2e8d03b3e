// vprinter::Models: the table of virtual printer models.
#include "vprinter/Models.h"

#include "vprinter/Capd247.h"
#include "vprinter/Kpm54.h"
#include "vprinter/Mplus2.h"
#include "vprinter/Sanei.h"
#include "vprinter/Tl60.h"
#include "vprinter/Xpm80.h"

namespace vprinter {

namespace {

// One Sanei class for both models; `options` gives the model's answers.
template <Sanei::Options (*options)()>
std::unique_ptr<VirtualPrinter> startSanei(PtyPair& pty, const PrinterHooks& hooks) {
    // Takes the model's answers from `options`, then the hooks' callbacks and speed, before
    // starting it on the pty.
    Sanei::Options o = options();
    hooks.applyTo(o);
    return std::make_unique<Sanei>(pty, std::move(o));
}

} // namespace

const std::vector<Model>& models() {
    // Built once, on the first call, and always returned in the same order; findModel searches it.
    static const std::vector<Model> table{
        {"tl60", &Tl60Paper, &startModel<Tl60>},
        {"mplus2", &Mplus2Paper, &startModel<Mplus2>},
        {"kpm54", &Kpm54Paper, &startModel<Kpm54>},
        {"capd247", &Capd247Paper, &startModel<Capd247>},
        {"xpm80", &Xpm80Paper, &startModel<Xpm80>},
        {"sk1311", &Sk1311Paper, &startSanei<&Sanei::sk1311>},
        {"sk1211", &Sk1211Paper, &startSanei<&Sanei::sk1211>},
    };
    return table;
}

const Model* findModel(const std::string& name) {
    // Linear search with an exact, case-sensitive name comparison. It returns null when nothing
    // matches, and a pointer into the static table otherwise.
    for (const auto& model : models())
        if (name == model.name)
            return &model;
    return nullptr;
}

} // namespace vprinter
