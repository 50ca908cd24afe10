#include "gui/app/task_tree.h"

#include "gui/app/task_name_dialog.h"
#include "gui/widgets/message_box.h"
#include "store/task_files.h"
#include "store/task_list.h"
#include "store/task_names.h"

#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPersistentModelIndex>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QTreeWidget>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace zendra {

namespace fs = std::filesystem;

namespace {

const QString kNameTakenOnNew = QStringLiteral("任务名重复请重新填写!");
const QString kNameTakenOnNewTitle = QStringLiteral("任务名称重复");
const QString kNameEmpty = QStringLiteral("任务名不能为空");
const QString kNameTakenOnRename = QStringLiteral("任务名重复请重新填写");
const QString kNameNotAFolder = QStringLiteral("任务名不能包含路径字符");
const QString kConfirmDelete = QStringLiteral("确认删除此任务：");
const QString kConfirmClear = QStringLiteral("确认清空所有任务");
const QString kUnusableName = QStringLiteral("这个任务名不能用作文件夹名，请先更改任务名");
const QString kRenameFailed = QStringLiteral("无法重命名任务文件夹，任务名没有更改：%1");
const QString kDeleteFailed = QStringLiteral("无法删除任务文件夹，任务没有删除：%1");

// Items can always be edited in place; whether a click starts it is the view's edit triggers,
// which stay off until the first rename.
constexpr Qt::ItemFlags kItemFlags = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable;
constexpr QAbstractItemView::EditTriggers kLabelEditTriggers =
    QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed;

} // namespace

// Sees every in-place edit of a task name before the tree takes it, so that a refused name
// never reaches the item.
class TaskNameDelegate : public QStyledItemDelegate {
public:
    explicit TaskNameDelegate(TaskTree* tasks) : QStyledItemDelegate(tasks), m_tasks(tasks) {}

    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override
    {
        if (auto* box = qobject_cast<QLineEdit*>(editor)) {
            m_tasks->endLabelEdit(index, box->text());
            return;
        }
        QStyledItemDelegate::setModelData(editor, model, index);
    }

private:
    TaskTree* m_tasks;
};

TaskTree::TaskTree(QTreeWidget* tree, RunDirectory run, QWidget* dialogParent)
    : m_tree(tree), m_run(std::move(run)), m_dialogParent(dialogParent), m_menu(new QMenu(tree))
{
    m_tree->setColumnCount(1);
    m_tree->setHeaderHidden(true);
    m_tree->setRootIsDecorated(false);
    m_tree->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tree->setItemDelegate(new TaskNameDelegate(this));
    m_tree->viewport()->installEventFilter(this);

    const auto addAction = [this](const QString& caption, void (TaskTree::*operation)()) {
        QAction* action = m_menu->addAction(caption);
        action->setObjectName(caption);
        connect(action, &QAction::triggered, this, operation);
    };
    addAction(QStringLiteral("新建任务"), &TaskTree::newTask);
    addAction(QStringLiteral("更改任务名"), &TaskTree::renameTask);
    addAction(QStringLiteral("删除任务"), &TaskTree::deleteTask);
    addAction(QStringLiteral("清空任务"), &TaskTree::clearTasks);
}

void TaskTree::loadFromFile()
{
    // Filling the tree is not a selection by the user; the owner loads settings afterwards.
    const QSignalBlocker quiet(m_tree);
    m_tree->clear();
    for (const std::string& name : ReadTaskList(m_run.taskListFile())) {
        appendItem(QString::fromStdString(name));
    }
    m_tree->clearSelection();
    m_tree->setCurrentItem(nullptr);
}

bool TaskTree::saveToFile() const
{
    return WriteTaskList(m_run.taskListFile(), names());
}

std::vector<std::string> TaskTree::names() const
{
    std::vector<std::string> result;
    result.reserve(static_cast<std::size_t>(m_tree->topLevelItemCount()));
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
        result.push_back(m_tree->topLevelItem(i)->text(0).toStdString());
    }
    return result;
}

int TaskTree::selectedIndex() const
{
    QTreeWidgetItem* item = selectedItem();
    return item != nullptr ? m_tree->indexOfTopLevelItem(item) : -1;
}

std::string TaskTree::selectedName() const
{
    QTreeWidgetItem* item = selectedItem();
    return item != nullptr ? item->text(0).toStdString() : std::string();
}

QTreeWidgetItem* TaskTree::selectedItem() const
{
    const QList<QTreeWidgetItem*> selected = m_tree->selectedItems();
    return selected.isEmpty() ? nullptr : selected.first();
}

QTreeWidgetItem* TaskTree::appendItem(const QString& name)
{
    auto* item = new QTreeWidgetItem(m_tree, QStringList{name});
    item->setFlags(kItemFlags);
    markUsability(item);
    return item;
}

void TaskTree::markUsability(QTreeWidgetItem* item)
{
    // A list from another machine may hold a name that cannot be a folder here: it stays in the
    // list, greyed, so that the user can rename it; nothing reads or writes a folder for it.
    const bool usable = IsSafeFileName(item->text(0).toStdString());
    item->setForeground(0, usable ? QBrush() : QBrush(Qt::gray));
    item->setToolTip(0, usable ? QString() : kUnusableName);
}

void TaskTree::newTask()
{
    TaskNameDialog dialog(m_dialogParent);
    QTreeWidgetItem* created = nullptr;
    connect(&dialog, &TaskNameDialog::confirmed, this, [&](const QString& name) {
        if (createTask(dialog, name)) {
            created = m_tree->topLevelItem(m_tree->topLevelItemCount() - 1);
            dialog.accept();
        }
    });
    dialog.exec();
    // Selecting the new task is a selection change like any other: the owner loads its
    // (empty) settings from it.
    if (created != nullptr) {
        m_tree->setCurrentItem(created);
    }
    emit newTaskDialogClosed();
}

