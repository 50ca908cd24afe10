// The task tree with real widgets on the offscreen platform and real folders in a temporary
// run directory. Message boxes are answered by a recorder; the modal name dialog is worked
// from a zero timer that always closes it.

#include "gui/app/task_name_dialog.h"
#include "gui/app/task_tree.h"
#include "gui/widgets/message_box.h"
#include "store/run_directory.h"
#include "store/task_list.h"
#include "store/task_settings.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QtTest>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

using namespace zendra;
namespace fs = std::filesystem;

namespace {

// Task names are kept as UTF-8 std::string in the store and as QString in the widgets. Converting
// to a QStringList lets QCOMPARE compare whole lists, order included, and print the first
// difference.
QStringList toQt(const std::vector<std::string>& names)
{
    QStringList list;
    for (const std::string& name : names) {
        list << QString::fromStdString(name);
    }
    return list;
}

// Keeps just the wording and order of the recorded boxes. Title, icon and buttons are dropped, so
// tests that care about those read the ShownMessage fields themselves.
QStringList texts(const QList<ui::ShownMessage>& shown)
{
    QStringList list;
    for (const ui::ShownMessage& message : shown) {
        list << message.text;
    }
    return list;
}

// Key presses carrying the characters themselves, so that any character can be typed, not
// only those with a key code.
void typeText(QWidget* widget, const QString& text)
{
    // sendEvent is synchronous, so each character has passed through the widget's own handling
    // before the next is sent. A filter in a line edit therefore sees one change per character
    // here, unlike a paste, which arrives as a single change.
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(widget, &release);
    }
}

// Delivers what the editor and the tree post to themselves when an edit ends.
void settle()
{
    // Handling one posted event can post another, for example when a refused name opens the editor
    // again, so one pass may not be enough. The fixed count keeps the loop finite.
    for (int round = 0; round < 4; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

} // namespace

// Each test function or data row runs between init() and cleanup() with its own temporary run
// directory and message recorder. A test then calls open() to store a task list and build the tree
// on it, and drives TaskTree directly or through key and mouse events. Results are mostly checked
// in three places that must agree: the names in the tree, the list file read back from disk, and
// the task folders.
class TestTaskTree : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void loadsStoredTasksUnselected_data();
    void loadsStoredTasksUnselected();
    void rightPressOpensMenuWithoutSelecting();

    void nameFilter_data();
    void nameFilter();
    void newTaskCreatesFolderAndSelectsIt_data();
    void newTaskCreatesFolderAndSelectsIt();
    void newTaskRefusesTakenNameAndStaysOpen_data();
    void newTaskRefusesTakenNameAndStaysOpen();
    void newTaskDialogClosedWithoutName();

    void renameDecisions_data();
    void renameDecisions();
    void refusedRenameEditsAgain();
    void labelEditingStaysOnAfterRename();
    void storedNamesThatAreNoFolderNeverTouchTheDisk();
    void aFolderThatDoesNotMoveKeepsTheListAsItWas();

    void deleteAsksThenRemovesTaskAndFolder();
    void deleteMovesSelectionToNeighbour();
    void clearAsksThenRemovesWorkFolderAndNewTaskRecreatesIt();
    void withoutSelectionRenameAndDeleteDoNothing();

private:
    void open(const std::vector<std::string>& stored, bool writeList = true);
    // Dereferences the result of taskFolder() without a check, so pass only names that have a
    // folder path. The tests never call it with "..".
    fs::path folder(const QString& task) const { return *m_run->taskFolder(task.toStdString()); }
    void makeFolderWithFile(const QString& task);
    bool folderHasFile(const QString& task) const { return fs::exists(folder(task) / "file.txt"); }
    QTreeWidgetItem* item(const QString& name) const;
    void select(const QString& name);
    QLineEdit* labelEditor() const;
    void finishLabelEdit(const QString& text);
    // Reads the file again on each call, so a comparison shows what was really saved and not what
    // the tree holds in memory.
    QStringList storedNames() const { return toQt(ReadTaskList(m_run->taskListFile())); }
    bool runNewTask(const std::function<void(TaskNameDialog*)>& work);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<RunDirectory> m_run;
    std::unique_ptr<QWidget> m_host;
    // Owned by m_host through the Qt parent link, so it must not be deleted here and is dangling
    // once m_host is reset.
    QTreeWidget* m_tree = nullptr;
    std::unique_ptr<TaskTree> m_tasks;
    std::unique_ptr<ui::MessageBoxRecorder> m_boxes;
};

