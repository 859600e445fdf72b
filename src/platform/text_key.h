#pragma once
// Marks a text that a window later passes through the translation lookup, when the
// literal does not stand inside the lookup call itself (a table, a constant, a text
// handed over from a worker). The catalog test collects every marked text and checks
// that both catalogs hold it.

namespace lumaret {

constexpr const char* textKey(const char* text) { return text; }

}  // namespace lumaret
