#pragma once

class QApplication;

namespace zendra::ui {

// What every window of the program shares: Qt's own texts (buttons of message boxes and file
// dialogs) in Chinese, and the program's look. Call once, before the first window.
void SetUpApplication(QApplication& app);

} // namespace zendra::ui
