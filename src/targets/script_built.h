#pragma once

#include <vector>

#include <QString>

namespace lumivale {

class Document;

// Texts by which a page says it shows nothing without scripts, compared without regard to letter
// case or white space. The one list of them.
const std::vector<QString>& SCRIPT_WALL_MARKERS();

// Longest decoded text, in characters, that still counts as a script wall: a wall is a short page.
constexpr int SCRIPT_WALL_LIMIT = 32768;

// True when the document is a script wall: a short page holding a script element and one of the
// markers ("请开启JavaScript并刷新该页" and the like).
bool is_script_wall(const Document& document);

// True when the document is an empty page shell that its scripts fill in: an HTML page holding a
// script element whose visible text, the title aside, is shorter than SHELL_TEXT_LIMIT characters.
constexpr int SHELL_TEXT_LIMIT = 20;
bool is_page_shell(const Document& document);

// True when a plain fetch of a page looks built by scripts: it is a script wall or an empty page
// shell, or every one of its fields (at least one) came out absent.
bool looks_script_built(const Document& document, bool every_field_absent);

} // namespace lumivale
