#pragma once
// Wrapping of window texts into a fixed width. The windows place their texts in boxes
// of fixed size, and their Chinese texts have no spaces, so the wrapping also breaks
// between Chinese characters (never before a closing mark such as "，" or "。"), and
// after a "/" so a long path can be wrapped too.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace lumaret {

// Width of a UTF-8 text as the window would draw it.
using TextWidth = std::function<int(std::string_view)>;

// The lines of `text` (UTF-8), each at most `width` wide as `measure` sees it. Line
// ends in `text` are kept; spaces at a break are dropped. A run without any break
// that is wider than `width` is cut between characters.
std::vector<std::string> wrapText(std::string_view text, int width, const TextWidth& measure);

// The lines joined with "\n".
std::string joinLines(const std::vector<std::string>& lines);

}  // namespace lumaret
