#pragma once

#include <functional>

#include <QString>
#include <QStringList>

namespace lumivale {

// The start check's failure when the browser option is on and no browser can be found.
inline const QString NO_BROWSER = QStringLiteral("未找到可用的浏览器（Edge 或 Chrome），请在高级设置中指定浏览器程序");

// Where a browser is looked for on Windows: a registry key's default value, an environment variable.
struct WindowsBrowserSearch
{
    std::function<QString(const QString& key)> registry_default;
    std::function<QString(const QString& name)> environment;
};

// The places Edge then Chrome are looked for on Windows, in order: the App Paths keys of msedge.exe
// under HKLM and HKCU, Edge's standard folders, then the same for chrome.exe.
QStringList windows_browser_candidates(const WindowsBrowserSearch& search);
// The same search with the system's registry and environment.
WindowsBrowserSearch system_browser_search();

// The browser program to use: `configured` when it is not empty (it must be an existing file), else
// on Windows the first existing candidate above, elsewhere the first of chromium, google-chrome and
// microsoft-edge on PATH. Throws Error with NO_BROWSER (or the configured path's problem).
QString find_browser(const QString& configured = QString());

} // namespace lumivale
