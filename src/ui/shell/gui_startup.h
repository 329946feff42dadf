#pragma once

#include <functional>
#include <memory>

#include <QString>
#include <QStringList>

class QWidget;

namespace lumivale {

class MainWindow;

// The desktop program from start to end; returns the process exit code: 1 when a required
// component is missing or the main window could not be built, else the event loop's result.
// `started`, when given, runs once with the shown main window before the event loop starts.
int run_application(int& argc, char** argv, const std::function<void(MainWindow&)>& started = {});

// Application font size in points for a primary screen with this available height in pixels.
int font_point_size(int available_height);
// Application font family: "Microsoft YaHei UI" on Windows, "Sans Serif" elsewhere.
QString font_family();
// The families that stand in for font_family() where it is missing, best first: Chinese UI fonts,
// then Latin UI fonts.
QStringList font_fallbacks();

// Sets the Fusion style and the application font, then builds the window with `make_window` and
// shows it. Any failure there shows "启动未完成" and yields null. Closing the last window does not
// quit while this runs; the setting is restored after any message has been dismissed. Needs the
// application object.
std::unique_ptr<QWidget> open_main_window(const std::function<std::unique_ptr<QWidget>()>& make_window);

} // namespace lumivale
