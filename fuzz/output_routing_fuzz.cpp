// The output routing of each window over any text a flasher or a board may print.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "output/redirect_text.h"

namespace {

class CheckingTarget final : public lumaret::OutputTarget {
public:
    void appendConsole(int panel, std::string) override { check(panel, 0); }
    void setGauge(int panel, int percent) override {
        check(panel, 1);
        if (percent < 0 || percent > 100) std::abort();
    }
    void updateBurn(std::string_view, int panel) override { check(panel, 1); }
    void updateWrite(int panel) override { check(panel, 1); }

private:
    static void check(int panel, int lowest) {
        if (panel < lowest || panel > 4) std::abort();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lumaret;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)classifyFactoryText(text);
    static const auto target = std::make_shared<CheckingTarget>();
    for (const char* window : {"ESPFactoryFrame", "ESPFrame", "WiFiFrame", "MainFrame"}) {
        RedirectText redirect(window, target);
        redirect.write(text);
    }
    return 0;
}
