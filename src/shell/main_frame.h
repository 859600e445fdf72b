#pragma once
// The launcher: the first window and the hub every tool window returns to.

#include <vector>

#include "widgets/frame_scaffold_ui.h"

class wxButton;

namespace lumaret {

class MainFrame : public ScaffoldFrame {
public:
    MainFrame();

    // Makes the launcher the window every tool window returns to when it closes.
    static void installAsHome();

    // Open operations: build the tool window, show it, destroy the launcher.
    void ChangeESPPanel();
    void ChangeLanPanel();
    void ChangeNCPanel();
    void ChangeParamPanel();
    void ChangeWiFiPanel();
    void ChangeAboutPanel();

    wxButton* button1 = nullptr;  // "Download Tool"
    wxButton* button3 = nullptr;  // "语言"
    // Extra entries of the full launcher configuration (empty in the basic one).
    wxButton* buttonNC = nullptr;
    wxButton* buttonParam = nullptr;
    wxButton* buttonWiFi = nullptr;
    wxButton* buttonAbout = nullptr;
};

}  // namespace lumaret