void TestTaskTree::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // When a check fails in init(), Qt Test skips the test function but still calls cleanup(),
    // which copes with members that are still null.
    QVERIFY(m_dir->isValid());
    m_run = std::make_unique<RunDirectory>(PathFromUtf8(m_dir->path().toStdString()));
    m_boxes = std::make_unique<ui::MessageBoxRecorder>();
}

void TestTaskTree::cleanup()
{
    // The order matters: TaskTree was handed the tree, the host widget and the run directory, so
    // it goes before all three. The temporary directory goes last, because its destructor deletes
    // the files from disk.
    m_tasks.reset();
    m_host.reset();
    m_tree = nullptr;
    m_boxes.reset();
    m_run.reset();
    m_dir.reset();
}

// May be called more than once in a test. Widgets and TaskTree are built anew and the stored list
// is overwritten, but task folders made earlier stay on disk.
void TestTaskTree::open(const std::vector<std::string>& stored, bool writeList)
{
    m_tasks.reset();
    m_host.reset();
    // Skipping the write leaves no list file at all, which is a different case from a file holding
    // an empty list.
    if (writeList) {
        QVERIFY(WriteTaskList(m_run->taskListFile(), stored));
    }
    m_host = std::make_unique<QWidget>();
    m_host->resize(200, 400);
    auto* layout = new QVBoxLayout(m_host.get());
    m_tree = new QTreeWidget(m_host.get());
    layout->addWidget(m_tree);
    m_tasks = std::make_unique<TaskTree>(m_tree, *m_run, m_host.get());
    m_tasks->loadFromFile();
    // The tree has to be shown for item rectangles, label editors and key input to behave as they
    // do for a user.
    m_host->show();
}

void TestTaskTree::makeFolderWithFile(const QString& task)
{
    fs::create_directories(folder(task));
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file. The file serves as a marker: finding it under another folder name proves that the
    // folder was moved, not created afresh.
    std::ofstream(folder(task) / "file.txt") << "x";
}

QTreeWidgetItem* TestTaskTree::item(const QString& name) const
{
    // Case must count, since "Alpha" and "alpha" are two different tasks. Without a recursive flag
    // only top-level items are searched.
    const QList<QTreeWidgetItem*> found = m_tree->findItems(name, Qt::MatchExactly | Qt::MatchCaseSensitive);
    return found.isEmpty() ? nullptr : found.first();
}

void TestTaskTree::select(const QString& name)
{
    QTreeWidgetItem* wanted = item(name);
    QVERIFY(wanted != nullptr);
    m_tree->setCurrentItem(wanted);
}

QLineEdit* TestTaskTree::labelEditor() const
{
    QTreeWidgetItem* current = m_tree->currentItem();
    if (current == nullptr) {
        return nullptr;
    }
    // The view returns the open editor of an index from indexWidget(), so the result is null when
    // the current item is not being edited. Just the current item is looked at.
    return qobject_cast<QLineEdit*>(m_tree->indexWidget(m_tree->currentIndex()));
}

void TestTaskTree::finishLabelEdit(const QString& text)
{
    QLineEdit* editor = labelEditor();
    QVERIFY2(editor != nullptr, "no label editor is open");
    editor->setText(text);
    // The item delegate queues the commit and close on Return instead of doing them at once, so
    // the outcome, including a reopened editor, can be checked only after settle().
    QTest::keyClick(editor, Qt::Key_Return);
    settle();
}

// Runs New task while work() handles the dialog; whatever work() does, the dialog is closed
// afterwards so that exec() always returns. False when no dialog was reached.
bool TestTaskTree::runNewTask(const std::function<void(TaskNameDialog*)>& work)
{
    bool reached = false;
    // Must be armed before newTask(), which blocks in the dialog's own event loop. The timer fires
    // inside that loop, while the locals captured by reference are still alive on this stack.
    QTimer::singleShot(0, m_tasks.get(), [&] {
        auto* dialog = qobject_cast<TaskNameDialog*>(QApplication::activeModalWidget());
        reached = dialog != nullptr;
        if (dialog != nullptr) {
            // A failed QVERIFY or QCOMPARE inside work() returns from that lambda only. The
            // closing loop below still runs, so a failed check cannot leave the test hanging in
            // exec().
            work(dialog);
        }
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (auto* open = qobject_cast<QDialog*>(window); open != nullptr && open->isVisible()) {
                open->reject();
            }
        }
    });
    m_tasks->newTask();
    return reached;
}

