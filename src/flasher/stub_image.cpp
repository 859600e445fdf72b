#include "flasher/stub_image.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "flasher/fatal_error.h"

namespace lumaret {
namespace {

constexpr char kEmbeddedJson[] =
#include "flasher/stub_esp32_json.inc"
    ;

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

Bytes decodeBase64(std::string_view text) {
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t bits = 0;
    int count = 0;
    bool padding = false;
    for (char c : text) {
        if (c == '=') {
            padding = true;
            continue;
        }
        if (c == '\n' || c == '\r') continue;
        const int v = base64Value(c);
        if (v < 0 || padding) throw std::invalid_argument("bad base64 text");
        bits = (bits << 6) | std::uint32_t(v);
        if (++count == 4) {
            out.push_back(std::uint8_t(bits >> 16));
            out.push_back(std::uint8_t(bits >> 8));
            out.push_back(std::uint8_t(bits));
            bits = 0;
            count = 0;
        }
    }
    if (count == 1) throw std::invalid_argument("bad base64 length");
    if (count == 2) out.push_back(std::uint8_t(bits >> 4));
    if (count == 3) {
        out.push_back(std::uint8_t(bits >> 10));
        out.push_back(std::uint8_t(bits >> 2));
    }
    return out;
}

StubImage parseStubJson(std::string_view json) {
    const auto doc = nlohmann::json::parse(json);
    StubImage stub;
    stub.entry = doc.at("entry").get<std::uint32_t>();
    stub.textStart = doc.at("text_start").get<std::uint32_t>();
    stub.text = decodeBase64(doc.at("text").get<std::string>());
    stub.dataStart = doc.at("data_start").get<std::uint32_t>();
    stub.data = decodeBase64(doc.at("data").get<std::string>());
    if (stub.text.empty()) throw std::invalid_argument("the stub has no text");
    return stub;
}

const StubImage& esp32Stub() {
    static const StubImage stub = [] {
        try {
            return parseStubJson(kEmbeddedJson);
        } catch (const std::exception& e) {
            throw FatalError(std::string("the built-in flasher stub is damaged: ") + e.what());
        }
    }();
    return stub;
}

}  // namespace lumaret
