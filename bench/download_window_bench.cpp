// Time from pressing "开始" in the download window to "FINISH", for a 1 MiB image on the
// simulated board with its UART model at 921600 baud. Needs a display (xvfb-run).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/evtloop.h>
#include <wx/init.h>

#include "shell/app_ui.h"
#include "widgets/i18n_ui.h"
#include "config/resources.h"
#include "frames/esp_frame.h"
#include "output/output.h"
#include "sim/esp32_sim.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

void pump() {
    wxTheApp->ProcessPendingEvents();
    while (wxTheApp->Pending()) wxTheApp->Dispatch();
    wxTheApp->ProcessIdle();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

std::vector<char> firmwareLike(std::size_t size) {
    std::vector<char> image(size);
    std::mt19937 rng(42);
    for (std::size_t i = 0; i < size; ++i)
        image[i] = (i % 256 < 200) ? char((i / 256) & 0x3f) : char(rng());
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path dir = fs::temp_directory_path() / "lumaret-download-bench";
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::copy(LUMARET_BUILD_RESOURCES, dir / "resources", fs::copy_options::recursive);
    lumaret::initPaths(dir.string(), (dir / "resources").string());
    const fs::path image = dir / "firmware.bin";
    {
        const auto bytes = firmwareLike(1024 * 1024);
        std::ofstream(image, std::ios::binary).write(bytes.data(), static_cast<long>(bytes.size()));
    }

    lumaret::sim::Esp32SimOptions options;
    options.modelBaud = true;
    lumaret::sim::Esp32Sim board(options);
    setenv("LUMARET_EXTRA_PORTS", board.portPath().c_str(), 1);

    wxApp::SetInstance(new lumaret::App());
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "needs a display: run under xvfb-run\n");
        return 1;
    }
    wxTheApp->CallOnInit();
    wxEventLoop loop;
    wxEventLoopActivator activate(&loop);

    auto* frame = new lumaret::ESPFrame();
    frame->Show();
    frame->choosePath(lumaret::u8(image.string()));
    frame->choice_Com->selectPort(board.portPath());

    const auto start = Clock::now();
    wxCommandEvent press(wxEVT_BUTTON, frame->button_start->GetId());
    frame->button_start->GetEventHandler()->ProcessEvent(press);
    const auto limit = start + std::chrono::minutes(5);
    while (frame->button_status->GetLabel() != lumaret::tr("FINISH") &&
           frame->button_status->GetLabel() != lumaret::tr("FAIL") && Clock::now() < limit)
        pump();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const bool ok = frame->button_status->GetLabel() == lumaret::tr("FINISH");
    std::printf("1 MiB firmware-like image, simulated UART at 921600 baud\n");
    std::printf("start pressed to %s: %.2f s\n", ok ? "FINISH" : "FAIL/timeout", seconds);
    frame->Destroy();
    lumaret::setOutput(nullptr);
    fs::remove_all(dir);
    std::fflush(nullptr);
    std::_Exit(ok ? 0 : 1);
}
