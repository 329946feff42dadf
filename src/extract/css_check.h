#pragma once

#include <QString>

namespace lumivale {

// Compiles `expression` with the CSS selector engine only to check it. Throws Error with the
// engine's message when the selector cannot be compiled.
void validate_css_selector(const QString& expression);

} // namespace lumivale
