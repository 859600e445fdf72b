#pragma once
// The language window: Chinese or English, stored in the language file on close.

#include <string>

#include "widgets/frame_scaffold_ui.h"

class wxButton;
class wxCloseEvent;

namespace lumaret {

class LanFrame : public ScaffoldFrame {
public:
    LanFrame();

    void OnChinese();
    void OnEnglish();
    void changeBtn();
    void changelanguage();
    void OnCloseWindow();

    std::string selectLan;
    wxButton* button = nullptr;   // "中文"
    wxButton* button2 = nullptr;  // "English"
    wxButton* button3 = nullptr;  // "确认"
};

}  // namespace lumaret
