#pragma once
// RedirectText: the output sink bound to the window built last. It routes each
// written text by the window's name:
//   "ESPFactoryFrame"      texts tagged "Panel-1".."Panel-4" go to that panel
//                          (updateBurn, console, updateWrite on "MAC:" / "Writing at",
//                          gauge from the "(NN %)" of a "Writing at" text);
//   "ESPFrame", "WiFiFrame" every write is appended to the console, line ends included;
//   any other name         dropped.
// The target is what the window offers; it posts control changes to the UI thread
// itself and turns into a no-op once its window is gone.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "output/output.h"

namespace lumaret {

class OutputTarget {
public:
    virtual ~OutputTarget() = default;
    // Append to the console of `panel` (0: the window's only console). Posted.
    virtual void appendConsole(int panel, std::string text) = 0;
    // Set the progress gauge of a factory panel. Posted.
    virtual void setGauge(int panel, int percent) = 0;
    // Factory panel state updates; run on the writer's thread before write() returns.
    virtual void updateBurn(std::string_view text, int panel) = 0;
    virtual void updateWrite(int panel) = 0;
};

// What a factory-window text means, found by case-sensitive substring tests.
struct FactoryText {
    int panel = 0;               // 1..4, 0 when the text carries no panel tag
    bool mac = false;            // contains "MAC:"
    bool writingAt = false;      // contains "Writing at"
    std::optional<int> percent;  // whole number between the first "(" and the first "%)", held to 0..100
};
FactoryText classifyFactoryText(std::string_view text);

class RedirectText final : public OutputSink {
public:
    RedirectText(std::string windowName, std::shared_ptr<OutputTarget> target);
    void write(std::string_view text) override;
    void flush() {}
    bool isatty() const { return true; }
    const std::string& windowName() const { return windowName_; }

private:
    std::string windowName_;
    std::shared_ptr<OutputTarget> target_;
};

}  // namespace lumaret
