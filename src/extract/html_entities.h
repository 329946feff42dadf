#pragma once

namespace lumivale {

// One named character reference: its name without the "&" (with the ";" where the reference
// has one) and the one or two code points it stands for (second is 0 when there is one).
struct HtmlEntity
{
    const char* name;
    char32_t first;
    char32_t second;
};

// Every HTML named character reference, sorted by name in ASCII order.
extern const HtmlEntity HTML_ENTITIES[];
extern const int HTML_ENTITY_COUNT;

} // namespace lumivale