bool TaskTree::createTask(TaskNameDialog& dialog, const QString& name)
{
    const std::string utf8 = name.toStdString();
    // The filter already keeps separators and dots out of the box; what it lets through and
    // still cannot name a folder (a pasted control character) gets the same answer as a
    // duplicate, the one message this dialog has.
    if (IsTaskNameTaken(names(), utf8) || !IsSafeFileName(utf8)) {
        ui::ShowMessage(&dialog, kNameTakenOnNew, kNameTakenOnNewTitle, ui::Icon::Warning);
        return false;
    }
    appendItem(name);
    if (CreateTaskFolder(m_run, utf8)) {
        WriteNewTaskDefaults(m_run, utf8);
    }
    saveToFile();
    return true;
}

void TaskTree::renameTask()
{
    QTreeWidgetItem* item = selectedItem();
    if (item == nullptr) {
        return;
    }
    // Once a task has been renamed, clicking the selected task's name edits it again.
    m_tree->setEditTriggers(kLabelEditTriggers);
    m_tree->editItem(item);
}

void TaskTree::endLabelEdit(const QModelIndex& index, const QString& edited)
{
    QTreeWidgetItem* item = m_tree->topLevelItem(index.row());
    if (item == nullptr) {
        return;
    }
    const std::string oldName = item->text(0).toStdString();
    const std::string newName = edited.toStdString();
    if (newName.empty()) {
        refuseLabelEdit(index, kNameEmpty);
        return;
    }
    if (newName == oldName) {
        return;
    }
    if (IsTaskNameTaken(names(), newName)) {
        refuseLabelEdit(index, kNameTakenOnRename);
        return;
    }
    if (!IsSafeFileName(newName)) {
        refuseLabelEdit(index, kNameNotAFolder);
        return;
    }
    // A name from a hand-edited task list may not be a folder of ours; then there is nothing
    // on disk to move, and nothing outside the work folder is ever touched. A folder that does
    // not move keeps the old name in the list, or the settings would stay behind in it.
    const std::optional<fs::path> oldFolder = m_run.taskFolder(oldName);
    std::error_code error;
    if (oldFolder && fs::exists(*oldFolder, error)) {
        fs::rename(*oldFolder, *m_run.taskFolder(newName), error);
        if (error) {
            const QString message = kRenameFailed.arg(QString::fromStdString(error.message()));
            QMetaObject::invokeMethod(
                this,
                [this, item, old = QString::fromStdString(oldName), message] {
                    item->setText(0, old);
                    ui::ShowMessage(m_dialogParent, message, {}, ui::Icon::Error);
                },
                Qt::QueuedConnection);
            return;
        }
    }
    item->setText(0, edited);
    markUsability(item);
    saveToFile();
    emit settingsReloadNeeded();
}

void TaskTree::refuseLabelEdit(const QModelIndex& index, const QString& message)
{
    // The editor is still closing when its text arrives; the message and the new edit wait
    // until it is gone, so that the box cannot steal focus from a half-closed editor.
    const QPersistentModelIndex item(index);
    QMetaObject::invokeMethod(
        this,
        [this, item, message] {
            ui::ShowMessage(m_dialogParent, message, {}, ui::Icon::Error);
            if (item.isValid()) {
                m_tree->edit(item);
            }
        },
        Qt::QueuedConnection);
}

void TaskTree::deleteTask()
{
    QTreeWidgetItem* item = selectedItem();
    if (item == nullptr) {
        return;
    }
    const QString name = item->text(0);
    if (ui::ShowMessage(m_dialogParent, kConfirmDelete + name, {}, ui::Icon::Question, ui::Buttons::OkCancel) !=
        ui::Answer::Ok) {
        return;
    }
    if (const std::optional<fs::path> folder = m_run.taskFolder(name.toStdString())) {
        std::error_code error;
        fs::remove_all(*folder, error);
        if (error) {
            // Half a folder may be gone; the task stays listed so that nothing left is orphaned.
            ui::ShowMessage(m_dialogParent, kDeleteFailed.arg(QString::fromStdString(error.message())), {},
                            ui::Icon::Error);
            return;
        }
    }
    {
        // The selection passes to the next task (the previous one after the last) and its
        // settings load once, through settingsReloadNeeded, not again through the tree.
        const QSignalBlocker quiet(m_tree);
        const int row = m_tree->indexOfTopLevelItem(item);
        delete item;
        const int count = m_tree->topLevelItemCount();
        m_tree->clearSelection();
        if (count > 0) {
            m_tree->setCurrentItem(m_tree->topLevelItem(std::min(row, count - 1)));
        }
    }
    saveToFile();
    emit settingsReloadNeeded();
}

void TaskTree::clearTasks()
{
    if (ui::ShowMessage(m_dialogParent, kConfirmClear, {}, ui::Icon::Question, ui::Buttons::OkCancel) !=
        ui::Answer::Ok) {
        return;
    }
    {
        const QSignalBlocker quiet(m_tree);
        m_tree->clear();
    }
    saveToFile();
    std::error_code ignored;
    fs::remove_all(m_run.workFolder(), ignored);
    emit settingsReloadNeeded();
}

bool TaskTree::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_tree->viewport()) {
        // The menu opens on the press, and the press does not select: the operations act on
        // the task that was selected before the click.
        if (event->type() == QEvent::MouseButtonPress) {
            auto* press = static_cast<QMouseEvent*>(event);
            if (press->button() == Qt::RightButton) {
                m_menu->popup(press->globalPosition().toPoint());
                return true;
            }
        }
        if (event->type() == QEvent::ContextMenu &&
            static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Mouse) {
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace zendra
