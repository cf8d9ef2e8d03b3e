// Tests of the UTF-8 to printer code page conversion, the code table lookup and the real
// drivers' text path.
#include "printers/CodePage.h"
#include "Eventually.h"
#include "Helpers.h"
#include "SettingStore.h"
#include "printers/CodeTables.h"
#include "printers/custom/kpm54/Driver.h"
#include "printers/custom/mplus2/Driver.h"
#include "printers/sanei/sk1211/Driver.h"
#include "printers/sanei/sk1311/Driver.h"
#include "vprinter/Kpm54.h"
#include "vprinter/Mplus2.h"
#include "vprinter/PtyPair.h"
#include "vprinter/Sanei.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace zelvo::PrinterManager::Printers;

namespace {

// Builds a string from listed byte values, so expected output above 0x7F can be written as numbers
// instead of escapes inside a string literal.
std::string bytes(std::initializer_list<unsigned char> list) {
    return std::string(list.begin(), list.end());
}

// One conversion case: a label for failure output, the target CCSID, the UTF-8 input and the exact
// bytes the conversion must return.
struct Conversion {
    const char* what;
    unsigned long ccsid;
    std::string utf8;
    std::string expected;
};

TEST(CodePageConversion, ConvertsToTheCodePageBytes) {
    const std::vector<Conversion> cases = {
        {"e acute on 858", 858, "\u00e9", bytes({0x82})},
        {"euro on 858", 858, "\u20ac", bytes({0xD5})},
        {"omega on 1253", 1253, "\u03a9", bytes({0xD9})},
        {"e acute missing on 1253: SUB becomes 0x80", 1253, "\u00e9", bytes({0x80})},
        {"euro missing on 437: 0x7F stays", 437, "\u20ac", bytes({0x7F})},
        {"ASCII unchanged", 1253, "Hello, 42!", "Hello, 42!"},
        {"astral character: one byte, one trailing 0x00", 1253, "a\U0001F600b",
         bytes({0x61, 0x80, 0x62, 0x00})},
        {"ill-formed UTF-8 becomes U+FFFD, then SUB, then 0x80", 1253, "a\xff",
         bytes({0x61, 0x80})},
        {"empty text", 858, "", ""},
        {"mixed line on 858", 858, "Caf\u00e9 2\u20ac",
         bytes({'C', 'a', 'f', 0x82, ' ', '2', 0xD5})},
    };
    // The whole output string is compared, so extra trailing bytes count as a mismatch; the astral
    // case's 0x00 is part of what is expected.
    for (const Conversion& c : cases)
        EXPECT_EQ(Helpers::utf8ToIbmCcsid(c.utf8, c.ccsid), c.expected) << c.what;
}

// Like Conversion, but the expected value is the full text of the thrown exception.
struct Failure {
    const char* what;
    unsigned long ccsid;
    std::string utf8;
    std::string message;
};

TEST(CodePageConversion, FailuresCarryIcuStatus) {
    // Each message ends with the ICU status number and a newline; the case labels name the status
    // each number stands for.
    const std::vector<Failure> cases = {
        {"unknown CCSID: file access error", 12345, "a",
         "Failed to obtain codepage converter: 4\n"},
        // ICU takes the CCSID as int32; a larger number must not wrap onto a real page (858).
        {"CCSID beyond 32 bits: illegal argument", (1UL << 32) + 858, "a",
         "Failed to obtain codepage converter: 1\n"},
        {"double-byte character overflows one byte per unit", 930, "\u4e00",
         "Failed to convert char set: 15\n"},
    };
    for (const Failure& c : cases) {
        try {
            // Only std::invalid_argument is caught: a case that throws nothing is reported with
            // its label, and any other exception type escapes and fails the test.
            Helpers::utf8ToIbmCcsid(c.utf8, c.ccsid);
            ADD_FAILURE() << c.what << ": no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.what;
        }
    }
}

// Model refers to a code table map rather than holding one of its own.
struct Model {
    const char* name;
    const CodeTableMap& tables;
};

const std::vector<Model>& models() {
    // Built once, on first use, and returned by reference to every test that walks the models.
    static const std::vector<Model> all = {
        {"TL60", CodeTables::TL60},       {"mPlus2", CodeTables::mPlus2},
        {"KPM54", CodeTables::KPM54},     {"SK1311", CodeTables::SK1311},
        {"SK1211", CodeTables::SK1211},   {"XPM80", CodeTables::XPM80},
        {"CAPD247", CodeTables::CAPD247},
    };
    return all;
}

// The printers' default tables only work if ICU can load every CCSID a map names, and text
// layout assumes each of them leaves ASCII as it is.
TEST(CodeTables, EveryCcsidLoadsAndKeepsAscii) {
    for (const Model& model : models()) {
        // The fallback CCSID is checked first, then each table's; a CCSID named by several tables
        // is simply converted once per table.
        std::vector<unsigned long> ccsids{model.tables.fallback};
        for (const CodeTable& table : model.tables.tables)
            ccsids.push_back(table.ccsid);
        for (unsigned long ccsid : ccsids) {
            // A CCSID ICU cannot load throws; catching it here reports the model and CCSID and
            // lets the loop go on with the remaining ones.
            try {
                // Letters, digits, spaces, punctuation, # and ~ must all come back byte for byte.
                EXPECT_EQ(Helpers::utf8ToIbmCcsid("Total: 12.50 #A-z~", ccsid),
                          "Total: 12.50 #A-z~")
                    << model.name << " CCSID " << ccsid;
            } catch (const std::exception& e) {
                ADD_FAILURE() << model.name << " CCSID " << ccsid << ": " << e.what();
            }
        }
    }
}

// Settings with both keys set; a CCSID of 0 leaves the choice to the table number, as the default
// cases below show.
SettingStore config(long table, long ccsid) {
    SettingStore store;
    store.setValue("charCodeTableNumber", table);
    store.setValue("charCodePageCcsid", ccsid);
    return store;
}

struct Lookup {
    const char* what;
    const CodeTableMap& tables;
    long table;
    long ccsid;
    unsigned long expected;
};

TEST(CodeTables, IbmCcsidLookup) {
    // An explicit non-zero CCSID wins over the table. Otherwise the table number's entry is used,
    // and a table the map lacks gives the map's fallback: 437 for mPlus2, 1252 for CAPD247. Table
    // 275 resolves to the same entry as table 19.
    const std::vector<Lookup> cases = {
        {"TL60 default", CodeTables::TL60, 19, 0, 858},
        {"mPlus2 default", CodeTables::mPlus2, 47, 0, 1253},
        {"KPM54 default", CodeTables::KPM54, 0, 0, 437},
        {"SK1311 default", CodeTables::SK1311, 36, 0, 1253},
        {"SK1211 default", CodeTables::SK1211, 36, 0, 1253},
        {"XPM80 default", CodeTables::XPM80, 1, 0, 1253},
        {"CAPD247 default", CodeTables::CAPD247, 128, 0, 1253},
        {"explicit CCSID wins over the table", CodeTables::TL60, 19, 1252, 1252},
        {"table 275 is table 19", CodeTables::TL60, 275, 0, 858},
        {"table missing: fallback", CodeTables::mPlus2, 16, 0, 437},
        {"table missing: CAPD247 fallback", CodeTables::CAPD247, 2, 0, 1252},
        {"CAPD247 katakana table: fallback", CodeTables::CAPD247, 1, 0, 1252},
        {"CAPD247 table 254: fallback", CodeTables::CAPD247, 254, 0, 1252},
        {"first entry found", CodeTables::TL60, 0, 0, 437},
        {"last entry found", CodeTables::mPlus2, 52, 0, 1258},
    };
    for (const Lookup& c : cases)
        EXPECT_EQ(ibmCcsid(config(c.table, c.ccsid), c.tables), c.expected) << c.what;
}

TEST(CodeTables, MissingKeysMeanTableZero) {
    // An empty SettingStore behaves as table 0 without a CCSID: SK1311 has no table 0 and falls
    // back, while mPlus2's table 0 is 437 itself.
    EXPECT_EQ(ibmCcsid(SettingStore(), CodeTables::SK1311), 437UL); // fallback
    EXPECT_EQ(ibmCcsid(SettingStore(), CodeTables::mPlus2), 437UL); // table 0
    EXPECT_EQ(ibmCcsid(SettingStore(), CodeTables::CAPD247), 1252UL);
}

TEST(CodeTables, LookupFeedsTheConversion) {
    // mPlus2 with table 16, which it lacks: 437, where the euro sign is missing.
    const unsigned long ccsid = ibmCcsid(config(16, 0), CodeTables::mPlus2);
    // On 437 the euro sign stays 0x7F while e acute becomes 0x82, the same bytes the direct
    // conversion cases expect.
    EXPECT_EQ(Helpers::utf8ToIbmCcsid("\u20ac\u00e9", ccsid), bytes({0x7F, 0x82}));
}

// The drivers' own text path: a real driver of each kind of text conversion (the serial Custom
// base's, the Sanei's) against its virtual printer, with the model's default code table and
// with settings from the "printer" section. The bytes are all the printer got for the line.
struct TextPath {
    const char* name;
    // Builds the virtual printer on the pty pair; the driver factory receives the pair's path to
    // open.
    std::function<std::unique_ptr<vprinter::VirtualPrinter>(vprinter::PtyPair&)> printer;
    std::function<std::unique_ptr<Driver>(const std::string&)> driver;
    nlohmann::json settings; // merged into the driver's settings before the line; null: none
    std::string text;
    // Hex text in the form vprinter::hex gives, compared against the tail of everything the
    // printer received.
    std::string expected; // hex
};

TEST(CodePageDriver, RealDriversPrintTheConvertedBytes) {
    using namespace std::chrono_literals;
    const auto mplus2 = [](vprinter::PtyPair& pty) {
        return std::make_unique<vprinter::Mplus2>(pty);
    };
    const auto kpm54 = [](vprinter::PtyPair& pty) {
        return std::make_unique<vprinter::Kpm54>(pty);
    };
    const auto sk1311 = [](vprinter::PtyPair& pty) {
        return std::make_unique<vprinter::Sanei>(pty, vprinter::Sanei::sk1311());
    };
    const auto sk1211 = [](vprinter::PtyPair& pty) {
        return std::make_unique<vprinter::Sanei>(pty, vprinter::Sanei::sk1211());
    };
    const auto mplus2Driver = [](const std::string& path) {
        return std::make_unique<Custom::mPlus2::Driver>(path);
    };
    const auto kpm54Driver = [](const std::string& path) {
        return std::make_unique<Custom::KPM54::Driver>(path);
    };
    const auto sk1311Driver = [](const std::string& path) {
        return std::make_unique<Sanei::SK1311::Driver>(path);
    };
    const auto sk1211Driver = [](const std::string& path) {
        return std::make_unique<Sanei::SK1211::Driver>(path);
    };
    // An explicit CCSID, which replaces the model's default table for the whole line.
    const nlohmann::json page858 = {{"charCodePageCcsid", 858}};
    // With replace, a character that no table holds prints as a question mark, 0x3f in the
    // expected bytes.
    const nlohmann::json replace = {{"textFallback", "replace"}};
    const char* const greeting = "Gr\u00fc\u00dfe 12,50 \u20ac";
    // "Gr", then u-umlaut and sharp s from table 0 (437), back to the configured table, the
    // rest with the euro sign of 1253: no byte of another character anywhere.
    const std::string greetingOn47 = "47 72 1b 74 00 81 e1 1b 74 2f 65 20 31 32 2c 35 30 20 80 0a";
    const std::string greetingOnSanei = "47 72 12 4b 00 00 28 b8 07 00 00 81 e1 12 4b 00 00 24 b8 "
                                        "07 00 00 65 20 31 32 2c 35 30 20 80 0a";
    const std::vector<TextPath> cases = {
        {"mPlus2, ASCII", mplus2, mplus2Driver, nullptr, "Hello, 42!",
         "48 65 6c 6c 6f 2c 20 34 32 21 0a"},
        {"mPlus2, all in table 47 (1253)", mplus2, mplus2Driver, nullptr, "\u03a9\u03bc",
         "d9 ec 0a"},
        {"mPlus2, e acute from table 0", mplus2, mplus2Driver, nullptr, "\u03a9\u00e9",
         "d9 1b 74 00 82 1b 74 2f 0a"},
        {"mPlus2, greeting", mplus2, mplus2Driver, nullptr, greeting, greetingOn47},
        {"mPlus2, CCSID 858", mplus2, mplus2Driver, page858, "\u00e9\u20ac", "82 d5 0a"},
        {"mPlus2, astral character replaced, no stray 0x00", mplus2, mplus2Driver, replace,
         "a\U0001F600b", "61 3f 62 0a"},
        {"KPM54, ASCII", kpm54, kpm54Driver, nullptr, "Hello", "48 65 6c 6c 6f 0a"},
        {"KPM54, all in table 0 (437)", kpm54, kpm54Driver, nullptr, "Caf\u00e9", "43 61 66 82 0a"},
        {"KPM54, greeting replaced: no other table has the euro sign", kpm54, kpm54Driver, replace,
         greeting, "47 72 81 e1 65 20 31 32 2c 35 30 20 3f 0a"},
        {"KPM54, CCSID 858", kpm54, kpm54Driver, page858, "Caf\u00e9 2\u20ac",
         "43 61 66 82 20 32 d5 0a"},
        {"SK1311, all in table 36 (1253)", sk1311, sk1311Driver, nullptr, "\u03a9", "d9 0a"},
        {"SK1311, greeting", sk1311, sk1311Driver, nullptr, greeting, greetingOnSanei},
        {"SK1311, CCSID 858", sk1311, sk1311Driver, page858, "\u00e9\u20ac", "82 d5 0a"},
        {"SK1211, greeting", sk1211, sk1211Driver, nullptr, greeting, greetingOnSanei},
    };
    for (const TextPath& c : cases) {
        // A fresh pty pair and virtual printer for each case; the printer is built before the
        // driver opens the pair's path.
        vprinter::PtyPair pty;
        const auto printer = c.printer(pty);
        const auto driver = c.driver(pty.path());
        // Only cases with settings call setConfig; a null value keeps the driver's defaults.
        if (!c.settings.is_null())
            driver->setConfig(c.settings);
        // The settings' bytes may still be on their way: the line's are the last ones.
        driver->printUtf8Line(c.text);
        // Sends the buffered line on to the virtual printer.
        driver->transmit();
        std::string received;
        // Polls for up to 5 s until the received hex ends with the expected bytes; the bytes
        // before them, from set-up and settings, are not compared.
        eventually(
            [&] {
                received = vprinter::hex(printer->received());
                return received.ends_with(c.expected);
            },
            5s);
        // Checked again after the polling so a timeout fails with the case name and everything
        // that was received.
        EXPECT_TRUE(received.ends_with(c.expected)) << c.name << ": " << received;
    }
}

} // namespace
