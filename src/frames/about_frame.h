#pragma once
// The About window: what the product is, and a line that opens its documentation.

#include "widgets/frame_scaffold_ui.h"

class wxButton;
class wxStaticText;

namespace lumaret {

class AboutFrame : public ScaffoldFrame {
public:
    AboutFrame();

    void openLink();
    void OnCloseWindow();

    wxString docsUrl;
    wxStaticText* aboutText = nullptr;
    wxStaticText* aboutText2 = nullptr;
    wxButton* button = nullptr;
};

}  // namespace lumaret
