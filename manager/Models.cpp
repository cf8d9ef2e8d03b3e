// Models: the one table of supported printer models, their short names and driver factories.
#include "Models.h"

#include "printers/custom/kpm54/Driver.h"
#include "printers/custom/mplus2/Driver.h"
#include "printers/custom/tl60/Driver.h"
#include "printers/hengstler/xpm80/Driver.h"
#include "printers/sanei/sk1211/Driver.h"
#include "printers/sanei/sk1311/Driver.h"
#include "printers/seiko/capd247/Driver.h"

#include <algorithm>
#include <array>
#include <typeinfo>

namespace zelvo::PrinterManager {

namespace {

// Every model driver is constructed from the resolved device path alone.
template <typename T> std::unique_ptr<Printers::Driver> make(const std::string& path) {
    return std::make_unique<T>(path);
}

template <typename T> bool owns(const Printers::Driver& driver) {
    return typeid(driver) == typeid(T);
}

// Adding a printer: write its driver under printers/<maker>/<model>/, put its factory here,
// and, when the device database can tell it apart, add its row to the identification table in
// Detection.cpp.
constexpr std::array kModels = {
    Model{"tl60", "Custom TL60", &make<Printers::Custom::TL60::Driver>,
          &owns<Printers::Custom::TL60::Driver>},
    Model{"mplus2", "Custom mPlus2", &make<Printers::Custom::mPlus2::Driver>,
          &owns<Printers::Custom::mPlus2::Driver>},
    Model{"kpm54", "Custom KPM54", &make<Printers::Custom::KPM54::Driver>,
          &owns<Printers::Custom::KPM54::Driver>},
    Model{"sk1311", "Sanei SK1311", &make<Printers::Sanei::SK1311::Driver>,
          &owns<Printers::Sanei::SK1311::Driver>},
    Model{"sk1211", "Sanei SK1211", &make<Printers::Sanei::SK1211::Driver>,
          &owns<Printers::Sanei::SK1211::Driver>},
    Model{"xpm80", "Hengstler XPM80", &make<Printers::Hengstler::XPM80::Driver>,
          &owns<Printers::Hengstler::XPM80::Driver>},
    Model{"capd247", "Seiko CAPD247", &make<Printers::Seiko::CAPD247::Driver>,
          &owns<Printers::Seiko::CAPD247::Driver>},
};

} // namespace

std::span<const Model> models() {
    return kModels;
}

std::optional<Model> findModel(std::string_view name) {
    const auto it = std::find_if(kModels.begin(), kModels.end(),
                                 [&](const Model& m) { return m.name == name; });
    if (it == kModels.end())
        return std::nullopt;
    return *it;
}

std::optional<Model> modelOf(const Printers::Driver& driver) {
    const auto it = std::find_if(kModels.begin(), kModels.end(),
                                 [&](const Model& m) { return m.owns(driver); });
    if (it == kModels.end())
        return std::nullopt;
    return *it;
}

std::vector<std::string> modelNames() {
    std::vector<std::string> names;
    for (const Model& m : kModels)
        names.emplace_back(m.name);
    return names;
}

} // namespace zelvo::PrinterManager