void TestTaskTree::loadsStoredTasksUnselected_data()
{
    QTest::addColumn<bool>("writeList");
    QTest::addColumn<QStringList>("stored");
    // This row and the next load the same empty list. They differ in the last check: loading must
    // not create a list file that was not there.
    QTest::newRow("no task list file") << false << QStringList{};
    QTest::newRow("empty task list file") << true << QStringList{};
    // The names would change if loading sorted them, trimmed spaces, merged "B" with "b" or
    // treated the star and bar as special characters.
    QTest::newRow("stored order kept") << true << QStringList{"乙任务", "B", "b", " 空 格 ", "a*b|c"};
}

void TestTaskTree::loadsStoredTasksUnselected()
{
    QFETCH(bool, writeList);
    QFETCH(QStringList, stored);
    std::vector<std::string> names;
    for (const QString& name : stored) {
        names.push_back(name.toStdString());
    }
    open(names, writeList);
    QCOMPARE(toQt(m_tasks->names()), stored);
    QCOMPARE(m_tree->topLevelItemCount(), stored.size());
    // An index of -1 together with an empty name is how TaskTree reports that no task is selected.
    QCOMPARE(m_tasks->selectedIndex(), -1);
    QCOMPARE(m_tasks->selectedName(), std::string());
    QVERIFY(m_tree->selectedItems().isEmpty());
    // Loading creates nothing on disk.
    QVERIFY(!fs::exists(m_run->workFolder()));
    QCOMPARE(fs::exists(m_run->taskListFile()), writeList);
}

void TestTaskTree::rightPressOpensMenuWithoutSelecting()
{
    open({"甲", "乙"});
    makeFolderWithFile("甲");
    select("甲");

    const QRect second = m_tree->visualItemRect(item("乙"));
    // Item views take mouse input on their viewport, and visualItemRect() gives viewport
    // coordinates, so the press goes there and not to the tree itself. No release is sent: the
    // menu must already be open after the press.
    QTest::mousePress(m_tree->viewport(), Qt::RightButton, {}, second.center());
    QMenu* menu = m_tasks->menu();
    QVERIFY(menu->isVisible());
    QCOMPARE(menu->pos(), m_tree->viewport()->mapToGlobal(second.center()));
    QStringList captions;
    for (QAction* action : menu->actions()) {
        captions << action->text();
    }
    QCOMPARE(captions, (QStringList{"新建任务", "更改任务名", "删除任务", "清空任务"}));
    // An open popup takes the mouse and keyboard input, so it is closed before the test goes on.
    menu->close();
    QCOMPARE(m_tasks->selectedName(), std::string("甲"));

    // The menu's items act on the task selected before the press.
    m_boxes->queueAnswers({ui::Answer::Cancel, ui::Answer::Cancel});
    menu->findChild<QAction*>("删除任务")->trigger();
    menu->findChild<QAction*>("清空任务")->trigger();
    // The question names 甲, the selected task, although the press was on 乙.
    QCOMPARE(texts(m_boxes->takeShown()), (QStringList{"确认删除此任务：甲", "确认清空所有任务"}));
    QVERIFY(folderHasFile("甲"));
}

void TestTaskTree::nameFilter_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("caret");
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("paste");
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("caretAfter");

    QTest::newRow("typed separators") << "" << 0 << "a/b:c" << false << "abc" << 3;
    QTest::newRow("pasted title marks") << "" << 0 << "《name》" << true << "name" << 4;
    QTest::newRow("typed title marks") << "" << 0 << "《name》" << false << "name" << 4;
    // The text has nine characters, counting the leading and trailing space. All are kept, so the
    // caret ends at 9.
    QTest::newRow("star bar quote and spaces kept") << "" << 0 << " a*b|c\"d " << false << " a*b|c\"d " << 9;
    QTest::newRow("every refused character") << "" << 0 << "x\\/:$?<>~!@#%^&()-+=;,.`’《》“”y" << true << "xy" << 2;
    // The slash is dropped and "xy" goes in at 2, giving "abxycd". Two characters stood after the
    // caret before the paste and still do, so it ends at 6 - 2 = 4.
    QTest::newRow("pasted in the middle keeps distance from the end") << "abcd" << 2 << "x/y" << true << "abxycd" << 4;
    // Three characters follow the caret both before and after the refused key, so it stays at 4 -
    // 3 = 1 and does not jump to the end.
    QTest::newRow("refused key in the middle leaves caret") << "abcd" << 1 << "?" << false << "abcd" << 1;
    QTest::newRow("full-width punctuation outside the list kept") << "" << 0 << "任务，一" << true << "任务，一" << 4;
}

