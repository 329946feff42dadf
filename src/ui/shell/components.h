#pragma once

#include <QString>

namespace lumivale {

// Checks that the libraries the engine relies on are there: the HTTP client is installed (a libcurl
// that is loaded, or linked in, must also speak HTTP and HTTPS; an installed one is checked for that
// when the first fetch loads it), and the regular-expression engine compiles Unicode patterns.
// Returns the problem as text, or an empty text when all is well. Our HTML parser and selector
// engine are part of the program.
QString component_problem();

} // namespace lumivale
