#pragma once

class QMenuBar;

namespace lumivale {

// Qt 5's menu bar never shows the tool tips of its actions. Installed on `bar` (and owned by it),
// this shows the tool tip of the action under the pointer the way any widget's tool tip shows:
// after the usual delay, and gone once the pointer leaves the action.
void show_action_tool_tips(QMenuBar* bar);

} // namespace lumivale
