#pragma once
// Number reading and writing for the bounds header: the decimal grammar that
// coordinate texts are read with, and the shortest round-trip text the extents and
// progress percentages are written with.

#include <optional>
#include <string>
#include <string_view>

namespace lumaret::nc {

// Reads `text` as a decimal real number: optional sign, digits with an optional point
// and fraction (or a point and fraction alone), optional exponent ("e"/"E", optional
// sign, digits). Leading and trailing white space (line ends included) is ignored.
// Anything else, "inf" and "nan" included, is not a number. Values too large for a
// double read as an infinity, values too small as zero.
std::optional<double> parseNumber(std::string_view text);

// The longest prefix of `text` that is a number by the grammar above (no white space
// allowed); its length goes to *length. Used to read a G-code word's value, where
// the next word follows directly ("10z5" reads 10).
std::optional<double> parseNumberPrefix(std::string_view text, std::size_t* length = nullptr);

// Shortest decimal text that reads back as `v`, always with a digit after the point
// ("120.0", "-5.5", "0.25"); exponent form with sign and at least two digits for
// |v| >= 1e16 and for 0 < |v| < 1e-4 ("1e+16", "1e-05", "1.5e+20").
std::string numberText(double v);

}  // namespace lumaret::nc