void TestTaskTree::nameFilter()
{
    QFETCH(QString, before);
    QFETCH(int, caret);
    QFETCH(QString, input);
    QFETCH(bool, paste);
    QFETCH(QString, after);
    QFETCH(int, caretAfter);

    TaskNameDialog dialog;
    auto* box = dialog.findChild<QLineEdit*>("编辑框1");
    QVERIFY(box != nullptr);
    box->setText(before);
    // setText() moves the caret to the end, so the starting position can be set only afterwards.
    box->setCursorPosition(caret);
    if (paste) {
        // insert() adds the whole string at the caret in one change, as a paste does.
        box->insert(input);
    } else {
        typeText(box, input);
    }
    QCOMPARE(box->text(), after);
    QCOMPARE(box->cursorPosition(), caretAfter);
}

void TestTaskTree::newTaskCreatesFolderAndSelectsIt_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("chinese with space") << "新任务 1";
    QTest::newRow("star and bar") << "a*b|c";
    QTest::newRow("double quote") << "say \"hi\"";
}

void TestTaskTree::newTaskCreatesFolderAndSelectsIt()
{
    QFETCH(QString, name);
    open({"旧"});
    // The spies are attached after open(), so the counts cover only what newTask() causes.
    QSignalSpy closed(m_tasks.get(), &TaskTree::newTaskDialogClosed);
    QSignalSpy reloads(m_tasks.get(), &TaskTree::settingsReloadNeeded);
    QSignalSpy selections(m_tree, &QTreeWidget::itemSelectionChanged);

    // Starts as true so that a check failing early in the lambda also fails the test outside it.
    bool stillOpen = true;
    const bool reached = runNewTask([&](TaskNameDialog* dialog) {
        QCOMPARE(dialog->windowTitle(), QString("设置任务名称"));
        QCOMPARE(dialog->size(), QSize(268, 114));
        auto* label = dialog->findChild<QLabel*>();
        QVERIFY(label != nullptr);
        QCOMPARE(label->text(), QString("设置新任务名称："));
        auto* box = dialog->findChild<QLineEdit*>("编辑框1");
        auto* ok = dialog->findChild<QPushButton*>("按钮1");
        QVERIFY(box != nullptr && ok != nullptr);
        QCOMPARE(ok->text(), QString("确定"));
        QVERIFY(box->text().isEmpty());
        typeText(box, name);
        QTest::mouseClick(ok, Qt::LeftButton);
        // Read before the lambda returns, because runNewTask() then closes any dialog that is
        // still visible and would hide the difference.
        stillOpen = dialog->isVisible();
    });
    QVERIFY(reached);
    QVERIFY(!stillOpen);

    QVERIFY(m_boxes->takeShown().isEmpty());
    QCOMPARE(toQt(m_tasks->names()), (QStringList{"旧", name}));
    QCOMPARE(storedNames(), (QStringList{"旧", name}));
    QVERIFY(fs::is_directory(folder(name)));
    // A new task starts with the letter filter off and the keyword links in place.
    const TaskSettings created = LoadTaskSettings(*m_run, name.toStdString());
    QCOMPARE(created.letterFilter, std::string(kFlagOff));
    QVERIFY(created.keywordLinksInPlace);
    // Counts the direct entries of the new folder: exactly two, so creation writes nothing else
    // there.
    QCOMPARE(std::distance(fs::directory_iterator(folder(name)), fs::directory_iterator()), std::ptrdiff_t{2});
    // The new task goes after the stored one, so its index is 1.
    QCOMPARE(m_tasks->selectedIndex(), 1);
    QCOMPARE(QString::fromStdString(m_tasks->selectedName()), name);
    QCOMPARE(closed.count(), 1);
    // The selection change loads the new task; nothing asks for a second load.
    QVERIFY(selections.count() >= 1);
    QCOMPARE(reloads.count(), 0);
}

void TestTaskTree::newTaskRefusesTakenNameAndStaysOpen_data()
{
    QTest::addColumn<QString>("refused");
    // An empty name gets the same "duplicate name" message as a taken one; the dialog has no
    // separate text for it.
    QTest::newRow("empty") << "";
    QTest::newRow("duplicate") << "Alpha";
}

