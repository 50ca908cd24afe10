#pragma once

#include "batch/batch_worker.h"
#include "gui/widgets/background_work.h"

#include <QElapsedTimer>
#include <QStringList>
#include <QWidget>

#include <cstddef>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class QTreeWidget;

namespace zendra {

class BatchRun;

// The batch window's page for text files: the files chosen, the output folder, the switches, the
// run's counters, progress and log.
class BatchTextPage : public QWidget {
    Q_OBJECT
public:
    explicit BatchTextPage(BatchRun& run, QWidget* parent = nullptr);

    // Each file becomes an entry at the end of the list (read on a worker; entriesAdded follows).
    void addFiles(const QStringList& paths);
    void setOutputFolder(const QString& folder);
    std::size_t entryCount() const { return m_entries.size(); }

    void setRunning(bool running);
    // The run has ended: nothing is left to wait for.
    void runEnded();
    // Keeps the files, the output folder and the switches for the task's next opening.
    void rememberChoices() const;

signals:
    void entriesAdded();

private:
    void chooseFiles();
    void chooseOutputFolder();
    void startText();
    void showStopping();
    void tickStopping();
    void showProgress(std::size_t done, std::size_t total);
    void showCounters(long long succeeded, long long failed);
    void restoreChoices();

    BatchRun& m_batchRun;
    std::vector<BatchEntry> m_entries;
    // The run under way is this page's: its counters and progress are shown here.
    bool m_ownRun = false;
    QElapsedTimer m_runClock;

    QPushButton* m_chooseFiles = nullptr;
    QLineEdit* m_sourceFolder = nullptr;
    QLabel* m_fileCount = nullptr;
    QPushButton* m_chooseOutput = nullptr;
    QLineEdit* m_outputFolder = nullptr;
    QCheckBox* m_links = nullptr;
    QCheckBox* m_replace = nullptr;
    QCheckBox* m_images = nullptr;
    QCheckBox* m_queueArticles = nullptr;
    QPushButton* m_start = nullptr;
    QPushButton* m_stopButton = nullptr;
    QLabel* m_succeeded = nullptr;
    QLabel* m_failed = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_timeLeft = nullptr;
    QPlainTextEdit* m_log = nullptr;
    QLabel* m_stopping = nullptr;
    QTimer* m_stoppingTimer = nullptr;
    QTreeWidget* m_fileList = nullptr;

    // Last: the reading of chosen files is joined before the controls it reports to go.
    ui::BackgroundWork m_reading;
};

} // namespace zendra
