// The table of virtual printer models of the voltrin-vprinter tool.
#include "vprinter/tool/Models.h"

#include "vprinter/Capd247.h"
#include "vprinter/Kpm54.h"
#include "vprinter/Mplus2.h"
#include "vprinter/Tl60.h"
#include "vprinter/Xpm80.h"

namespace vprinter::tool {

const std::vector<Model>& models() {
    // Built once on first call as a function-local static, so the references and pointers handed
    // out by models() and findModel stay valid for the whole run.
    static const std::vector<Model> table{
        {"tl60", &Tl60Paper, &startModel<Tl60>},
        {"mplus2", &Mplus2Paper, &startModel<Mplus2>},
        {"kpm54", &Kpm54Paper, &startModel<Kpm54>},
        {"capd247", &Capd247Paper, &startModel<Capd247>},
        {"xpm80", &Xpm80Paper, &startModel<Xpm80>},
    };
    return table;
}

const Model* findModel(const std::string& name) {
    // Exact, case-sensitive match on the name; the first row that matches is returned, and null
    // for an unknown name.
    for (const auto& model : models())
        if (name == model.name)
            return &model;
    return nullptr;
}

} // namespace vprinter::tool
