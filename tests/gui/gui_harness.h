#pragma once
// Window tests: a real wx application on a virtual X server, a scratch copy of the
// resource folder per test, and fake dialogs that record what the user would see.

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/string.h>
#include <wx/toplevel.h>

#include "widgets/dialogs_ui.h"

namespace lumaret::test {

struct Message {
    wxString text;
    wxString caption;
};

class FakeDialogs final : public DialogProvider {
public:
    void showMessage(wxWindow*, const wxString& message, const wxString& caption) override {
        messages.push_back({message, caption});
    }
    bool askYesNo(wxWindow*, const wxString& question, const wxString& caption, const wxString& yes,
                  const wxString& no) override {
        questions.push_back({question, caption});
        answerLabels.push_back({yes, no});
        if (yesNoAnswers.empty()) return false;
        const bool answer = yesNoAnswers.front();
        yesNoAnswers.pop_front();
        return answer;
    }
    std::optional<wxString> chooseOpenFile(wxWindow*, const wxString& title, const wxString& startDir,
                                           const wxString& wildcard) override {
        openRequests.push_back({title, startDir, wildcard, {}});
        if (openAnswers.empty()) return std::nullopt;
        auto answer = openAnswers.front();
        openAnswers.pop_front();
        return answer;
    }
    std::optional<wxString> chooseSaveFile(wxWindow*, const wxString& title, const wxString& startDir,
                                           const wxString& defaultName,
                                           const wxString& wildcard) override {
        saveRequests.push_back({title, startDir, wildcard, defaultName});
        if (saveAnswers.empty()) return std::nullopt;
        auto answer = saveAnswers.front();
        saveAnswers.pop_front();
        return answer;
    }
    bool openUrl(const wxString& url) override {
        urls.push_back(url);
        return true;
    }

    struct Request {
        wxString title, startDir, wildcard, defaultName;
    };
    std::vector<Message> messages;
    std::vector<Message> questions;
    std::vector<std::pair<wxString, wxString>> answerLabels;  // the yes and no buttons of each question
    std::deque<bool> yesNoAnswers;  // none left: the user answers no
    std::deque<std::optional<wxString>> openAnswers;  // nullopt = the user cancels
    std::deque<std::optional<wxString>> saveAnswers;
    std::vector<Request> openRequests;
    std::vector<Request> saveRequests;
    std::vector<wxString> urls;
};

// Base fixture: fresh resource folder (a copy of the build's) and start directory,
// fake dialogs, and no window left over afterwards.
class GuiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    FakeDialogs& fakeDialogs() { return *dialogs_; }
    const std::filesystem::path& scratch() const { return scratch_; }      // start directory
    std::filesystem::path resources() const { return scratch_ / "resources"; }
    void writeLanguageFile(const std::string& content);
    std::string readLanguageFile() const;

private:
    std::filesystem::path scratch_;
    std::filesystem::path oldCwd_;
    FakeDialogs* dialogs_ = nullptr;
};

// Runs the event loop until `done` holds or `seconds` pass; returns whether it held.
bool pumpUntil(const std::function<bool()>& done, double seconds = 20.0);
// Runs the event loop for a while (lets posted calls and timers run).
void pumpFor(std::chrono::milliseconds duration);

// Presses a button as the user would (its click handler runs now).
void click(wxButton* button);
// A left mouse press on a control.
void leftDown(wxWindow* window);

// The shown top-level frames.
std::vector<wxFrame*> frames();
template <class T>
T* findFrame() {
    for (wxFrame* f : frames())
        if (auto* t = dynamic_cast<T*>(f)) return t;
    return nullptr;
}
// Closes a frame as the window's close box would.
void closeBox(wxFrame* frame);

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& content);

}  // namespace lumaret::test

namespace lumaret::test {
// Saves what `window` shows on screen as a PNG (for checking layouts by eye).
bool saveScreenshot(wxWindow* window, const std::string& pngPath);
// What `window` shows on screen now.
wxImage grabScreen(wxWindow* window);
}  // namespace lumaret::test
