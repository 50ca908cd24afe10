/*
 * Shows one task's publishing queue in a table, lets the user act on the selected articles, and
 * edits the pace at which that task posts. The constructor opens the queue and fills the task box;
 * taskChosen then loads the pace boxes and calls refresh, which reads the items, works out their
 * times, applies the filter and hands both lists to the table model. The actions work on copies of
 * the selected items, change the queue item by item and end in another refresh, so the table is
 * not edited in place. A timer calls refresh again when the queue's change count moves or the
 * planned times are a minute old. Posting is not done here: "立即发布" emits a signal, and
 * duePostsDone later reports what became of the articles it sent.
 */
#include "gui/publish/publish_queue_window.h"

#include "gui/widgets/controls.h"
#include "gui/widgets/message_box.h"
#include "publish/publish_due.h"
#include "store/task_list.h"

#include <QAbstractTableModel>
#include <QComboBox>
#include <QDateTime>
#include <QGroupBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QSpinBox>
#include <QTableView>
#include <QTime>
#include <QTimeEdit>
#include <QTimer>

#include <algorithm>
#include <set>

namespace zendra {

using ui::Place;
using ui::PlaceButton;
using ui::PlaceLabel;
using ui::Qs;

namespace {

// Goes into the visible text of the task box only. The item's data holds the bare task name, and
// shownTask and findData work on that, so the suffix cannot end up in a queue lookup.
constexpr const char* kOrphanedSuffix = "（任务已删除）";

// The rows the list shows, as the filter box offers them.
enum class RowFilter { All, Waiting, Finished };

// Posting counts as waiting, and the other states count as finished. The comparison covers both
// narrower filters at once: a Failed item gives waiting = false, so Waiting yields true == false
// and hides it, while Finished yields false == false and shows it.
bool shownUnder(RowFilter filter, QueueState state)
{
    const bool waiting = state == QueueState::Waiting || state == QueueState::Posting;
    return filter == RowFilter::All || (filter == RowFilter::Waiting) == waiting;
}

// How often the window asks whether another program changed the queue: one query that reads no
// page of the file, so the list follows a zendra-cli run within two seconds at no cost.
constexpr int kWatchIntervalMs = 2000;
// The planned times are worked out from the clock: shown again each minute even when nothing changed.
constexpr UnixSeconds kPlanRefreshSeconds = 60;

// The moment is turned into local time, so the text follows the time zone of the machine.
QString minuteText(UnixSeconds moment)
{
    return QDateTime::fromSecsSinceEpoch(moment).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// Takes minutes since midnight: 570 gives 9 and 30, so 09:30. The value must lie in 0 to 1439,
// since QTime has no hour 24 and 1440 would make an invalid time.
QTime clockOf(int minute)
{
    return QTime(minute / 60, minute % 60);
}

// The reverse of clockOf: 09:30 gives 9 * 60 + 30 = 570. Seconds are dropped, as the pace counts
// in whole minutes.
int minuteOf(const QTime& time)
{
    return time.hour() * 60 + time.minute();
}

} // namespace

// The rows of the list: the task's items without their articles, with the time shown for each.
// A model rather than a widget per cell, so a queue of ten thousand opens at once.
class QueueTableModel : public QAbstractTableModel {
public:
    // The order is that of the columns on screen and of kHeaders in headerData; a new column needs
    // its place in both, and a case in data. ColumnCount stays last so that it equals the number
    // of columns.
    enum Column { Title, State, Time, Tries, Answer, ColumnCount };

    using QAbstractTableModel::QAbstractTableModel;

    // Both vectors must have the same length and order, because data looks up the time of a row by
    // the item's index. They are swapped inside one model reset, so the view cannot ask for a row
    // while only one of them is new. A reset also drops the view's selection, which is why refresh
    // puts it back afterwards.
    void reset(std::vector<QueueItem> items, std::vector<std::optional<UnixSeconds>> times)
    {
        beginResetModel();
        m_items = std::move(items);
        m_times = std::move(times);
        endResetModel();
    }
    const std::vector<QueueItem>& items() const { return m_items; }

