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
    const std::shared_ptr<Liveness>& liveness() const { return liveness_; }

    // Runs `f` on the UI thread later if this window still exists (any thread).
    void post(std::function<void()> f) { postToUi(liveness_, std::move(f)); }

protected:
    // Ends through the shell's hook (the program's rule for a missing picture).
    [[noreturn]] static void endWithoutPicture(const std::string& why);

    // The parent of every control: the background picture, or the frame itself.
    wxWindow* background() const { return background_; }
    wxPanel* panel() const { return panel_; }

    // Window name, then this window becomes the receiver of the program's output:
    // every write goes to `target` (nullptr: everything is dropped).
    void finishScaffold(std::shared_ptr<OutputTarget> target = nullptr);

private:
    std::shared_ptr<Liveness> liveness_ = std::make_shared<Liveness>();
    wxPanel* panel_ = nullptr;
    wxWindow* background_ = nullptr;
    std::string windowName_;
};

// An output target that appends every routed text to one console, on the UI thread.
std::shared_ptr<OutputTarget> makeConsoleTarget(std::shared_ptr<Liveness> life,
                                                wxTextCtrl* console);

// A flash job's event sink that shows the job's console text in one console, every
// write as it is, line ends included (posted to the UI thread; nothing once the window
// behind `life` is gone).
std::shared_ptr<FlashEventSink> makeConsoleEvents(std::shared_ptr<Liveness> life, wxTextCtrl* console);

// Navigation: builds the new window, shows it, then destroys `from`. When building
// fails, `from` stays and the user is told why. Returns the new window or nullptr.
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
    // A window cannot be built without its background picture; does not return.
    std::function<void(const std::string& why)> endWithoutPicture;
};
void setShellHooks(ShellHooks hooks);
// The home window alone (the launcher installs itself).
void setHomeWindow(std::function<wxFrame*()> build);

}  // namespace lumaret