void TestTaskTree::newTaskRefusesTakenNameAndStaysOpen()
{
    QFETCH(QString, refused);
    open({"Alpha"});
    QSignalSpy closed(m_tasks.get(), &TaskTree::newTaskDialogClosed);

    const bool reached = runNewTask([&](TaskNameDialog* dialog) {
        auto* box = dialog->findChild<QLineEdit*>("编辑框1");
        auto* ok = dialog->findChild<QPushButton*>("按钮1");
        typeText(box, refused);
        QTest::mouseClick(ok, Qt::LeftButton);

        // Taking the messages also empties the recorder, so the check after the dialog closes sees
        // only boxes shown after this point.
        const QList<ui::ShownMessage> shown = m_boxes->takeShown();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].text, QString("任务名重复请重新填写!"));
        QCOMPARE(shown[0].title, QString("任务名称重复"));
        QCOMPARE(shown[0].icon, ui::Icon::Warning);
        QCOMPARE(shown[0].buttons, ui::Buttons::Ok);
        QVERIFY(dialog->isVisible());
        QCOMPARE(box->text(), refused);
        QCOMPARE(toQt(m_tasks->names()), QStringList{"Alpha"});
        // The refusal comes before anything is written, so not even the work folder exists yet.
        QVERIFY(!fs::exists(m_run->workFolder()));
        QCOMPARE(closed.count(), 0);

        // Letter case makes another name.
        box->clear();
        typeText(box, "alpha");
        QTest::mouseClick(ok, Qt::LeftButton);
        QVERIFY(!dialog->isVisible());
    });
    QVERIFY(reached);
    QVERIFY(m_boxes->takeShown().isEmpty());
    QCOMPARE(toQt(m_tasks->names()), (QStringList{"Alpha", "alpha"}));
    QCOMPARE(storedNames(), (QStringList{"Alpha", "alpha"}));
    QVERIFY(fs::is_directory(folder("alpha")));
    QCOMPARE(closed.count(), 1);
}

void TestTaskTree::newTaskDialogClosedWithoutName()
{
    open({"Alpha"});
    select("Alpha");
    QSignalSpy closed(m_tasks.get(), &TaskTree::newTaskDialogClosed);
    const bool reached = runNewTask([](TaskNameDialog* dialog) {
        typeText(dialog->findChild<QLineEdit*>("编辑框1"), "Beta");
        dialog->reject();
    });
    QVERIFY(reached);
    // The closed signal is sent when the dialog is dismissed too, not only when a task is made.
    QCOMPARE(closed.count(), 1);
    QCOMPARE(toQt(m_tasks->names()), QStringList{"Alpha"});
    QCOMPARE(m_tasks->selectedName(), std::string("Alpha"));
    QVERIFY(!fs::exists(m_run->workFolder()));
}

void TestTaskTree::renameDecisions_data()
{
    QTest::addColumn<QString>("edited");
    QTest::addColumn<QString>("message"); // empty: none shown
    QTest::addColumn<QString>("nameAfter");

    QTest::newRow("empty") << ""
                           << "任务名不能为空"
                           << "Alpha";
    QTest::newRow("own name") << "Alpha"
                              << ""
                              << "Alpha";
    QTest::newRow("another task's name") << "Beta"
                                         << "任务名重复请重新填写"
                                         << "Alpha";
    QTest::newRow("separator") << "x/y"
                               << "任务名不能包含路径字符"
                               << "Alpha";
    // Contains no separator, yet as a folder name it would lead out of the work folder, so it gets
    // the same refusal.
    QTest::newRow("parent folder") << ".."
                                   << "任务名不能包含路径字符"
                                   << "Alpha";
    QTest::newRow("control character") << "a\tb"
                                       << "任务名不能包含路径字符"
                                       << "Alpha";
    QTest::newRow("other letter case") << "alpha"
                                       << ""
                                       << "alpha";
    QTest::newRow("new name") << "新 名*|"
                              << ""
                              << "新 名*|";
}

void TestTaskTree::renameDecisions()
{
    QFETCH(QString, edited);
    QFETCH(QString, message);
    QFETCH(QString, nameAfter);
    open({"Alpha", "Beta"});
    makeFolderWithFile("Alpha");
    makeFolderWithFile("Beta");
    select("Alpha");
    QSignalSpy reloads(m_tasks.get(), &TaskTree::settingsReloadNeeded);

    m_tasks->renameTask();
    QVERIFY(labelEditor() != nullptr);
    QCOMPARE(labelEditor()->text(), QString("Alpha"));
    finishLabelEdit(edited);

    const QList<ui::ShownMessage> shown = m_boxes->takeShown();
    const bool refused = !message.isEmpty();
    QCOMPARE(shown.size(), refused ? 1 : 0);
    if (refused) {
        QCOMPARE(shown[0].text, message);
        QCOMPARE(shown[0].title, ui::DefaultCaption());
        QCOMPARE(shown[0].icon, ui::Icon::Error);
        QCOMPARE(shown[0].buttons, ui::Buttons::Ok);
    }
    // A refused name is edited again, starting from the old name.
    QCOMPARE(labelEditor() != nullptr, refused);
    if (refused) {
        QCOMPARE(labelEditor()->text(), QString("Alpha"));
    }

    QCOMPARE(toQt(m_tasks->names()), (QStringList{nameAfter, "Beta"}));
    QCOMPARE(m_tasks->selectedName(), nameAfter.toStdString());
    // The marker file must be found under the resulting name: unmoved after a refusal, moved along
    // with the folder after a rename.
    QVERIFY(folderHasFile(nameAfter));
    QVERIFY(folderHasFile("Beta"));
    const bool renamed = nameAfter != "Alpha";
    // The "other letter case" row needs a case-sensitive file system. On another kind, "Alpha"
    // would still be found after the rename to "alpha".
    QCOMPARE(fs::exists(folder("Alpha")), !renamed);
    QCOMPARE(reloads.count(), renamed ? 1 : 0);
    QCOMPARE(storedNames(), (QStringList{nameAfter, "Beta"}));
    // Guards the "x/y" row: the refused name must not leave an "x" folder behind.
    QVERIFY(!fs::exists(m_run->workFolder() / "x"));
}

