// Secrets: recognising settings that hold passwords and masking them in texts that are logged.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

class Secrets {
public:
    // The text logged in place of a secret value.
    static constexpr std::string_view Mask = "<hidden password>";

    // Whether a settings key holds a secret: its last "/"-separated segment contains
    // "password", in any letter case ("mqtt/password", "tls/keyPassword").
    static bool isSecretKey(std::string_view key);
    // `document` with the value of every object member whose name is a secret key, at any
    // depth, replaced by Mask.
    static nlohmann::json masked(const nlohmann::json& document);
    // `document` without the secret members whose value is Mask, at any depth: a masked
    // document sent back then leaves the stored secrets as they are.
    static nlohmann::json withoutMasks(const nlohmann::json& document);
    // A message payload as it may be logged: a JSON text with a secret member comes back
    // re-serialised with the secrets masked; any other text comes back unchanged.
    static std::string maskedText(std::string_view text);
};
