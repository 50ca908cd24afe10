#pragma once

#include "settings/originality_settings.h"
#include "store/run_directory.h"

#include <QDialog>

#include <string>

class QCheckBox;
class QPlainTextEdit;
class QSpinBox;

namespace zendra {

// A task's protected words and the lowest originality it publishes. Small files: they are read
// when the window opens and written by "保存", which closes it.
class OriginalitySettingsWindow : public QDialog {
    Q_OBJECT
public:
    OriginalitySettingsWindow(RunDirectory run, std::string taskName, QWidget* parent = nullptr);

    bool loaded() const { return true; }

signals:
    // After Save: the main window reads the task again.
    void reloadRequested();

private:
    void save();

    RunDirectory m_run;
    std::string m_taskName;
    QCheckBox* m_gate = nullptr;
    QSpinBox* m_minimum = nullptr;
    QPlainTextEdit* m_words = nullptr;
};

} // namespace zendra
