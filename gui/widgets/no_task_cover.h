#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace zendra::ui {

// What a task's settings window shows when it was opened with no task chosen: every control off
// and, over them, the reason, so that nothing can be typed that no Save could keep. The close box
// still closes.
QString NoTaskReason();
QLabel* CoverForNoTask(QWidget* window);

} // namespace zendra::ui
