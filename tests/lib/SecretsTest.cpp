// Secrets: which settings are secret, payload masking, and the settings table in the log.
#include "Secrets.h"
#include "SettingStore.h"
#include "StderrCapture.h"

#include <gtest/gtest.h>

TEST(SecretsTest, SecretKeys) {
    // In these cases the last segment after a slash decides: "password" in any case, or a name
    // ending in "Password", is secret, while "password/url" and "passwd" are not.
    for (const char* key : {"password", "mqtt/password", "tls/keyPassword", "a/PASSWORD"})
        EXPECT_TRUE(Secrets::isSecretKey(key)) << key;
    for (const char* key : {"", "mqtt/username", "password/url", "passwd"})
        EXPECT_FALSE(Secrets::isSecretKey(key)) << key;
}

TEST(SecretsTest, PayloadsShowTheirSecretsMasked) {
    struct Case {
        const char* payload;
        const char* logged;
    };
    // Any value under a password key becomes the string "<hidden password>", whether a number,
    // null or a string holding escaped quotes and braces, and the spacing around it is kept; an
    // unterminated value is masked to the end and closed with a quote. Only a quoted key followed
    // by a value is matched, so "password" as an array element or inside another value stays.
    const Case cases[] = {
        // Valid JSON keeps its own spelling.
        {R"({"mqtt":{"password":"s3cret","url":"h:1"}})",
         R"({"mqtt":{"password":"<hidden password>","url":"h:1"}})"},
        {R"({ "mqtt" : { "password" : "a\"b,c}" } })",
         R"({ "mqtt" : { "password" : "<hidden password>" } })"},
        {R"([{"keyPassword": 1234}, {"password":null}])",
         R"([{"keyPassword": "<hidden password>"}, {"password":"<hidden password>"}])"},
        // A client's malformed document is masked too.
        {R"({"mqtt":{"password":"s3cret")", R"({"mqtt":{"password":"<hidden password>")"},
        {R"({"password":"unterminated)", R"({"password":"<hidden password>")"},
        // Texts that only mention the word, and payloads without it, stay as they are.
        {"password: hunter2", "password: hunter2"},
        {R"(["password","x"])", R"(["password","x"])"},
        {R"({"note":"my password"})", R"({"note":"my password"})"},
        {"Hello\nWorld", "Hello\nWorld"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Secrets::maskedText(c.payload), c.logged) << c.payload;
}

TEST(SecretsTest, MaskedDocument) {
    const nlohmann::json document = {{"mqtt", {{"password", "s3cret"}, {"username", "u"}}},
                                     {"list", {{{"password", 1}}}}};
    // masked works on the parsed document and reaches keys inside nested objects and inside
    // arrays.
    EXPECT_EQ(Secrets::masked(document),
              (nlohmann::json{{"mqtt", {{"password", "<hidden password>"}, {"username", "u"}}},
                              {"list", {{{"password", "<hidden password>"}}}}}));
}

TEST(SecretsTest, SettingsTableShowsThePasswordMasked) {
    SettingStore store;
    store.set("mqtt/password", Variant("s3cret-XYZ"));
    store.set("mqtt/username", Variant("BasaltUser"));
    const std::vector<std::string> table = store.table();
    // Rows are padded to the width of the longest value, here the mask, so "BasaltUser" is
    // followed by spaces.
    EXPECT_EQ(table[3], "| mqtt/password : <hidden password> |");
    EXPECT_EQ(table[4], "| mqtt/username : BasaltUser        |");
    // The store itself keeps the real value.
    EXPECT_EQ(store.get("mqtt/password").toString(), "s3cret-XYZ");

    // print writes the same table through Log, so the log is opened at Debug and standard error
    // captured; the real value must not appear in it.
    Log::open("voltrin-secretstest", true, false);
    Log::setLevel(Log::Debug);
    StderrCapture capture;
    store.print();
    const std::string logged = capture.text();
    Log::close();
    EXPECT_NE(logged.find("mqtt/password"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("s3cret-XYZ"), std::string::npos) << logged;
}
