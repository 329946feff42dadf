#include "extract/css_check.h"

namespace lumivale {

// TODO(selector engine): compile the expression with the CSS selector engine and let its Error
// through. Until the engine exists every selector is accepted here.
void validate_css_selector(const QString& expression)
{
    Q_UNUSED(expression);
}

} // namespace lumivale
