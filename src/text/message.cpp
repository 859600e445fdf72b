#include "text/message.h"

namespace lumaret {

std::string plainText(const Message& message) {
    std::string text;
    for (const auto& piece : message) text += piece.text;
    return text;
}

}  // namespace lumaret
