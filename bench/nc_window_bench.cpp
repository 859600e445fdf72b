// How the NC window answers while it reads and draws a large job: a call is posted to
// the window every 20 ms (as a click is queued), and the time until it runs is taken,
// separately while the file is scanned and while its picture is drawn. Target: every
// one within 100 ms. Needs a display (xvfb-run).
//
// usage: nc_window_bench [--lines N]   (a generated raster job, 10,000,000 lines unless told)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <wx/app.h>
#include <wx/bmpbuttn.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/textctrl.h>

#include "config/resources.h"
#include "frames/nc_frame.h"
#include "frames/nc_picture.h"
#include "output/output.h"
#include "platform/files.h"
#include "shell/app_ui.h"
#include "widgets/i18n_ui.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

void pump() {
    wxTheApp->ProcessPendingEvents();
    while (wxTheApp->Pending()) wxTheApp->Dispatch();
    wxTheApp->ProcessIdle();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Rows of short burns at varying power with a rapid move between rows.
void generate(const fs::path& path, std::size_t lines) {
    lumaret::FileWriter w(path.string());
    w.write("G21\nG90\nM4 S0\n");
    char buf[96];
    std::size_t written = 3;
    unsigned seed = 12345;
    for (int row = 0; written < lines; ++row) {
        const double y = 10.0 + row * 0.1;
        w.write(std::string_view(buf, static_cast<std::size_t>(std::snprintf(buf, sizeof buf, "G0 X5.000 Y%.3f S0\n", y))));
        ++written;
        for (int k = 1; k <= 400 && written < lines; ++k, ++written) {
            seed = seed * 1103515245u + 12345u;
            const int n = std::snprintf(buf, sizeof buf, "G1 X%.3f Y%.3f S%u F6000\n", 5.0 + k * 0.5, y, (seed >> 16) % 1001);
            w.write(std::string_view(buf, static_cast<std::size_t>(n)));
        }
    }
    w.close();
}

struct Latencies {
    std::vector<double> ms;
    void print(const char* what) {
        if (ms.empty()) {
            std::printf("  %-22s no calls\n", what);
            return;
        }
        std::sort(ms.begin(), ms.end());
        const double p99 = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
        std::printf("  %-22s %6zu calls   median %6.1f ms   99%% %6.1f ms   longest %6.1f ms   %s\n", what, ms.size(),
                    ms[ms.size() / 2], p99, ms.back(), ms.back() <= 100 ? "OK (<= 100 ms)" : "MISSED (> 100 ms)");
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::size_t lines = 10000000;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--lines" && i + 1 < argc) lines = std::strtoul(argv[++i], nullptr, 10);
    }
    const fs::path dir = fs::temp_directory_path() / "lumaret-nc-window-bench";
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::copy(LUMARET_BUILD_RESOURCES, dir / "resources", fs::copy_options::recursive);
    lumaret::initPaths(dir.string(), (dir / "resources").string());
    const fs::path job = dir / "raster.gcode";
    generate(job, lines);

    wxApp::SetInstance(new lumaret::App());
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "needs a display: run under xvfb-run\n");
        return 1;
    }
    wxTheApp->CallOnInit();
    wxEventLoop loop;
    wxEventLoopActivator activate(&loop);

    auto* frame = new lumaret::MyFrame();
    frame->Show();
    frame->prjPath->SetValue(lumaret::u8(job.string()));
    for (int k = 0; k < 20; ++k) pump();

    Latencies scanning, drawing;
    bool started = false;
    const auto start = Clock::now();
    wxCommandEvent press(wxEVT_BUTTON, frame->button_change->GetId());
    frame->button_change->GetEventHandler()->ProcessEvent(press);
    auto nextPost = Clock::now();
    Clock::time_point scanned{}, drawn{};
    const auto limit = start + std::chrono::minutes(10);
    int pending = 0;
    while (Clock::now() < limit) {
        const bool busy = frame->scanning() || frame->drawing();
        started = started || frame->drawing();
        if (!frame->scanning() && scanned == Clock::time_point{}) scanned = Clock::now();
        if (!busy && started && pending == 0) {
            drawn = Clock::now();
            break;
        }
        if (busy && Clock::now() >= nextPost) {
            Latencies* into = frame->scanning() ? &scanning : &drawing;
            const auto posted = Clock::now();
            ++pending;
            frame->CallAfter([into, posted, &pending] {
                into->ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - posted).count());
                --pending;
            });
            nextPost = posted + std::chrono::milliseconds(20);
        }
        pump();
    }
    const bool ok = drawn != Clock::time_point{} && frame->picture->hasPicture();
    std::printf("%zu-line job (%.0f MB) read and drawn in the NC window: %s\n", lines,
                static_cast<double>(fs::file_size(job)) / 1e6, ok ? "done" : "not done (timeout)");
    std::printf("  scan %.2f s, picture %.2f s more\n", std::chrono::duration<double>(scanned - start).count(),
                std::chrono::duration<double>(drawn - scanned).count());
    std::printf("  a call posted every 20 ms ran after:\n");
    scanning.print("while scanning");
    drawing.print("while drawing");
    frame->Destroy();
    for (int k = 0; k < 20; ++k) pump();
    lumaret::setOutput(nullptr);
    fs::remove_all(dir);
    std::fflush(nullptr);
    std::_Exit(ok ? 0 : 1);
}
