#pragma once
// The X and Y values a G-code line names, as the bounds scan reads them.
//
// A line's coordinate text is what follows its first "x" (or "y"), in any case, up to
// the next space, "f", "s", "x" or "y", or to the end of the line. When that text is
// not a number, the line is read again as G-code words: parenthesised comments are
// dropped, white space is ignored and the number right after the X (Y) word is taken,
// so "(box) G1 X10", "G1 X10Z5" and "G1 X 10" all give X 10.

#include <optional>
#include <string_view>

namespace lumaret::nc {

// The coordinate text for `axis` ('x' or 'y') of `line` (as read, line end included);
// no value when the line has no such letter. Bytes other than ASCII letters are kept
// as they are, so no encoding is ever refused.
std::optional<std::string_view> coordinateText(std::string_view line, char axis);

// The value of the first `axis` word outside parenthesised comments, white space
// ignored. *hasWord tells whether there was such a word at all.
std::optional<double> wordValue(std::string_view line, char axis, bool* hasWord);

struct LineCoordinates {
    std::optional<double> x;
    std::optional<double> y;
    bool comment = false;     // holds ";": adds nothing
    bool passedOver = false;  // an X or Y word without a readable number
};

// What `line` adds to the extents.
LineCoordinates readCoordinates(std::string_view line);

}  // namespace lumaret::nc
