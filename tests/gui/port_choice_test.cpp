// The one port choice every window with a serial port uses.
#include "widgets/port_choice_ui.h"

#include <cstdlib>
#include <functional>

#include <wx/frame.h>

#include "widgets/i18n_ui.h"
#include "frames/param_config_frame.h"
#include "frames/wifi_frame.h"
#include "frames/esp_frame.h"
#include "frames/factory_frame.h"
#include "gui_harness.h"

namespace lumaret::test {
namespace {

class PortChoiceTest : public GuiTest {
protected:
    void TearDown() override {
        if (host) host->Destroy();
        unsetenv("LUMARET_EXTRA_PORTS");
        GuiTest::TearDown();
    }
    PortChoice* makeChoice() {
        host = new wxFrame(nullptr, wxID_ANY, "host");
        return new PortChoice(host, wxID_ANY, {10, 10}, {120, 40}, "choice", [this] { return ports; });
    }

    wxFrame* host = nullptr;
    std::vector<PortInfo> ports;
};

// The entries show short names that fit the narrow choice; the whole name is what the
// window opens and what the tooltip shows, with the port's USB details when known.
TEST_F(PortChoiceTest, ShortNamesShownWholeNamesOpenedAndInTheTooltip) {
    ports = {{"/dev/ttyUSB0", "CP2102 USB to UART", 0x10C4, 0xEA60},
             {"/dev/pts/5", "", -1, -1},
             {"COM7", "", -1, -1}};
    PortChoice* choice = makeChoice();
    ASSERT_EQ(choice->GetCount(), 3u);
    EXPECT_EQ(choice->GetString(0), "ttyUSB0");
    EXPECT_EQ(choice->GetString(1), "pts/5");
    EXPECT_EQ(choice->GetString(2), "COM7");
    EXPECT_EQ(choice->selectedPort(), "/dev/ttyUSB0");
    EXPECT_EQ(choice->GetToolTipText(), "/dev/ttyUSB0\nCP2102 USB to UART (10C4:EA60)");

    // Chosen by the user: the tooltip follows, never the previous port's details.
    choice->SetSelection(1);
    wxCommandEvent chosen(wxEVT_CHOICE, choice->GetId());
    chosen.SetEventObject(choice);
    choice->ProcessWindowEvent(chosen);
    EXPECT_EQ(choice->selectedPort(), "/dev/pts/5");
    EXPECT_EQ(choice->GetToolTipText(), "/dev/pts/5");

    EXPECT_TRUE(choice->selectPort("COM7"));
    EXPECT_EQ(choice->GetSelection(), 2);
    EXPECT_EQ(choice->GetToolTipText(), "COM7");
    EXPECT_FALSE(choice->selectPort("pts/5")) << "a short name is no port";
    EXPECT_EQ(choice->findPort("/dev/pts/5"), 1);
    EXPECT_EQ(choice->findPort("/dev/pts/6"), wxNOT_FOUND);
}

// An adapter plugged in without a driver stands below the ports, with its whole text
// in the tooltip; it is no port, so choosing it selects none.
TEST_F(PortChoiceTest, AdaptersWithoutADriverAreNotedBelowThePorts) {
    ports = {{"/dev/ttyUSB0", "", -1, -1}};
    PortChoice* choice = makeChoice();
    const lumaret::Message note{{"CH340", false}, {" adapter found without a driver: install the ", true}, {"CH340", false},
                       {" driver", true}};
    choice->setNotes([&] { return std::vector<lumaret::Message>{note}; });
    choice->fillPorts();
    ASSERT_EQ(choice->GetCount(), 2u);
    const wxString text = "CH340" + tr(" adapter found without a driver: install the ") + "CH340" + tr(" driver");
    EXPECT_EQ(choice->GetString(1), text);
    EXPECT_EQ(choice->selectedPort(), "/dev/ttyUSB0");
    choice->SetSelection(1);
    wxCommandEvent chosen(wxEVT_CHOICE, choice->GetId());
    chosen.SetEventObject(choice);
    choice->ProcessWindowEvent(chosen);
    EXPECT_EQ(choice->selectedPort(), "");
    EXPECT_EQ(choice->GetToolTipText(), text);
    EXPECT_EQ(choice->findPort(""), wxNOT_FOUND);

    // With no port at all the note is what the user sees, and still no port is chosen.
    ports.clear();
    choice->fillPorts();
    ASSERT_EQ(choice->GetCount(), 1u);
    EXPECT_EQ(choice->GetString(0), text);
    EXPECT_EQ(choice->selectedPort(), "");
}

TEST_F(PortChoiceTest, PressReListsAndSelectsTheFirst) {
    ports = {{"COM3", "", -1, -1}};
    PortChoice* choice = makeChoice();
    ports = {{"COM3", "", -1, -1}, {"COM4", "USB Serial", 0x1A86, 0x7523}};
    choice->SetSelection(0);
    leftDown(choice);
    ASSERT_EQ(choice->GetCount(), 2u);
    EXPECT_EQ(choice->GetSelection(), 0);

    // No port at all: nothing selected, and the selection reads as no port.
    ports.clear();
    leftDown(choice);
    EXPECT_TRUE(choice->IsEmpty());
    EXPECT_EQ(choice->selectedPort(), "");
}

// Every window with a port choice uses this control, so each gets the same behaviour.
TEST_F(PortChoiceTest, EveryWindowWithAPortUsesIt) {
    setenv("LUMARET_EXTRA_PORTS", "/dev/lumaret-test-port", 1);
    struct Case {
        const char* window;
        std::function<std::pair<wxFrame*, wxChoice*>()> open;
    };
    const std::vector<Case> cases = {
        {"download", [] { auto* f = new ESPFrame(); return std::pair<wxFrame*, wxChoice*>{f, f->choice_Com}; }},
        {"Wi-Fi", [] { auto* f = new WiFiFrame(); return std::pair<wxFrame*, wxChoice*>{f, f->choice_Com1}; }},
        {"parameters",
         [] { auto* f = new ParamConfigFrame(); return std::pair<wxFrame*, wxChoice*>{f, f->choice_Com1}; }},
        {"factory, panel 4",
         [] { auto* f = new ESPFactoryFrame(); return std::pair<wxFrame*, wxChoice*>{f, f->choice_Com[3]}; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.window);
        auto [frame, choice] = c.open();
        auto* portChoice = dynamic_cast<PortChoice*>(choice);
        ASSERT_NE(portChoice, nullptr);
        const int at = portChoice->findPort("/dev/lumaret-test-port");
        ASSERT_NE(at, wxNOT_FOUND);
        EXPECT_EQ(choice->GetString(static_cast<unsigned>(at)), "lumaret-test-port");
        frame->Destroy();
        pumpFor(std::chrono::milliseconds(10));
    }
}

}  // namespace
}  // namespace lumaret::test
