#pragma once

#include <QString>

namespace lumivale {

// Full Unicode case folding (Straße -> strasse, ΣΑΣ -> σασ); unlike QString::toCaseFolded it
// expands characters whose folded form is longer.
QString fold_case(const QString& text);

} // namespace lumivale
