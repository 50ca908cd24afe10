#pragma once

#include "gui/widgets/background_work.h"
#include "settings/originality_settings.h"
#include "store/run_directory.h"

#include <QDialog>

#include <string>

class QCheckBox;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

namespace zendra {

// A task's protected words and the lowest originality it publishes. Small files: they are read on
// a worker when the window opens and written by "保存", which closes it. With no task the window
// reads nothing and shows why.
class OriginalitySettingsWindow : public QDialog {
    Q_OBJECT
public:
    OriginalitySettingsWindow(RunDirectory run, std::string taskName, QWidget* parent = nullptr);
    ~OriginalitySettingsWindow() override;

    // The files have been read into the window; until then it cannot be saved.
    bool loaded() const { return m_loaded; }

signals:
    // After Save: the main window reads the task again.
    void reloadRequested();

private:
    void load();
    void showLoaded(const OriginalitySettings& settings);
    void save();

    RunDirectory m_run;
    std::string m_taskName;
    QCheckBox* m_gate = nullptr;
    QSpinBox* m_minimum = nullptr;
    QPlainTextEdit* m_words = nullptr;
    QPushButton* m_save = nullptr;
    bool m_loaded = false;

    // Last: its worker is stopped and joined before anything it reports to goes.
    ui::BackgroundWork m_work;
};

} // namespace zendra
