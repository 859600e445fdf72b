#include "output/redirect_text.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace lumaret {
namespace {

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

std::optional<int> wholeNumber(std::string_view s) {
    auto isBlank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    int value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

}  // namespace

FactoryText classifyFactoryText(std::string_view text) {
    FactoryText result;
    if (!contains(text, "Panel")) return result;
    for (int n = 1; n <= 4; ++n) {
        if (contains(text, "Panel-" + std::to_string(n))) {
            result.panel = n;
            break;
        }
    }
    if (result.panel == 0) return result;
    result.mac = contains(text, "MAC:");
    result.writingAt = contains(text, "Writing at");
    if (result.writingAt) {
        const auto open = text.find('(');
        const auto close = text.find("%)");
        // A text without a readable whole number leaves the gauge as it is; one out of
        // range is held to the gauge's 0..100.
        if (open != std::string_view::npos && close != std::string_view::npos && close > open)
            if (auto n = wholeNumber(text.substr(open + 1, close - open - 1))) result.percent = std::clamp(*n, 0, 100);
    }
    return result;
}

RedirectText::RedirectText(std::string windowName, std::shared_ptr<OutputTarget> target)
    : windowName_(std::move(windowName)), target_(std::move(target)) {}

void RedirectText::write(std::string_view text) {
    if (!target_) return;
    if (windowName_ == "ESPFactoryFrame") {
        const FactoryText t = classifyFactoryText(text);
        if (t.panel == 0) return;
        target_->updateBurn(text, t.panel);
        target_->appendConsole(t.panel, std::string(text));
        if (t.mac) target_->updateWrite(t.panel);
        if (t.writingAt) {
            target_->updateWrite(t.panel);
            if (t.percent) target_->setGauge(t.panel, *t.percent);
        }
        return;
    }
    if (windowName_ == "ESPFrame" || windowName_ == "WiFiFrame") {
        target_->appendConsole(0, std::string(text));
    }
}

}  // namespace lumaret
