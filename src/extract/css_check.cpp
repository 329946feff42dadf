#include "extract/css_check.h"

#include "extract/css_selector.h"

namespace lumivale {

void validate_css_selector(const QString& expression)
{
    // Through the cache: a rule that validates is about to be used.
    cached_selector(expression);
}

} // namespace lumivale
