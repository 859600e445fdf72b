#pragma once
// RedirectText: the output sink bound to the window built last. Everything written to
// the program's output reaches that window's target whole, one write at a time; the
// window decides how to show it (a console, a message), or gives no target and drops
// it. Flash jobs do not come this way: they report to the sink of whoever started them.
// The target posts control changes to the UI thread itself and turns into a no-op once
// its window is gone.

#include <memory>
#include <string>
#include <string_view>

#include "output/output.h"

namespace lumaret {

class OutputTarget {
public:
    virtual ~OutputTarget() = default;
    // Shows one written text (line ends included), on the writer's thread.
    virtual void show(std::string text) = 0;
};

class RedirectText final : public OutputSink {
public:
    // `windowName` only says whose it is (for whoever looks); it routes nothing.
    explicit RedirectText(std::shared_ptr<OutputTarget> target, std::string windowName = {})
        : target_(std::move(target)), windowName_(std::move(windowName)) {}
    void write(std::string_view text) override {
        if (target_) target_->show(std::string(text));
    }
    const std::string& windowName() const { return windowName_; }

private:
    std::shared_ptr<OutputTarget> target_;
    std::string windowName_;
};

}  // namespace lumaret
