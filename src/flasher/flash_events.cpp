#include "flasher/flash_events.h"

#include <cstdio>

#include "text/printf_text.h"

namespace lumaret {
namespace {

std::string jobTag(const std::optional<int>& panel) { return "Panel-" + std::to_string(panel.value_or(0)); }

ConsoleWrite toolWrite(const std::optional<int>& panel, std::string text) {
    return {"", panel ? "Panel-" + std::to_string(*panel) + " " : "", std::move(text) + "\n", false};
}

std::vector<ConsoleWrite> jobWrites(const std::optional<int>& panel, const JobLine& line) {
    const std::string tag = jobTag(panel);
    const std::string& d = line.detail;
    switch (line.kind) {
        case JobLine::Kind::Command: return {{"\n", tag, "Command: " + d + "\n", true}};
        case JobLine::Kind::Running: return {{"", "", "Running " + d + "...", true}};
        case JobLine::Kind::Flashed:
            return {{"\n", tag,
                     "Firmware successfully flashed. Unplug/replug or reset device \nto switch back to normal boot mode.",
                     true}};
        case JobLine::Kind::SerialHeader: return {{"", tag, "------SerialException-------\n", true}};
        case JobLine::Kind::SerialText:
        case JobLine::Kind::SerialNumber:
        case JobLine::Kind::PortHint: return {{"", tag, d, true}};
        case JobLine::Kind::SystemMessage:
        case JobLine::Kind::FatalText: return {{"", "", d, true}};
        // Stands for the OS message that the specified file cannot be found.
        case JobLine::Kind::FileNotFound: return {{"", "", "The system cannot find the file specified.", true}};
        case JobLine::Kind::FatalHeader: return {{"", tag, "----------FatalError------------", true}};
        case JobLine::Kind::CheckAgainFailed:
            return {{"", tag, d.empty() ? "eFuse check failed again." : "eFuse check failed again: " + d, true}};
    }
    return {};
}

}  // namespace

std::string progressText(const WriteProgress& p) {
    return printfText("Writing at 0x%08x... (%d %%)", p.address, p.percent);
}

std::vector<ConsoleWrite> consoleWrites(const FlashEvent& event) {
    const std::optional<int>& panel = event.panel;
    struct Visit {
        const std::optional<int>& panel;
        std::vector<ConsoleWrite> operator()(const ToolLine& l) const { return {toolWrite(panel, l.text)}; }
        std::vector<ConsoleWrite> operator()(const ChipConnected& c) const {
            std::vector<ConsoleWrite> writes = {toolWrite(panel, "Chip is " + c.chip),
                                                toolWrite(panel, "Features: " + c.features),
                                                toolWrite(panel, printfText("Crystal is %dMHz", c.crystalMhz))};
            if (c.showMac) writes.push_back(toolWrite(panel, "MAC: " + c.mac));
            return writes;
        }
        std::vector<ConsoleWrite> operator()(const WriteProgress& p) const { return {toolWrite(panel, progressText(p))}; }
        std::vector<ConsoleWrite> operator()(EfuseOutcome o) const {
            return {toolWrite(panel, o == EfuseOutcome::AlreadySet ? "Nothing to burn" : "Burn Successful")};
        }
        std::vector<ConsoleWrite> operator()(const JobLine& l) const { return jobWrites(panel, l); }
        std::vector<ConsoleWrite> operator()(const FlashResult&) const { return {}; }
        std::vector<ConsoleWrite> operator()(const FlashIdentified&) const { return {}; }
        std::vector<ConsoleWrite> operator()(const ImageHeld& h) const {
            return {toolWrite(panel, printfText("Flash at 0x%08x already holds this image (MD5 %s); not written.",
                                                h.address, h.md5.c_str()))};
        }
    };
    return std::visit(Visit{panel}, event.what);
}

}  // namespace lumaret
