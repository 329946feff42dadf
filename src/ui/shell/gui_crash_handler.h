#pragma once

#include <functional>

#include <QString>
#include <QStringList>

class QWidget;

namespace lumivale {

// How a critical message box is shown: parent (may be null), title, text.
using CriticalBox = std::function<void(QWidget* parent, const QString& title, const QString& text)>;

// Replaces the way critical boxes are shown (tests record them instead of blocking) and returns
// the previous one; an empty function restores QMessageBox::critical.
CriticalBox set_critical_box(CriticalBox box);
// Shows a critical message box the current way. Call on the GUI thread.
void show_critical(QWidget* parent, const QString& title, const QString& text);

// The crash handler for failures nothing else caught: appends an entry to the crash log (a failed
// write is ignored), then shows "程序异常" over the active window. Returns; the program goes on.
// From another thread the box is queued to the GUI thread.
void exception_hook(const QString& kind, const QString& message, const QStringList& trace);

} // namespace lumivale