void TestTaskTree::refusedRenameEditsAgain()
{
    open({"Alpha", "Beta"});
    makeFolderWithFile("Alpha");
    select("Alpha");
    m_tasks->renameTask();
    // Each call types into the editor that the previous refusal opened again, so the three edits
    // form one chain from a single renameTask(). finishLabelEdit() fails if no editor is open.
    finishLabelEdit("Beta");
    finishLabelEdit("");
    finishLabelEdit("Gamma");
    QCOMPARE(texts(m_boxes->takeShown()), (QStringList{"任务名重复请重新填写", "任务名不能为空"}));
    QVERIFY(labelEditor() == nullptr);
    QCOMPARE(toQt(m_tasks->names()), (QStringList{"Gamma", "Beta"}));
    QCOMPARE(storedNames(), (QStringList{"Gamma", "Beta"}));
    QVERIFY(folderHasFile("Gamma"));
}

void TestTaskTree::labelEditingStaysOnAfterRename()
{
    open({"Alpha", "Beta", "Gamma"});
    // Just Beta gets a folder. Alpha is renamed to Delta below without one, so a missing folder
    // must not block a rename.
    makeFolderWithFile("Beta");
    select("Beta");
    m_tree->setFocus();

    // Before any rename the edit key does nothing.
    QTest::keyClick(m_tree, Qt::Key_F2);
    QVERIFY(labelEditor() == nullptr);

    select("Alpha");
    m_tasks->renameTask();
    finishLabelEdit("Delta");
    QVERIFY(m_tree->editTriggers() & QAbstractItemView::SelectedClicked);

    // Later edits go through the same decisions, with the selected task's name as the old one.
    select("Beta");
    QTest::keyClick(m_tree, Qt::Key_F2);
    // Refused because Gamma is taken, which opens the editor again for the next call.
    finishLabelEdit("Gamma");
    QCOMPARE(texts(m_boxes->takeShown()), QStringList{"任务名重复请重新填写"});
    finishLabelEdit("Epsilon");
    QCOMPARE(toQt(m_tasks->names()), (QStringList{"Delta", "Epsilon", "Gamma"}));
    QCOMPARE(storedNames(), (QStringList{"Delta", "Epsilon", "Gamma"}));
    QVERIFY(folderHasFile("Epsilon"));
}

void TestTaskTree::storedNamesThatAreNoFolderNeverTouchTheDisk()
{
    // A hand-edited task list may hold names that would point at the work folder's parent.
    open({"..", "Keep"});
    makeFolderWithFile("Keep");
    // Sits directly in the run root, where ".." seen from the work folder leads. If it disappears,
    // a rename or delete has followed that name.
    std::ofstream(m_run->root() / "other.txt") << "x";

    select("..");
    m_tasks->renameTask();
    finishLabelEdit("Fine");
    QCOMPARE(toQt(m_tasks->names()), (QStringList{"Fine", "Keep"}));
    // The rename changes the list only: no folder is moved to the new name and none is created.
    QVERIFY(!fs::exists(folder("Fine")));
    QVERIFY(fs::exists(m_run->root() / "other.txt"));

    // Puts ".." back in the list for the delete half. The folder of Keep is still there from the
    // first half.
    open({"..", "Keep"});
    select("..");
    m_boxes->queueAnswers({ui::Answer::Ok});
    m_tasks->deleteTask();
    QCOMPARE(toQt(m_tasks->names()), QStringList{"Keep"});
    QVERIFY(fs::exists(m_run->root() / "other.txt"));
    QVERIFY(folderHasFile("Keep"));
}

