// Secrets: key recognition and masking.
#include "Secrets.h"

#include <algorithm>
#include <cctype>

namespace {

bool containsPassword(std::string_view text) {
    constexpr std::string_view word = "password";
    const auto it =
        std::search(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == b;
        });
    return it != text.end();
}

void maskInPlace(nlohmann::json& value) {
    if (value.is_object()) {
        for (auto& [name, member] : value.items()) {
            if (Secrets::isSecretKey(name))
                member = std::string(Secrets::Mask);
            else
                maskInPlace(member);
        }
    } else if (value.is_array()) {
        for (auto& element : value)
            maskInPlace(element);
    }
}

void dropMasks(nlohmann::json& value) {
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end();) {
            if (Secrets::isSecretKey(it.key()) && *it == Secrets::Mask) {
                it = value.erase(it);
            } else {
                dropMasks(*it);
                ++it;
            }
        }
    } else if (value.is_array()) {
        for (auto& element : value)
            dropMasks(element);
    }
}

} // namespace

bool Secrets::isSecretKey(std::string_view key) {
    const size_t slash = key.rfind('/');
    return containsPassword(slash == std::string_view::npos ? key : key.substr(slash + 1));
}

nlohmann::json Secrets::masked(const nlohmann::json& document) {
    nlohmann::json copy = document;
    maskInPlace(copy);
    return copy;
}

nlohmann::json Secrets::withoutMasks(const nlohmann::json& document) {
    nlohmann::json copy = document;
    dropMasks(copy);
    return copy;
}

// Works on the text rather than on a parsed document, so that a payload that is not valid JSON
// (a client's typo) is masked as well and a valid one keeps its own spelling. A string literal
// naming a secret key, followed by ":", has the value after it replaced by the mask as a
// string: a string value, or any other value up to the next ",", "}", "]" or blank. Payloads that
// never mention a password (text lines, pages, status documents) are returned without being
// scanned.
std::string Secrets::maskedText(std::string_view text) {
    if (!containsPassword(text))
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    // The end of the string literal whose opening quote is at `open`; text.size() if unclosed.
    const auto literalEnd = [&](size_t open) {
        size_t i = open + 1;
        while (i < text.size() && text[i] != '"')
            i += text[i] == '\\' ? 2 : 1;
        return std::min(i, text.size());
    };
    const auto skipBlanks = [&](size_t i) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
        return i;
    };
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '"') {
            out += text[i++];
            continue;
        }
        const size_t close = literalEnd(i);
        const std::string_view name = text.substr(i + 1, close - i - 1);
        const size_t afterName = std::min(close + 1, text.size());
        out.append(text.substr(i, afterName - i));
        i = afterName;
        const size_t colon = skipBlanks(i);
        if (!isSecretKey(name) || colon >= text.size() || text[colon] != ':')
            continue;
        const size_t value = skipBlanks(colon + 1);
        out.append(text.substr(i, value - i));
        if (value < text.size() && text[value] == '"') {
            out += '"';
            out += Mask;
            out += '"';
            i = std::min(literalEnd(value) + 1, text.size());
        } else {
            size_t end = value;
            while (end < text.size() &&
                   std::string_view(",}] \t\r\n").find(text[end]) == std::string_view::npos)
                ++end;
            if (end > value) {
                out += '"';
                out += Mask;
                out += '"';
            }
            i = end;
        }
    }
    return out;
}
