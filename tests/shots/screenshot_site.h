#pragma once

#include <QString>

namespace lumivale {

// Test-only, for the screenshot hook: a tiny web site on 127.0.0.1, served from the GUI thread for
// the life of the process. "/shop/{n}" is a product page whose price its script shows after it
// loaded (a plain fetch finds an empty shell); "/notice" is an ordinary page with a price. Returns
// the site's base address ("http://127.0.0.1:{port}").
QString screenshot_site();

} // namespace lumivale
