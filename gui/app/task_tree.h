#pragma once

#include "store/run_directory.h"

#include <QObject>

#include <string>
#include <vector>

class QMenu;
class QModelIndex;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace zendra {

class TaskNameDialog;

// The task list on the left of the main window: one top-level item per task, the item text
// being the task name. Creates, renames and deletes tasks together with their folders under
// the run directory and keeps the task list file in step with the tree.
//
// The tree must outlive this object. Its own itemSelectionChanged signal is left to the owner,
// which loads the selected task's settings on it; settingsReloadNeeded() covers the operations
// that change the current task without a selection change the owner could see.
class TaskTree : public QObject {
    Q_OBJECT

public:
    TaskTree(QTreeWidget* tree, RunDirectory run, QWidget* dialogParent);

    void loadFromFile();
    bool saveToFile() const;

    std::vector<std::string> names() const;
    int selectedIndex() const;
    std::string selectedName() const;

    void newTask();
    void renameTask();
    void deleteTask();
    void clearTasks();

    QMenu* menu() const { return m_menu; }

signals:
    void settingsReloadNeeded();
    void newTaskDialogClosed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class TaskNameDelegate;

    QTreeWidgetItem* selectedItem() const;
    void markUsability(QTreeWidgetItem* item);
    QTreeWidgetItem* appendItem(const QString& name);
    bool createTask(TaskNameDialog& dialog, const QString& name);
    // The end of an in-place edit of a task name: takes the new name or refuses it.
    void endLabelEdit(const QModelIndex& index, const QString& edited);
    void refuseLabelEdit(const QModelIndex& index, const QString& message);

    QTreeWidget* m_tree;
    RunDirectory m_run;
    QWidget* m_dialogParent;
    QMenu* m_menu;
};

} // namespace zendra
