// Screenshots of every window in both languages, for checking layouts by eye.
// Runs only when LUMARET_SCREENSHOT_DIR names a folder; LUMARET_SCREENSHOT_WINDOW picks
// one window ("download", ...), since only the first window a process shows is captured
// reliably on a virtual X server without a window manager.
#include <cstdlib>
#include <functional>

#include "frames/about_frame.h"
#include "frames/lan_frame.h"
#include "shell/main_frame.h"
#include "widgets/i18n_ui.h"
#include "frames/esp_frame.h"
#include "frames/factory_frame.h"
#include "gui_harness.h"
#include "frames/nc_frame.h"
#include "frames/wifi_frame.h"
#include "frames/param_config_frame.h"

namespace lumaret::test {
namespace {

class Screenshots : public GuiTest {};

TEST_F(Screenshots, EveryWindowInBothLanguages) {
    const char* dir = std::getenv("LUMARET_SCREENSHOT_DIR");
    if (!dir) GTEST_SKIP() << "set LUMARET_SCREENSHOT_DIR to take screenshots";
    const std::vector<std::pair<std::string, std::function<wxFrame*()>>> windows = {
        {"launcher", [] { return new MainFrame(); }},
        {"launcher_full",
         [this] {
             writeFile(resources() / "settings.ini", "launcher=full\n");
             wxFrame* f = new MainFrame();
             writeFile(resources() / "settings.ini", "launcher=basic\n");
             return f;
         }},
        {"language", [] { return new LanFrame(); }},
        {"about", [] { return new AboutFrame(); }},
        {"download", [] { return new ESPFrame(); }},
        {"download_busy",
         [] {
             auto* f = new ESPFrame();
             // As while a job runs: the status shows it and start and erase cannot be pressed.
             f->states->ESP_FDL_STATE = ESP_DL_DOWNLOADING;
             f->update_picNew();
             f->timer_update_picNew.Stop();
             return f;
         }},
        {"nctool", [] { return new MyFrame(); }},
        {"nctool_saved",
         [] {
             auto* f = new MyFrame();
             // Set once the window is on screen, as after a real export.
             f->CallAfter([f] {
                 f->showStatus(tr("保存100%"));
                 f->showBounds(tr("保存成功!") + "\n" +
                               u8("/home/operator/Documents/laser jobs/2026/customer orders/plate.nc"));
             });
             return f;
         }},
        {"wifi", [] { return new WiFiFrame(); }},
        {"parameters", [] { return new ParamConfigFrame(); }},
        {"factory", [] { return new ESPFactoryFrame(); }},
    };
    const char* onlyLanguage = std::getenv("LUMARET_SCREENSHOT_LANGUAGE");
    for (const char* language : {"en", "zh_CN"}) {
        if (onlyLanguage && std::string(language) != onlyLanguage) continue;
        for (const auto& [name, build] : windows) {
            const char* only = std::getenv("LUMARET_SCREENSHOT_WINDOW");
            if (only && name != only) continue;
            writeLanguageFile(language);
            wxFrame* frame = build();
            frame->Show();
            EXPECT_TRUE(saveScreenshot(frame, std::string(dir) + "/" + name + "_" + language + ".png"));
            frame->Destroy();
            pumpFor(std::chrono::milliseconds(50));
        }
    }
}

}  // namespace
}  // namespace lumaret::test
