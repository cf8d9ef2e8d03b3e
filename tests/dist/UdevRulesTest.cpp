// The udev rules read against the identification table: every row's printer node gets the
// /dev/printer link and one of its own, the service's group and mode 0660, and nothing else
// does. A small
// evaluator plays udev's part for the keys the rules use, with udev's matching rules: patterns
// are globs with "|" alternatives, all parent keys of one rule must match on one device, and
// trailing blanks of an attribute are ignored unless the pattern ends with one.
#include "manager/Detection.h"

#include <gtest/gtest.h>

#include <fnmatch.h>

#include <cstring>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using zelvo::PrinterManager::Identification;
using zelvo::PrinterManager::identificationTable;

// One device of a chain as udev sees it: the node's device first, then its parents.
struct Device {
    std::string subsystem;
    std::string kernel;
    std::string driver;
    std::map<std::string, std::string> attributes;
};
using Chain = std::vector<Device>;

struct Key {
    std::string name;     // "ATTRS", "SUBSYSTEM", ...
    std::string argument; // the part in braces, if any
    std::string op;       // "==", "!=", "=", "+="
    std::string value;
};

struct Rule {
    int line = 0;
    std::vector<Key> keys;
};

// Parses `NAME{arg}op"value"` items separated by commas; an item that does not parse fails the
// test with its line.
std::vector<Rule> parseRules(const std::string& path) {
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << path;
    std::vector<Rule> rules;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#')
            continue;
        Rule rule{number, {}};
        size_t i = first;
        while (i < line.size()) {
            Key key;
            while (i < line.size() && std::isupper(static_cast<unsigned char>(line[i])))
                key.name += line[i++];
            if (i < line.size() && line[i] == '{') {
                const size_t close = line.find('}', i);
                if (close == std::string::npos)
                    break;
                key.argument = line.substr(i + 1, close - i - 1);
                i = close + 1;
            }
            while (i < line.size() && std::string("=!+-:").find(line[i]) != std::string::npos)
                key.op += line[i++];
            if (key.name.empty() || key.op.empty() || i >= line.size() || line[i] != '"')
                break;
            const size_t close = line.find('"', i + 1);
            if (close == std::string::npos)
                break;
            key.value = line.substr(i + 1, close - i - 1);
            rule.keys.push_back(key);
            i = line.find_first_not_of(" \t", close + 1);
            if (i == std::string::npos)
                break;
            if (line[i] != ',') {
                ADD_FAILURE() << path << ":" << number << ": expected a comma at " << i;
                break;
            }
            i = line.find_first_not_of(" \t", i + 1);
        }
        if (i != std::string::npos && i < line.size())
            ADD_FAILURE() << path << ":" << number << ": cannot parse: " << line;
        rules.push_back(rule);
    }
    return rules;
}

bool matchesPattern(const std::string& pattern, std::string value) {
    if (pattern.empty() || pattern.back() != ' ')
        while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back())))
            value.pop_back();
    std::stringstream alternatives(pattern);
    std::string one;
    while (std::getline(alternatives, one, '|'))
        if (fnmatch(one.c_str(), value.c_str(), 0) == 0)
            return true;
    return false;
}

// What the rules did to one node.
struct Outcome {
    std::vector<std::string> links;
    std::string group;
    std::string mode;
};

// A text with udev's replacement for every character a link name may not hold.
std::string linkSafe(const std::string& text) {
    std::string out;
    for (const char c : text)
        out += std::isalnum(static_cast<unsigned char>(c)) || std::strchr("#+-.:=@_", c) ? c : '_';
    return out;
}

// The properties of the builtins the rules import, as udev derives them: usb_id reads the USB
// device's product and serial number, path_id names the chain of parents (a port of its own
// for every place a printer is plugged into).
std::map<std::string, std::string> builtin(const std::string& name, const Chain& chain) {
    std::map<std::string, std::string> properties;
    if (name == "usb_id") {
        for (const Device& device : chain)
            if (device.subsystem == "usb" && device.driver == "usb") {
                if (auto product = device.attributes.find("product");
                    product != device.attributes.end())
                    properties["ID_MODEL"] = linkSafe(product->second);
                if (auto serial = device.attributes.find("serial");
                    serial != device.attributes.end())
                    properties["ID_SERIAL_SHORT"] = linkSafe(serial->second);
                break;
            }
    } else if (name == "path_id") {
        std::string tag;
        for (auto device = chain.rbegin(); device != chain.rend(); ++device)
            tag += (tag.empty() ? "" : "-") + device->subsystem + "-" + device->kernel;
        properties["ID_PATH_TAG"] = linkSafe(tag);
    } else {
        ADD_FAILURE() << "unexpected builtin " << name;
    }
    return properties;
}

// `value` with every "$env{NAME}" replaced by the property.
std::string substituted(std::string value, std::map<std::string, std::string>& env) {
    for (size_t at; (at = value.find("$env{")) != std::string::npos;) {
        const size_t close = value.find('}', at);
        value.replace(at, close - at + 1, env[value.substr(at + 5, close - at - 5)]);
    }
    return value;
}

