#pragma once
// A text for the user made of pieces: logic below the windows builds it, a window looks
// up the translatable pieces in its current catalog and joins them; the command line
// joins them as they are (the untranslated texts are English or name things).

#include <string>
#include <vector>

namespace lumaret {

struct MessagePiece {
    std::string text;
    bool translate = false;
};
using Message = std::vector<MessagePiece>;

// The pieces joined untranslated (what the command line prints and tests compare).
std::string plainText(const Message& message);

}  // namespace lumaret
