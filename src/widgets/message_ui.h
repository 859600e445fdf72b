#pragma once
// A message made of pieces (logic below the windows builds them) as the user reads it:
// translatable pieces through the current catalog, the others as they are.

#include <wx/string.h>

#include "widgets/i18n_ui.h"
#include "boardlink/settings_table.h"

namespace lumaret {

inline wxString render(const Message& message) {
    wxString text;
    for (const auto& piece : message) text += piece.translate ? tr(piece.text) : u8(piece.text);
    return text;
}

}  // namespace lumaret