Outcome evaluate(const std::vector<Rule>& rules, const Chain& chain, const std::string& action) {
    Outcome out;
    std::map<std::string, std::string> env;
    for (size_t r = 0; r < rules.size(); ++r) {
        const Rule& rule = rules[r];
        bool matched = true;
        std::vector<const Key*> parentKeys;
        for (const Key& key : rule.keys) {
            if (key.op != "==" && key.op != "!=")
                continue;
            bool hit;
            if (key.name == "ACTION")
                hit = matchesPattern(key.value, action);
            else if (key.name == "SUBSYSTEM")
                hit = matchesPattern(key.value, chain.front().subsystem);
            else if (key.name == "KERNEL")
                hit = matchesPattern(key.value, chain.front().kernel);
            else if (key.name == "ENV")
                hit = matchesPattern(key.value, env[key.argument]);
            else if (key.name == "ATTRS" || key.name == "DRIVERS" || key.name == "SUBSYSTEMS") {
                parentKeys.push_back(&key);
                continue;
            } else {
                ADD_FAILURE() << "line " << rule.line << ": unexpected match key " << key.name;
                return out;
            }
            if (hit != (key.op == "=="))
                matched = false;
        }
        if (matched && !parentKeys.empty()) {
            matched = false;
            for (const Device& device : chain) {
                bool all = true;
                for (const Key* key : parentKeys) {
                    std::optional<std::string> value;
                    if (key->name == "DRIVERS")
                        value = device.driver;
                    else if (key->name == "SUBSYSTEMS")
                        value = device.subsystem;
                    else if (auto it = device.attributes.find(key->argument);
                             it != device.attributes.end())
                        value = it->second;
                    all = all && value && matchesPattern(key->value, *value) == (key->op == "==");
                }
                matched = matched || all;
            }
        }
        if (!matched)
            continue;
        for (const Key& key : rule.keys) {
            if (key.name == "GOTO") {
                size_t target = rules.size();
                for (size_t t = r + 1; t < rules.size(); ++t)
                    for (const Key& k : rules[t].keys)
                        if (k.name == "LABEL" && k.value == key.value)
                            target = std::min(target, t);
                EXPECT_LT(target, rules.size())
                    << "line " << rule.line << ": no label " << key.value;
                r = target - 1;
            } else if (key.name == "ENV" && key.op == "=") {
                env[key.argument] = key.value;
            } else if (key.name == "IMPORT" && key.argument == "builtin" && key.op == "=") {
                for (const auto& [name, value] : builtin(key.value, chain))
                    env[name] = value;
            } else if (key.name == "SYMLINK" && key.op == "+=") {
                out.links.push_back(substituted(key.value, env));
            } else if (key.name == "GROUP" && key.op == "=") {
                out.group = key.value;
            } else if (key.name == "MODE" && key.op == "=") {
                out.mode = key.value;
            } else if (key.name != "LABEL" && key.op != "==" && key.op != "!=") {
                ADD_FAILURE() << "line " << rule.line << ": unexpected key " << key.name << key.op;
            }
        }
    }
    return out;
}

bool onInterface(const std::string& name) {
    return name == "interface" || name == "bInterfaceProtocol" || name == "bInterfaceNumber" ||
           name == "ieee1284_id";
}

// The node and ancestry a printer of `row` presents: a legacy serial port below a PNP device
// bound to its driver; a port of an FTDI adapter (vendor-specific interface protocol ff) as
// ttyUSB0; any other USB printer as the printer class node lp0. USB interface attributes sit on
// the interface, the others on the USB device.
Chain chainFor(const std::map<std::string, std::string>& row) {
    if (auto driver = row.find("driver"); driver != row.end())
        return {{"tty", "ttyS0", "", {}}, {"pnp", "00:05", driver->second, {}}};
    Device interface {
        "usb", "1-1:1.0", "", {}
    };
    Device usb{"usb", "1-1", "usb", {}};
    for (const auto& [name, value] : row)
        (onInterface(name) ? interface : usb).attributes[name] = value;
    const Device hub{"usb", "usb1", "usb", {{"product", "xHCI Host Controller"}}};
    auto protocol = row.find("bInterfaceProtocol");
    if (protocol != row.end() && protocol->second == "ff") {
        interface.driver = "ftdi_sio";
        return {{"tty", "ttyUSB0", "", {}},
                {"usb-serial", "ttyUSB0", "ftdi_sio", {}},
                interface,
                usb,
                hub};
    }
    interface.driver = "usblp";
    return {{"usbmisc", "lp0", "", {}}, interface, usb, hub};
}

// The unit's value for `key`, as configured for installation.
std::string unitValue(const std::string& key) {
    std::ifstream in(VOLTRIN_UNIT_FILE);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + "=", 0) == 0)
            return line.substr(key.size() + 1);
    return "";
}

class UdevRules : public ::testing::Test {
protected:
    const std::vector<Rule> rules = parseRules(VOLTRIN_UDEV_RULES);
    const std::vector<Identification> table = identificationTable();
};