    // A valid parent means the view asks for children of a cell; a flat table has none, so the
    // answer is 0.
    int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(m_items.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : ColumnCount; }

    QVariant data(const QModelIndex& index, int role) const override
    {
        // Keeps the two vector accesses below within bounds when an index from before a reset is
        // still asked about.
        if (!index.isValid() || index.row() >= rowCount()) {
            return {};
        }
        const QueueItem& item = m_items[static_cast<std::size_t>(index.row())];
        if (role == Qt::DisplayRole) {
            switch (index.column()) {
            case Title:
                return Qs(item.title);
            case State:
                return Qs(QueueStateText(item.state));
            case Time: {
                // No time leaves the cell blank instead of showing a date made up from zero.
                const std::optional<UnixSeconds>& time = m_times[static_cast<std::size_t>(index.row())];
                return time ? minuteText(*time) : QString();
            }
            case Tries:
                return item.tries;
            case Answer:
                // The cell gets the first line of the answer, at most 200 characters, since a row
                // is one line high. The tooltip keeps the line breaks and shows up to 2000
                // characters.
                return Qs(item.lastAnswer).section(QLatin1Char('\n'), 0, 0).left(200);
            }
        } else if (role == Qt::ToolTipRole && (index.column() == Answer || index.column() == Title)) {
            return index.column() == Title ? Qs(item.title) : Qs(item.lastAnswer).left(2000);
        } else if (role == Qt::TextAlignmentRole && index.column() == Tries) {
            return QVariant::fromValue(Qt::AlignCenter);
        }
        return {};
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        // Row headers and the other roles, such as font and alignment, keep Qt's defaults.
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
            return QAbstractTableModel::headerData(section, orientation, role);
        }
        static const char* const kHeaders[] = {"标题", "状态", "计划时间", "尝试次数", "网站回应"};
        return section >= 0 && section < ColumnCount ? QString::fromUtf8(kHeaders[section]) : QVariant();
    }

private:
    std::vector<QueueItem> m_items;
    std::vector<std::optional<UnixSeconds>> m_times;
};

PublishQueueWindow::PublishQueueWindow(RunDirectory run, const std::string& currentTask, QWidget* parent)
    : QDialog(parent), m_run(std::move(run))
{
    setWindowTitle(QString::fromUtf8(kPublishQueueWindowTitle));
    // The controls are placed at fixed coordinates without a layout, so the window must not be
    // resized; moving a control in buildControls may call for a new size here.
    setFixedSize(860, 560);
    buildControls();

    m_taskList = ReadTaskList(m_run.taskListFile());
    m_queue = PublishQueue::Open(m_run, &m_openError);
    // The task list comes first in its own order, then the tasks known only to the queue. With a,
    // b in the list and b, c in the queue, the box offers a, b, c, so articles left behind by a
    // deleted task can still be seen.
    std::vector<std::string> names = m_taskList;
    if (m_queue) {
        for (const std::string& task : m_queue->tasks()) {
            if (std::find(names.begin(), names.end(), task) == names.end()) {
                names.push_back(task);
            }
        }
    }
    {
        // Adding the first item to an empty box changes its current index, which would run
        // taskChosen with the box half filled. The signals are held back here and taskChosen is
        // called once, below.
        const QSignalBlocker blocker(m_tasks);
        for (const std::string& name : names) {
            const bool orphaned = IsOrphanedTask(m_run, name);
            m_tasks->addItem(Qs(name) + (orphaned ? QString::fromUtf8(kOrphanedSuffix) : QString()), Qs(name));
        }
        // findData gives -1 for a task that is not in the box, and the first entry is shown
        // instead.
        const int current = m_tasks->findData(Qs(currentTask));
        m_tasks->setCurrentIndex(current >= 0 ? current : 0);
    }
    // Disabling the controls is also what protects the action methods: they use m_queue without
    // checking it and are reached through the buttons. The early return leaves the watch timer
    // uncreated as well.
    if (!m_queue) {
        // The rest of the program works without the queue; this window can only say why not.
        for (QWidget* control : findChildren<QWidget*>()) {
            if (control != m_status) {
                control->setEnabled(false);
            }
        }
        m_status->setText(Qs(m_openError));
        return;
    }
    // Must come after the box is filled, because it asks shownTask which queue and pace to load.
    taskChosen();
    auto* watch = new QTimer(this);
    connect(watch, &QTimer::timeout, this, &PublishQueueWindow::watchQueue);
    watch->start(kWatchIntervalMs);
}

PublishQueueWindow::~PublishQueueWindow() = default;

void PublishQueueWindow::buildControls()
{
    PlaceLabel(this, "任务标签", "任务：", 12, 12, 40, 24);
    m_tasks = Place<QComboBox>(this, "任务选择框", 52, 12, 240, 24);
    m_summary = PlaceLabel(this, "队列统计标签", "", 304, 12, 548, 24);

    // The dialog owns the model as its parent, so the view only refers to it.
    m_model = new QueueTableModel(this);
    m_list = Place<QTableView>(this, "发布队列列表框", 8, 44, 844, 318);
    m_list->setModel(m_model);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Several rows may be picked with Ctrl and Shift, so each action has to cope with a selection
    // of mixed states.
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setWordWrap(false);
    m_list->verticalHeader()->hide();
    // Fixed row heights and column widths: nothing is measured over the rows, however many.
    m_list->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_list->verticalHeader()->setDefaultSectionSize(22);
    m_list->horizontalHeader()->setStretchLastSection(true);
    m_list->setColumnWidth(QueueTableModel::Title, 300);
    m_list->setColumnWidth(QueueTableModel::State, 70);
    m_list->setColumnWidth(QueueTableModel::Time, 130);
    m_list->setColumnWidth(QueueTableModel::Tries, 64);

    m_remove = PlaceButton(this, "移出队列按钮", "移出队列", 8, 370, 96, 28, "选中的文章不再发布（正在发布的除外）");
    m_publishNow =
        PlaceButton(this, "立即发布按钮", "立即发布", 112, 370, 96, 28, "排到最前，不等间隔，在发布时段内马上发布");
    m_toFront = PlaceButton(this, "移到最前按钮", "移到最前", 216, 370, 96, 28, "排到队列最前，仍按发布节奏发布");
    m_retry =
        PlaceButton(this, "重新发布按钮", "重新发布", 320, 370, 96, 28, "发布失败的文章重新排队，尝试次数从零算起");
    PlaceLabel(this, "显示标签", "显示：", 560, 372, 40, 24);
    // The order of the entries must match RowFilter, because refresh casts the current index
    // straight to it: index 1 is Waiting, index 2 is Finished.
    m_filter = Place<QComboBox>(this, "显示选择框", 600, 372, 140, 24);
    // Everything by default: what went out, and why what failed did not, is what a user comes to see.
    m_filter->addItems({QStringLiteral("全部"), QStringLiteral("等待中"), QStringLiteral("已完成（已发布、失败）")});
    m_filter->setToolTip(QStringLiteral("等待中：等待发布和正在发布的文章；已完成：已发布、发布失败和已发布过的文章"));
    m_refresh = PlaceButton(this, "刷新按钮", "刷新", 756, 370, 96, 28);

    auto* pace = Place<QGroupBox>(this, "发布节奏分组框", 8, 406, 844, 118);
    pace->setTitle(QStringLiteral("发布节奏"));
    PlaceLabel(this, "每天标签", "每天最多", 20, 430, 60, 24);
    m_perDay = Place<QSpinBox>(this, "每天篇数编辑框", 80, 430, 70, 24);
    // These ranges have to cover whatever a stored pace may hold. A spin box clamps a value
    // outside its range, and saving the pace would then write the clamped value back.
    m_perDay->setRange(0, 10'000);
    m_perDay->setToolTip(QStringLiteral("0 为暂停这个任务的发布"));
    PlaceLabel(this, "篇标签", "篇", 154, 430, 20, 24);
    PlaceLabel(this, "时段标签", "发布时段", 190, 430, 60, 24);
    m_start = Place<QTimeEdit>(this, "开始时间编辑框", 250, 430, 70, 24);
    PlaceLabel(this, "至标签", "至", 326, 430, 16, 24);
    m_end = Place<QTimeEdit>(this, "结束时间编辑框", 344, 430, 70, 24);
    for (QTimeEdit* edit : {m_start, m_end}) {
        edit->setDisplayFormat(QStringLiteral("HH:mm"));
    }
    PlaceLabel(this, "时段说明标签", "（两个时间相同为全天，结束早于开始为跨过午夜）", 420, 430, 300, 24);

    PlaceLabel(this, "间隔标签", "间隔", 20, 462, 60, 24);
    m_gap = Place<QSpinBox>(this, "间隔分钟编辑框", 80, 462, 70, 24);
    m_gap->setRange(0, 24 * 60);
    PlaceLabel(this, "随机标签", "分钟，另加随机 0 至", 154, 462, 120, 24);
    m_spread = Place<QSpinBox>(this, "随机分钟编辑框", 274, 462, 60, 24);
    m_spread->setRange(0, 24 * 60);
    PlaceLabel(this, "随机分钟标签", "分钟", 338, 462, 30, 24);
    PlaceLabel(this, "顺序标签", "顺序", 390, 462, 30, 24);
    m_order = Place<QComboBox>(this, "发布顺序选择框", 424, 462, 110, 24);
    // Index 1 means random order; showPace and paceShown both rely on it.
    m_order->addItems({QStringLiteral("先加入的先发"), QStringLiteral("随机")});

    PlaceLabel(this, "重试标签", "失败重试", 20, 494, 60, 24);
    m_tries = Place<QSpinBox>(this, "重试次数编辑框", 80, 494, 70, 24);
    m_tries->setRange(1, 100);
    PlaceLabel(this, "重试等待标签", "次，第一次等", 154, 494, 80, 24);
    m_retryAfter = Place<QSpinBox>(this, "重试等待编辑框", 234, 494, 70, 24);
    m_retryAfter->setRange(1, 24 * 60);
    PlaceLabel(this, "重试说明标签", "分钟，之后每次加倍（最多一天）", 308, 494, 220, 24);
    m_savePace = PlaceButton(this, "保存节奏按钮", "保存节奏", 746, 490, 96, 28);

    m_status = PlaceLabel(this, "状态标签", "", 8, 530, 844, 24);
    m_status->setWordWrap(true);

    // Connected last, when all controls exist: filling the filter and order boxes above changes
    // their index, and a slot run at that point would meet controls not yet made.
    connect(m_tasks, &QComboBox::currentIndexChanged, this, &PublishQueueWindow::taskChosen);
    connect(m_remove, &QPushButton::clicked, this, &PublishQueueWindow::removeSelected);
    connect(m_publishNow, &QPushButton::clicked, this, &PublishQueueWindow::publishSelectedNow);
    connect(m_toFront, &QPushButton::clicked, this, &PublishQueueWindow::moveSelectedToFront);
    connect(m_retry, &QPushButton::clicked, this, &PublishQueueWindow::retrySelected);
    connect(m_refresh, &QPushButton::clicked, this, &PublishQueueWindow::refresh);
    connect(m_filter, &QComboBox::currentIndexChanged, this, &PublishQueueWindow::refresh);
    connect(m_savePace, &QPushButton::clicked, this, &PublishQueueWindow::savePace);
}

// Reads the item's data, not its text, which may carry the suffix for a deleted task. An empty box
// gives an empty name.
std::string PublishQueueWindow::shownTask() const
{
    return m_tasks->currentData().toString().toStdString();
}

// Setting the index runs taskChosen through the box's signal, but only if the index really
// changes. A task that is not in the box is ignored and the present one stays.
void PublishQueueWindow::showTask(const std::string& task)
{
    const int index = m_tasks->findData(Qs(task));
    if (index >= 0) {
        m_tasks->setCurrentIndex(index);
    }
}

// Covers the rows in the table, so articles hidden by the filter are missing here.
std::vector<std::int64_t> PublishQueueWindow::shownIds() const
{
    std::vector<std::int64_t> ids;
    for (const QueueItem& item : m_model->items()) {
        ids.push_back(item.id);
    }
    return ids;
}

// Replaces the selection. Ids that have no row, because they were removed or filtered out, are
// passed over, which lets refresh hand in the old selection unchecked.
void PublishQueueWindow::selectIds(const std::vector<std::int64_t>& ids)
{
    m_list->clearSelection();
    const std::set<std::int64_t> wanted(ids.begin(), ids.end());
    QItemSelection selection;
    for (int row = 0; row < m_model->rowCount(); ++row) {
        if (wanted.count(m_model->items()[static_cast<std::size_t>(row)].id) != 0) {
            // The range spans all columns because selectedRows, used by selectedItems, counts a
            // row only when it is selected in full.
            selection.select(m_model->index(row, 0), m_model->index(row, QueueTableModel::ColumnCount - 1));
        }
    }
    // Applied in one call, so the view hears of one change of selection however many rows are
    // picked.
    m_list->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

// The pace boxes are loaded here and not in refresh, so the timer's refreshes leave pace edits
// alone that the user has not saved. The status is cleared before refresh, which may write the
// note about a deleted task into it.
void PublishQueueWindow::taskChosen()
{
    if (!m_queue) {
        return;
    }
    showPace(m_queue->pace(shownTask()));
    m_status->clear();
    refresh();
}

// Apart from the note about a deleted task, the status label is left as it is, so a message set by
// an action just before calling this stays readable.
void PublishQueueWindow::refresh()
{
    if (!m_queue) {
        return;
    }
    const std::string task = shownTask();
    const UnixSeconds now = m_clock();
    // The selection is kept by item, so a refresh while the user picks rows loses nothing.
    std::vector<std::int64_t> selected;
    for (const QueueItem& item : selectedItems()) {
        selected.push_back(item.id);
    }
    // The count is taken before the items are read. A change that falls between the two reads then
    // makes the next watchQueue see a different count and read again; taken afterwards, it would
    // hide that change.
    m_seenChange = m_queue->changeCount();
    m_shownAt = now;
    std::vector<QueueItem> items = m_queue->items(task);
    // Worked out over the whole queue, before the filter takes rows away, so that what is shown
    // does not alter the input to the planning.
    std::vector<std::optional<UnixSeconds>> times = QueueItemTimes(*m_queue, task, items, now);

    // Indexed by the numeric value of QueueState, so each value must be below 5; a new state needs
    // a larger array. The counting comes before the filter, so the summary describes the whole
    // task whatever rows are shown.
    int counts[5] = {};
    for (const QueueItem& item : items) {
        ++counts[static_cast<int>(item.state)];
    }
    const PublishPace pace = m_queue->pace(task);
    QString summary = QStringLiteral("等待 %1 篇 · 正在发布 %2 · 已发布 %3 · 失败 %4 · 已发布过 %5 · 今天 %6/%7")
                          .arg(counts[static_cast<int>(QueueState::Waiting)])
                          .arg(counts[static_cast<int>(QueueState::Posting)])
                          .arg(counts[static_cast<int>(QueueState::Published)])
                          .arg(counts[static_cast<int>(QueueState::Failed)])
                          .arg(counts[static_cast<int>(QueueState::Duplicate)])
                          .arg(m_queue->postsToday(task, now))
                          .arg(pace.postsPerDay);
    if (pace.postsPerDay == 0) {
        summary += QStringLiteral(" · 已暂停");
    }
    m_summary->setText(summary);
    if (IsOrphanedTask(m_run, task) && counts[static_cast<int>(QueueState::Waiting)] > 0) {
        m_status->setText(QStringLiteral("任务“%1”已不存在：它的文章留在发布队列中，不会发布到别的网站").arg(Qs(task)));
    }
    // A combo box without a choice has index -1; it is read as 0, which shows everything.
    const auto filter = static_cast<RowFilter>(std::max(0, m_filter->currentIndex()));
    if (filter != RowFilter::All) {
        std::vector<QueueItem> kept;
        std::vector<std::optional<UnixSeconds>> keptTimes;
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (shownUnder(filter, items[i].state)) {
                kept.push_back(std::move(items[i]));
                // An item and its time are kept or dropped together. If items 0 and 2 of three
                // pass, kept and keptTimes both hold entries 0 and 2, and the model's lookup by
                // row still fits.
                keptTimes.push_back(times[i]);
            }
        }
        items = std::move(kept);
        times = std::move(keptTimes);
    }
    m_model->reset(std::move(items), std::move(times));
    // Has to follow the reset, which cleared the selection. An article that a new state has moved
    // out of the filter loses its selection here.
    selectIds(selected);
}

void PublishQueueWindow::showPace(const PublishPace& pace)
{
    m_perDay->setValue(pace.postsPerDay);
    m_start->setTime(clockOf(pace.startMinute));
    m_end->setTime(clockOf(pace.endMinute));
    m_gap->setValue(pace.minGapMinutes);
    m_spread->setValue(pace.spreadMinutes);
    m_order->setCurrentIndex(pace.randomOrder ? 1 : 0);
    m_tries->setValue(pace.maxTries);
    m_retryAfter->setValue(pace.firstRetryMinutes);
}

// The mirror of showPace: a field added to one must be added to the other, or saving would reset
// it to the default of PublishPace.
PublishPace PublishQueueWindow::paceShown() const
{
    PublishPace pace;
    pace.postsPerDay = m_perDay->value();
    pace.startMinute = minuteOf(m_start->time());
    pace.endMinute = minuteOf(m_end->time());
    pace.minGapMinutes = m_gap->value();
    pace.spreadMinutes = m_spread->value();
    pace.randomOrder = m_order->currentIndex() == 1;
    pace.maxTries = m_tries->value();
    pace.firstRetryMinutes = m_retryAfter->value();
    return pace;
}

void PublishQueueWindow::savePace()
{
    const PublishPace pace = paceShown();
    // The pace is checked before the queue is touched, so an invalid one is not written. The boxes
    // keep what was typed, to be corrected.
    if (!IsValidPace(pace) || !m_queue->setPace(shownTask(), pace)) {
        reportFailure();
        return;
    }
    m_status->setText(QStringLiteral("发布节奏已保存"));
    // The planned times and the daily figure in the summary depend on the pace, so both are worked
    // out again.
    refresh();
}

// Returns copies in the order of the table, so the callers may change the queue and refresh while
// they loop over them.
std::vector<QueueItem> PublishQueueWindow::selectedItems() const
{
    std::vector<int> rows;
    for (const QModelIndex& index : m_list->selectionModel()->selectedRows()) {
        rows.push_back(index.row());
    }
    // Qt does not promise an order for the selected rows, while the callers that move articles to
    // the front depend on it.
    std::sort(rows.begin(), rows.end());
    std::vector<QueueItem> items;
    for (int row : rows) {
        if (row < m_model->rowCount()) {
            items.push_back(m_model->items()[static_cast<std::size_t>(row)]);
        }
    }
    return items;
}

void PublishQueueWindow::removeSelected()
{
    const std::vector<QueueItem> items = selectedItems();
    if (items.empty()) {
        m_status->setText(QStringLiteral("请先在列表中选中文章"));
        return;
    }
    const QString question =
        QStringLiteral("确定把选中的 %1 篇文章移出发布队列吗？移出后不会再发布。").arg(items.size());
    if (ui::ShowMessage(this, question, QStringLiteral("移出队列"), ui::Icon::Question, ui::Buttons::OkCancel) !=
        ui::Answer::Ok) {
        return;
    }
    int kept = 0;
    for (const QueueItem& item : items) {
        // An article being posted is counted and left in the queue; the others are removed one by
        // one. A failure ends the loop, and what was removed before it stays removed.
        if (item.state == QueueState::Posting) {
            ++kept; // its program reports how the post went
        } else if (!m_queue->remove(item.id)) {
            reportFailure();
            break;
        }
    }
    m_status->setText(kept > 0 ? QStringLiteral("%1 篇正在发布，没有移出").arg(kept) : QString());
    refresh();
}

// With A, B, C selected in that order, C is moved first, then B, then A, and the head of the queue
// reads A, B, C. Articles in other states than Waiting are skipped without a message.
void PublishQueueWindow::moveSelectedToFront()
{
    const std::vector<QueueItem> items = selectedItems();
    // Back to front, so the selected ones keep their order at the head of the queue.
    for (auto item = items.rbegin(); item != items.rend(); ++item) {
        if (item->state == QueueState::Waiting && !m_queue->moveToFront(item->id)) {
            reportFailure();
            break;
        }
    }
    refresh();
}

void PublishQueueWindow::retrySelected()
{
    int again = 0;
    for (const QueueItem& item : selectedItems()) {
        // Waiting articles are accepted as well as failed ones; those being posted, already
        // published or marked as duplicates are passed over.
        if (item.state != QueueState::Failed && item.state != QueueState::Waiting) {
            continue;
        }
        if (!m_queue->retry(item.id)) {
            reportFailure();
            break;
        }
        ++again;
    }
    m_status->setText(again > 0 ? QStringLiteral("%1 篇重新排队").arg(again)
                                : QStringLiteral("只有等待发布或发布失败的文章可以重新发布"));
    refresh();
}

void PublishQueueWindow::publishSelectedNow()
{
    const std::vector<QueueItem> items = selectedItems();
    int moved = 0;
    // Collects the ids that were really moved, for duePostsDone to look up later. The loop runs
    // from the last row to the first, so the selected articles keep their order at the front.
    std::vector<std::int64_t> sent;
    for (auto item = items.rbegin(); item != items.rend(); ++item) {
        if (item->state != QueueState::Waiting && item->state != QueueState::Failed) {
            continue;
        }
        // A failed article has to be queued again before it can be moved, hence retry first; for a
        // waiting one the left side is false and only publishNow runs. On an error the articles
        // already moved stay at the front, but no posting is requested.
        if ((item->state == QueueState::Failed && !m_queue->retry(item->id)) || !m_queue->publishNow(item->id)) {
            reportFailure();
            refresh();
            return;
        }
        ++moved;
        sent.push_back(item->id);
    }
    if (moved == 0) {
        m_status->setText(QStringLiteral("只有等待发布或发布失败的文章可以立即发布"));
        return;
    }
    const std::string task = shownTask();
    const UnixSeconds now = m_clock();
    const PublishPace pace = m_queue->pace(task);
    // Checked first, because a deleted task cannot post whatever its pace allows. The articles
    // have been moved within the queue all the same.
    if (IsOrphanedTask(m_run, task)) {
        m_status->setText(QStringLiteral("任务已不存在，文章不会发布"));
    } else if (MayPostNow(pace, 0, m_queue->postsToday(task, now), now)) {
        m_status->setText(QStringLiteral("正在发布……"));
        // Noted before the signal goes out: a directly connected slot runs inside emit, and if it
        // leads to duePostsDone the ids must already be there. Ids are appended, so a second click
        // before the result adds to the first.
        m_postingNow.insert(m_postingNow.end(), sent.begin(), sent.end());
        emit publishDueRequested();
    } else {
        // The window and the daily cap still hold: the user is told when it goes out instead.
        const std::optional<UnixSeconds> at = PlannedPostTimes(pace, 0, m_queue->postsToday(task, now), now, {0})[0];
        m_status->setText(
            at ? QStringLiteral("现在不在发布时段内或今天已发满，已排到最前，将于 %1 发布").arg(minuteText(*at))
               : QStringLiteral("这个任务的发布已暂停（每天最多 0 篇），已排到最前"));
    }
    refresh();
}

void PublishQueueWindow::watchQueue()
{
    // A hidden window does no work. m_seenChange stays as it was meanwhile, so the first tick
    // after the window is shown again notices what changed.
    if (!m_queue || !isVisible()) {
        return;
    }
    const std::optional<std::int64_t> change = m_queue->changeCount();
    if (change != m_seenChange) {
        addNewTasks();
    }
    // Only refresh updates m_seenChange, so the comparison still holds after addNewTasks. With the
    // list last read at 1000 and no change, the ticks do nothing until the clock reaches 1060; any
    // refresh in between starts the minute anew.
    if (change != m_seenChange || m_clock() - m_shownAt >= kPlanRefreshSeconds) {
        refresh();
    }
}

// Only adds names; a task whose queue has become empty stays in the box, so the user's choice does
// not jump.
void PublishQueueWindow::addNewTasks()
{
    const bool wasEmpty = m_tasks->count() == 0;
    {
        const QSignalBlocker blocker(m_tasks);
        for (const std::string& task : m_queue->tasks()) {
            if (m_tasks->findData(Qs(task)) < 0) {
                const bool orphaned = IsOrphanedTask(m_run, task);
                m_tasks->addItem(Qs(task) + (orphaned ? QString::fromUtf8(kOrphanedSuffix) : QString()), Qs(task));
            }
        }
    }
    // The first item added to an empty box becomes the current one, but the blocked signal kept
    // taskChosen from running, so the pace is loaded here. The list follows from the refresh in
    // watchQueue.
    if (wasEmpty && m_tasks->count() > 0) {
        showPace(m_queue->pace(shownTask()));
    }
}

// The refresh comes first and happens even when nothing was sent from this window, since posts
// that were simply due change the list too.
void PublishQueueWindow::duePostsDone()
{
    refresh();
    if (m_postingNow.empty() || !m_queue) {
        return;
    }
    int published = 0;
    int notYet = 0;
    for (const std::int64_t id : m_postingNow) {
        // An article that has left the queue meanwhile is counted on neither side. Of three sent,
        // with one published, one still waiting and one gone, the message speaks of 1 published
        // and 1 not.
        if (const std::optional<QueueItem> item = m_queue->item(id)) {
            ++(item->state == QueueState::Published ? published : notYet);
        }
    }
    // Emptied so that the next round of due posts does not report the same articles again.
    m_postingNow.clear();
    // The pace may hold back all but the first; the rest go out as it allows.
    m_status->setText(notYet == 0
                          ? QStringLiteral("已发布 %1 篇").arg(published)
                          : QStringLiteral("已发布 %1 篇，%2 篇没有发布（原因见“网站回应”，或按发布节奏稍后发布）")
                                .arg(published)
                                .arg(notYet));
}

// savePace also comes here when the pace check refuses the values before the queue is asked; the
// text about the pace settings serves when the queue has no error of its own to show.
void PublishQueueWindow::reportFailure()
{
    const QString text =
        m_queue->lastError().empty() ? QStringLiteral("发布节奏的设置不正确") : Qs(m_queue->lastError());
    ui::ShowMessage(this, text, {}, ui::Icon::Error);
}

} // namespace zendra
