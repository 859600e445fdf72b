// What reaches a console from a flash run over any text: the tool's argument vectors
// (words split at blanks and line ends) parsed into a request, and the console text
// made from events that carry outside text (file paths, port names, error texts).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "flasher/flash_events.h"
#include "flasher/flash_request.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lumaret;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> argv;
    std::string word;
    for (char c : text) {
        if (c == ' ' || c == '\n' || c == '\0') {
            if (!word.empty()) argv.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) argv.push_back(word);
    // Only the argument error may leave a parse.
    try {
        (void)parseFlashArguments(argv, 1);
    } catch (const ArgumentError&) {
    }
    try {
        (void)parseEfuseArguments(argv, std::nullopt);
    } catch (const ArgumentError&) {
    }
    for (const FlashEvent& event : {FlashEvent{2, ToolLine{text}}, FlashEvent{0, JobLine{JobLine::Kind::Command, text}},
                                    FlashEvent{std::nullopt, JobLine{JobLine::Kind::FatalText, text}}}) {
        const auto writes = consoleWrites(event);
        // The text is carried whole, never cut or taken for a tag.
        std::string all;
        for (const auto& w : writes) all += w.body;
        if (all.find(text) == std::string::npos) std::abort();
    }
    return 0;
}