TEST_F(UdevRules, EveryRowGetsTheLinkAndTheServiceGroup) {
    const std::string group = unitValue("Group");
    ASSERT_FALSE(group.empty()) << "the unit names no group";
    ASSERT_EQ(table.size(), 9u);
    for (size_t i = 0; i < table.size(); ++i) {
        const Outcome out = evaluate(rules, chainFor(table[i].attributes), "add");
        ASSERT_EQ(out.links.size(), 2u) << "row " << i;
        EXPECT_EQ(out.links[0], "printer") << "row " << i;
        EXPECT_EQ(out.links[1].rfind("printer-", 0), 0u) << "row " << i;
        EXPECT_EQ(out.group, group) << "row " << i;
        EXPECT_EQ(out.mode, "0660") << "row " << i;
        // A change event (udevadm trigger after installation) gives the same.
        EXPECT_EQ(evaluate(rules, chainFor(table[i].attributes), "change").links, out.links);
    }
}

TEST_F(UdevRules, ARowWithOneAttributeOffMatchesNothing) {
    for (size_t i = 0; i < table.size(); ++i) {
        for (const auto& [name, value] : table[i].attributes) {
            auto row = table[i].attributes;
            row[name] = value + "x";
            const Outcome out = evaluate(rules, chainFor(row), "add");
            EXPECT_TRUE(out.links.empty()) << "row " << i << " with " << name << " changed";
            EXPECT_EQ(out.group, "") << "row " << i << " with " << name << " changed";
        }
    }
}

TEST_F(UdevRules, OtherNodesOfAKnownPrinterStayAsTheyAre) {
    const auto& tl60 = table[0].attributes;
    const auto& quad = table[4].attributes;
    struct Case {
        const char* what;
        Chain chain;
        std::string action;
    };
    const Device tl60Usb{"usb", "1-1", "usb", {tl60.begin(), tl60.end()}};
    Chain port1 = chainFor(quad);
    port1[2].attributes["bInterfaceNumber"] = "01";
    Chain port3 = chainFor(quad);
    port3[2].attributes["bInterfaceNumber"] = "03";
    const std::vector<Case> cases = {
        {"the TL60's USB device node", {tl60Usb}, "add"},
        {"a hidraw node of the TL60", {{"hidraw", "hidraw0", "", {}}, tl60Usb}, "add"},
        {"port 1 of the quad adapter", port1, "add"},
        {"port 3 of the quad adapter", port3, "add"},
        {"a serial port of the platform driver",
         {{"tty", "ttyS1", "", {}}, {"platform", "serial8250", "serial8250", {}}},
         "add"},
        {"a TL60 being removed", chainFor(tl60), "remove"},
    };
    for (const Case& c : cases) {
        const Outcome out = evaluate(rules, c.chain, c.action);
        EXPECT_TRUE(out.links.empty()) << c.what;
        EXPECT_EQ(out.group, "") << c.what;
        EXPECT_EQ(out.mode, "") << c.what;
    }
}

TEST_F(UdevRules, BlankEndedValuesAreComparedWithTheirBlank) {
    // The Hengstler string ends in a blank: a device reporting it without the blank is not the
    // printer the daemon identifies, and udev only compares the blank when the pattern has it.
    auto row = table[7].attributes;
    ASSERT_EQ(row["ieee1284_id"].back(), ' ');
    row["ieee1284_id"].pop_back();
    EXPECT_TRUE(evaluate(rules, chainFor(row), "add").links.empty());
}

// Two printers of one model get links of their own: by serial number where the USB device has
// one, else by port; the same printer on the same port keeps its link.
TEST_F(UdevRules, EachPrinterGetsALinkOfItsOwn) {
    const auto& tl60 = table[0].attributes;
    const auto& quad = table[4].attributes;
    const auto withSerial = [&](const std::string& serial) {
        auto row = tl60;
        row["serial"] = serial;
        return chainFor(row);
    };
    const auto onPort = [&](const std::string& port) {
        Chain chain = chainFor(quad);
        chain[3].kernel = port;
        chain[2].kernel = port + ":1.0";
        return chain;
    };
    struct Case {
        const char* what;
        Chain first;
        Chain second;
        bool same;
    };
    const std::vector<Case> cases = {
        {"two TL60s", withSerial("A1B2"), withSerial("C3D4"), false},
        {"one TL60 plugged in again", withSerial("A1B2"), withSerial("A1B2"), true},
        {"two adapters without serial numbers", onPort("1-1"), onPort("1-2"), false},
        {"one adapter on the same port", onPort("1-2"), onPort("1-2"), true},
    };
    for (const Case& c : cases) {
        const auto first = evaluate(rules, c.first, "add").links;
        const auto second = evaluate(rules, c.second, "add").links;
        ASSERT_EQ(first.size(), 2u) << c.what;
        ASSERT_EQ(second.size(), 2u) << c.what;
        EXPECT_EQ(first[1] == second[1], c.same) << c.what << ": " << first[1] << ", " << second[1];
    }
    EXPECT_EQ(evaluate(rules, withSerial("A1B2"), "add").links[1], "printer-TL60-A1B2");
}

} // namespace