void TestTaskTree::aFolderThatDoesNotMoveKeepsTheListAsItWas()
{
    open({"Alpha", "Beta"});
    makeFolderWithFile("Alpha");
    // A file in the way: the folder cannot be renamed onto it.
    fs::create_directories(m_run->workFolder());
    std::ofstream(m_run->workFolder() / "Gamma") << "in the way";
    select("Alpha");
    QSignalSpy reloads(m_tasks.get(), &TaskTree::settingsReloadNeeded);
    m_tasks->renameTask();
    finishLabelEdit(QStringLiteral("Gamma"));
    // Retries while events are processed, since the old label may be put back only after the edit
    // has finished.
    QTRY_COMPARE(m_tree->topLevelItem(0)->text(0), QStringLiteral("Alpha"));
    const QList<ui::ShownMessage> shown = m_boxes->takeShown();
    QCOMPARE(shown.size(), 1);
    QVERIFY(shown[0].text.startsWith(QStringLiteral("无法重命名任务文件夹，任务名没有更改")));
    QCOMPARE(storedNames(), (QStringList{"Alpha", "Beta"}));
    QVERIFY(folderHasFile("Alpha"));
    QCOMPARE(reloads.count(), 0);

    // A folder that cannot be removed (an immutable file in it) keeps its task listed.
    makeFolderWithFile("Beta");
    // A nonzero result covers a missing command, missing rights and a file system without the
    // flag. The rename half has already been checked by then, so only the delete half is skipped.
    if (std::system(("chattr +i '" + (folder("Beta") / "file.txt").string() + "' 2>/dev/null").c_str()) != 0) {
        QSKIP("the file system here cannot make a file immutable");
    }
    select("Beta");
    m_boxes->queueAnswers({ui::Answer::Ok});
    m_tasks->deleteTask();
    // The flag comes off before any check. A failing check would leave the function at once, and
    // the temporary directory could then not be removed.
    std::system(("chattr -i '" + (folder("Beta") / "file.txt").string() + "'").c_str());
    const QList<ui::ShownMessage> deleteShown = m_boxes->takeShown();
    // The confirmation question comes first and the failure message second, hence index 1 below.
    QCOMPARE(deleteShown.size(), 2);
    QVERIFY(deleteShown[1].text.startsWith(QStringLiteral("无法删除任务文件夹，任务没有删除")));
    QCOMPARE(storedNames(), (QStringList{"Alpha", "Beta"}));
}

void TestTaskTree::deleteAsksThenRemovesTaskAndFolder()
{
    open({"Alpha", "Beta", "Gamma"});
    for (const char* task : {"Alpha", "Beta", "Gamma"}) {
        makeFolderWithFile(task);
    }
    select("Beta");
    QSignalSpy reloads(m_tasks.get(), &TaskTree::settingsReloadNeeded);
    QSignalSpy selections(m_tree, &QTreeWidget::itemSelectionChanged);

    m_boxes->queueAnswers({ui::Answer::Cancel});
    m_tasks->deleteTask();
    QList<ui::ShownMessage> shown = m_boxes->takeShown();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].text, QString("确认删除此任务：Beta"));
    QCOMPARE(shown[0].title, ui::DefaultCaption());
    QCOMPARE(shown[0].icon, ui::Icon::Question);
    QCOMPARE(shown[0].buttons, ui::Buttons::OkCancel);
    QCOMPARE(m_tree->topLevelItemCount(), 3);
    QVERIFY(folderHasFile("Beta"));
    QCOMPARE(reloads.count(), 0);

    m_boxes->queueAnswers({ui::Answer::Ok});
    m_tasks->deleteTask();
    QCOMPARE(texts(m_boxes->takeShown()), QStringList{"确认删除此任务：Beta"});
    QCOMPARE(toQt(m_tasks->names()), (QStringList{"Alpha", "Gamma"}));
    QCOMPARE(storedNames(), (QStringList{"Alpha", "Gamma"}));
    QVERIFY(!fs::exists(folder("Beta")));
    QVERIFY(folderHasFile("Alpha"));
    QVERIFY(folderHasFile("Gamma"));
    // One load, for the task that is selected now.
    QCOMPARE(reloads.count(), 1);
    // The selected task has changed, but the tree's own selection signal stays silent. Listeners
    // to both signals therefore load once, not twice.
    QCOMPARE(selections.count(), 0);
}

