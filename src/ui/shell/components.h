#pragma once

#include <QString>

namespace lumivale {

// Checks that the libraries the engine relies on answer as needed: the HTTP client speaks HTTP and
// HTTPS, and the regular-expression engine compiles Unicode patterns. Returns the problem as text,
// or an empty text when all is well. Our HTML parser and selector engine are part of the program.
QString component_problem();

} // namespace lumivale
