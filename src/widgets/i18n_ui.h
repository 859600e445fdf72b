#pragma once
// Translation lookup for texts written in UTF-8 source (most are Chinese).
// The texts are converted explicitly so the lookup never depends on the C locale.

#include <string>
#include <string_view>

#include <wx/debug.h>
#include <wx/string.h>
#include <wx/thread.h>
#include <wx/translation.h>

namespace lumaret {

inline wxString u8(std::string_view utf8) {
    wxString s = wxString::FromUTF8(utf8.data(), utf8.size());
    // Bytes that are not UTF-8 (a file name in another encoding) still show, byte for byte.
    if (s.empty() && !utf8.empty()) s = wxString(utf8.data(), wxConvISO8859_1, utf8.size());
    return s;
}

inline std::string toUtf8(const wxString& s) {
    const wxScopedCharBuffer buf = s.utf8_str();
    return std::string(buf.data(), buf.length());
}

// The current catalog's form of `utf8`, looked up every time it is called. UI thread
// only: a window being built replaces the catalogs, so a worker's lookup could meet a
// freed one. Workers hand over untranslated texts and the UI thread looks them up.
inline wxString tr(std::string_view utf8) {
    wxASSERT_MSG(wxIsMainThread(), "translation lookup off the UI thread");
    return wxGetTranslation(u8(utf8));
}

}  // namespace lumaret
