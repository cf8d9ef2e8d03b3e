// The table of virtual printer models of the voltrin-vprinter tool.
#include "vprinter/tool/Models.h"

#include "vprinter/Tl60.h"

namespace vprinter::tool {

const std::vector<Model>& models() {
    static const std::vector<Model> table{
        {"tl60", &Tl60Paper, &startModel<Tl60>},
    };
    return table;
}

const Model* findModel(const std::string& name) {
    for (const auto& model : models())
        if (name == model.name)
            return &model;
    return nullptr;
}

} // namespace vprinter::tool
