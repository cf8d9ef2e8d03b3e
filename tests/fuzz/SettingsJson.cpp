// Fuzz target: JSON documents into VariantMap and SettingStore and back out again.
#include "Fuzz.h"

#include "SettingStore.h"
#include "VariantMap.h"

#include <nlohmann/json.hpp>

namespace {

class Target {
public:
    // Parse errors, contradicting keys (type errors 305 and 308) and array indexes out of
    // range.
    using Refused = fuzz::Refusals<nlohmann::json::exception, std::out_of_range>;

    Target() { fuzz::quietLog(); }

    // The input is one JSON document: flattened into path keys, rebuilt into a document, each
    // value converted, subtrees looked up and erased. The settings file reader gets the raw
    // text as well, documents that do not parse included.
    void run(const fuzz::Input& input) {
        Refused::attempt([&] {
            SettingStore store;
            fuzz::writeFile(mFile, input.text);
            store.loadJSON(mFile);
        });
        const nlohmann::json document = nlohmann::json::parse(input.text, nullptr, false);
        if (document.is_discarded())
            return;

        VariantMap map;
        map.fromJson(document);
        map.toString();
        Refused::attempt([&] { VariantMap().fromJson(map.toJson()); });
        for (const auto& entry : map) {
            const Variant& value = entry.second;
            Refused::attempt([&] { value.toJson(); });
            value.toInt();
            value.toUInt();
            value.toDouble();
            value.toBool();
            map.get(entry.first);
        }

        SettingStore store;
        store.updateFromJson(document);
        store.table();
        Refused::attempt([&] { SettingStore::fromJson(store.toJson()); });
        Refused::attempt([&] { store.saveJSON(mFile); });
        const std::vector<std::string> keys = store.keys();
        if (!keys.empty()) {
            // A key's parent path: a subtree when the key is nested.
            const std::string& key = keys[keys.size() / 2];
            const std::string parent = key.substr(0, key.rfind('/'));
            store.get(parent).toMap();
            store.erase(parent);
            map.erase(parent);
            Refused::attempt([&] { store.toJson(); });
            Refused::attempt([&] { map.toJson(); });
        }
    }

private:
    const std::string mFile = fuzz::scratchDir() + "/settings.json";
};

} // namespace

VOLTRIN_FUZZ_TARGET(Target)