void TestTaskTree::deleteMovesSelectionToNeighbour()
{
    open({"A", "B", "C"});
    // All three answers are queued up front and each delete uses one. No folders exist here, so
    // deleting must also work for tasks without one.
    m_boxes->queueAnswers({ui::Answer::Ok, ui::Answer::Ok, ui::Answer::Ok});
    select("B");
    m_tasks->deleteTask();
    // B was at index 1 and C moves up into that place. Deleting C, then the last item, falls back
    // to A at index 0, and deleting A leaves no selection.
    QCOMPARE(m_tasks->selectedName(), std::string("C"));
    m_tasks->deleteTask();
    QCOMPARE(m_tasks->selectedName(), std::string("A"));
    m_tasks->deleteTask();
    QCOMPARE(m_tasks->selectedIndex(), -1);
    QCOMPARE(storedNames(), QStringList{});
}

void TestTaskTree::clearAsksThenRemovesWorkFolderAndNewTaskRecreatesIt()
{
    open({"Alpha", "Beta"});
    makeFolderWithFile("Alpha");
    makeFolderWithFile("Beta");
    // Belongs to no task, so it disappears only if the whole work folder is removed and not just
    // the listed tasks' folders.
    std::ofstream(m_run->workFolder() / "stray.txt") << "x";
    select("Alpha");
    QSignalSpy reloads(m_tasks.get(), &TaskTree::settingsReloadNeeded);
    QSignalSpy selections(m_tree, &QTreeWidget::itemSelectionChanged);

    m_boxes->queueAnswers({ui::Answer::Cancel});
    m_tasks->clearTasks();
    QList<ui::ShownMessage> shown = m_boxes->takeShown();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].text, QString("确认清空所有任务"));
    QCOMPARE(shown[0].icon, ui::Icon::Question);
    QCOMPARE(shown[0].buttons, ui::Buttons::OkCancel);
    QCOMPARE(m_tree->topLevelItemCount(), 2);
    QVERIFY(folderHasFile("Alpha"));

    m_boxes->queueAnswers({ui::Answer::Ok});
    m_tasks->clearTasks();
    QCOMPARE(m_tree->topLevelItemCount(), 0);
    QCOMPARE(m_tasks->selectedIndex(), -1);
    // Clearing saves an empty list and keeps the file itself.
    QVERIFY(fs::exists(m_run->taskListFile()));
    QCOMPARE(storedNames(), QStringList{});
    QVERIFY(!fs::exists(m_run->workFolder()));
    QCOMPARE(reloads.count(), 1);
    QCOMPARE(selections.count(), 0);
    // Discards the confirmation box, so that the check after the new task sees only messages from
    // that step.
    m_boxes->takeShown();

    QVERIFY(runNewTask([](TaskNameDialog* dialog) {
        // Reuses a cleared name on purpose: it must not count as taken, and the old file.txt must
        // not turn up in the new folder.
        typeText(dialog->findChild<QLineEdit*>("编辑框1"), "Alpha");
        QTest::mouseClick(dialog->findChild<QPushButton*>("按钮1"), Qt::LeftButton);
    }));
    QVERIFY(m_boxes->takeShown().isEmpty());
    QVERIFY(fs::is_directory(folder("Alpha")));
    // Only the new task's two flag files: nothing of the cleared tasks is left.
    QCOMPARE(std::distance(fs::directory_iterator(folder("Alpha")), fs::directory_iterator()), std::ptrdiff_t{2});
    QCOMPARE(storedNames(), QStringList{"Alpha"});
}

void TestTaskTree::withoutSelectionRenameAndDeleteDoNothing()
{
    open({"Alpha", "Beta"});
    makeFolderWithFile("Alpha");
    QSignalSpy reloads(m_tasks.get(), &TaskTree::settingsReloadNeeded);

    m_tasks->renameTask();
    settle();
    // Searches all children of the tree, because labelEditor() looks only at the current item and
    // would miss an editor opened elsewhere. A hidden line edit does not count as editing.
    QVERIFY(m_tree->findChild<QLineEdit*>() == nullptr || !m_tree->findChild<QLineEdit*>()->isVisible());
    m_tasks->deleteTask();

    QVERIFY(m_boxes->takeShown().isEmpty());
    QCOMPARE(toQt(m_tasks->names()), (QStringList{"Alpha", "Beta"}));
    QVERIFY(folderHasFile("Alpha"));
    QCOMPARE(reloads.count(), 0);
    // A successful rename switches label editing on for good, so a rename with nothing selected
    // must leave the triggers off.
    QCOMPARE(m_tree->editTriggers(), QAbstractItemView::NoEditTriggers);
}

// The class uses Q_OBJECT inside a .cpp file, so its moc output has to be included here, after the
// class definition, or the program will not link.
QTEST_MAIN(TestTaskTree)
#include "test_task_tree.moc"
