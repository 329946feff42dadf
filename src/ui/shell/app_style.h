#pragma once

class QStyle;

namespace lumivale {

// The program's style: Fusion, whose standard icons for the main window (folder, detailed view,
// information, a line edit's clear button) come from Qt's built-in images. Elsewhere than on
// Windows the style would first search the desktop's icon theme for each of them, which costs
// thousands of file lookups at start-up on a desktop whose theme has none of them. The caller
// owns the result (QApplication::setStyle takes it).
QStyle* make_app_style();

} // namespace lumivale
