#pragma once
// The construction steps every window shares, the liveness token that lets workers
// post to a window safely, and the navigation between windows.
//
// A window class derives from ScaffoldFrame, passes its FrameLook, creates its
// controls as children of background() (or of the frame itself when the look has no
// background picture), binds its close handler, and calls finishScaffold() as the
// very last step of its constructor.

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include <wx/bitmap.h>
#include <wx/colour.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/statbmp.h>

#include "flasher/flash_events.h"
#include "output/redirect_text.h"

class wxTextCtrl;

namespace lumaret {

// A picture that a window cannot be built without is missing or unreadable. A window's
// constructor throws it; whoever builds windows applies the one rule: the first window
// of the program fails the start (said, status 1); a later window without its
// background picture ends the program; a later window without another picture (a
// button's) is not built and the window before it stays, as for any failed build.
class MissingPicture : public std::runtime_error {
public:
    MissingPicture(const std::string& why, bool background) : std::runtime_error(why), background_(background) {}
    bool background() const { return background_; }

private:
    bool background_;
};

struct FrameLook {
    wxString title;                 // never translated
    std::string icon = "tool.ico";  // in the resource folder
    wxSize size;
    wxColour panelColour;
    int fontDelta = 3;              // points added to the panel's font
    std::string background;         // picture in images/; empty: no panel, no picture
    std::string windowName;         // the wx window name (what tests and tools find it by)
    bool factory = false;           // fixed "zh_CN" catalog, never reads the language file
    bool resizable = false;         // only the parameter window: min = size, max = display
    // On a work area shorter than the window: open at its top, as tall as it, with the
    // content scrolling, so that every control can still be reached.
    bool scrollWhenShort = false;
};

// Shared between a window and whatever may outlive it (workers, readers, posted calls).
// Flipped to false on the UI thread when the window is destroyed.
struct Liveness {
    std::atomic<bool> alive{true};
};

// Runs `f` later on the UI thread, only if the window behind `life` still exists.
// Callable from any thread; calls are run in posting order.
void postToUi(const std::shared_ptr<Liveness>& life, std::function<void()> f);

class ScaffoldFrame : public wxFrame {
public:
    explicit ScaffoldFrame(const FrameLook& look);
    ~ScaffoldFrame() override;

    std::string languagename;  // the language read while this window was built
    // Whether the content scrolls because the work area is shorter than the window.
    bool contentScrolls() const { return scrolls_; }
    const std::shared_ptr<Liveness>& liveness() const { return liveness_; }

    // Runs `f` on the UI thread later if this window still exists (any thread).
    void post(std::function<void()> f) { postToUi(liveness_, std::move(f)); }

protected:
    // The parent of every control: the background picture, or the frame itself.
    wxWindow* background() const { return background_; }
    wxPanel* panel() const { return panel_; }

    // Window name, then this window becomes the receiver of the program's output:
    // every write goes to `target`. Without one (a window that has no console), each
    // line written is shown to the user as a message with the window's title.
    void finishScaffold(std::shared_ptr<OutputTarget> target = nullptr);

private:
    std::shared_ptr<Liveness> liveness_ = std::make_shared<Liveness>();
    wxPanel* panel_ = nullptr;
    wxWindow* background_ = nullptr;
    std::string windowName_;
    bool scrolls_ = false;
};

// An output target that appends every routed text to one console, on the UI thread.
std::shared_ptr<OutputTarget> makeConsoleTarget(std::shared_ptr<Liveness> life,
                                                wxTextCtrl* console);

// A flash job's event sink that shows the job's console text in one console, every
// write as it is, line ends included (posted to the UI thread; nothing once the window
// behind `life` is gone).
std::shared_ptr<FlashEventSink> makeConsoleEvents(std::shared_ptr<Liveness> life, wxTextCtrl* console);

// Navigation: builds the new window, shows it, then destroys `from`. When building
// fails, `from` stays and the user is told why; a missing background picture ends the
// program through the shell's hook instead (MissingPicture). Returns the new window or
// nullptr.
wxFrame* switchWindow(wxFrame* from, const std::function<wxFrame*()>& build);
// The close rule of every tool window: the home window (installed by the program's
// shell, the launcher in the toolkit), then `from` is destroyed. Without a home window
// `from` is simply destroyed.
wxFrame* returnHome(wxFrame* from);

// What the program's shell does for the windows; installed once at start-up, so the
// kit never needs to know the launcher or the application object.
struct ShellHooks {
    std::function<wxFrame*()> homeWindow;
    // Makes the catalog of `language` ("en", "zh_CN") the active one.
    std::function<void(const std::string& language)> activateCatalog;
    // A later window could not be built for want of its background picture: the
    // program ends (does not return).
    std::function<void(const std::string& why)> endWithoutPicture;
};
void setShellHooks(ShellHooks hooks);
const ShellHooks& shellHooks();
// The home window alone (the launcher installs itself).
void setHomeWindow(std::function<wxFrame*()> build);

}  // namespace lumaret
