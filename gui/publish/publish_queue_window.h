#pragma once

#include "publish/publish_queue.h"
#include "store/run_directory.h"

#include <QDialog>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTableView;
class QTimeEdit;
class QTimer;

namespace zendra {

inline constexpr const char* kPublishQueueWindowTitle = "发布队列";

class QueueTableModel;

// The publishing queue of one task at a time: its articles with their state, the time each is
// planned for (or went out), the tries and the site's last answer; the actions on them; and the
// task's pace. A window of its own rather than a page of the batch window, since articles come
// into the queue from the main window as well, and the queue is worth watching while either works.
class PublishQueueWindow : public QDialog {
    Q_OBJECT
public:
    // Shows the task's queue when it has one or is in the task list, else the first task that has.
    PublishQueueWindow(RunDirectory run, const std::string& currentTask, QWidget* parent = nullptr);
    ~PublishQueueWindow() override;

    // The task shown, and choosing another one (as the task box does).
    std::string shownTask() const;
    void showTask(const std::string& task);
    // The rows as shown, front to back; selecting some, as a click in the list does.
    std::vector<std::int64_t> shownIds() const;
    void selectIds(const std::vector<std::int64_t>& ids);
    // Reads the task's queue again: after an action, and when the main window has posted.
    void refresh();
    // The clock the window plans with; tests set a fixed one.
    void setClock(std::function<UnixSeconds()> clock) { m_clock = std::move(clock); }
    // The main window has looked for due posts: the list shows what came of "立即发布".
    void duePostsDone();

signals:
    // "立即发布" has put items at the front of their queue: the main window looks at the queue now.
    void publishDueRequested();

private:
    void buildControls();
    void taskChosen();
    // Tasks another program queued articles for since the window opened join the task box.
    void addNewTasks();
    void showPace(const PublishPace& pace);
    PublishPace paceShown() const;
    void savePace();
    std::vector<QueueItem> selectedItems() const;
    void removeSelected();
    void moveSelectedToFront();
    void retrySelected();
    void publishSelectedNow();
    // A failed change of the queue file, said in a message.
    void reportFailure();
    // Reads the queue again when another program has changed it, or when the planned times shown
    // may have moved on.
    void watchQueue();

    RunDirectory m_run;
    std::unique_ptr<PublishQueue> m_queue;
    std::string m_openError;
    std::vector<std::string> m_taskList; // the tasks of the task list, for telling orphaned ones
    std::function<UnixSeconds()> m_clock = UnixSecondsNow;
    std::optional<std::int64_t> m_seenChange;
    UnixSeconds m_shownAt = 0;
    // The items "立即发布" sent, until the main window has looked for due posts.
    std::vector<std::int64_t> m_postingNow;

    QueueTableModel* m_model = nullptr;
    QComboBox* m_tasks = nullptr;
    QComboBox* m_filter = nullptr;
    QLabel* m_summary = nullptr;
    QTableView* m_list = nullptr;
    QPushButton* m_remove = nullptr;
    QPushButton* m_publishNow = nullptr;
    QPushButton* m_toFront = nullptr;
    QPushButton* m_retry = nullptr;
    QPushButton* m_refresh = nullptr;
    QSpinBox* m_perDay = nullptr;
    QTimeEdit* m_start = nullptr;
    QTimeEdit* m_end = nullptr;
    QSpinBox* m_gap = nullptr;
    QSpinBox* m_spread = nullptr;
    QComboBox* m_order = nullptr;
    QSpinBox* m_tries = nullptr;
    QSpinBox* m_retryAfter = nullptr;
    QPushButton* m_savePace = nullptr;
    QLabel* m_status = nullptr;
};

} // namespace zendra
