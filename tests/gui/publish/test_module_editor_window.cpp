// The module editor and the module-name dialog with real widgets on the offscreen platform and
// real module files in a temporary run directory. Message boxes are answered by a recorder.

#include "gui/publish/module_editor_window.h"
#include "gui/publish/module_name_dialog.h"
#include "gui/widgets/message_box.h"
#include "publish/modules.h"
#include "support/settings_window_fixture.h"
#include "support/temp_dir.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextCursor>
#include <QTextEdit>
#include <QtTest>

#include <filesystem>
#include <memory>

using namespace zendra;
using zendra::test_support::Child;
using zendra::test_support::readBytes;
using zendra::test_support::TempDir;
namespace fs = std::filesystem;

namespace {

// Both the default argument of openEditor() and moduleFile() use this name, so the file a default
// editor loads and saves is the one the tests prepare and inspect.
constexpr std::string_view kModule = "模块甲";
const QColor kTeal(0, 128, 128);

// The length goes along explicitly because a string_view need not end in a null byte.
QString qs(std::string_view utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// The format of the character that starts at position (a cursor reports the one before it).
QTextCharFormat formatAt(QTextEdit* box, int position)
{
    // For position 2 the cursor goes to 3 and charFormat() describes character 2. The character
    // must exist: setPosition() refuses a place past the end of the document.
    QTextCursor cursor(box->document());
    cursor.setPosition(position + 1);
    return cursor.charFormat();
}

bool isTeal(QTextEdit* box, int position)
{
    // Text without a foreground of its own reports the default brush, whose colour is black, so it
    // counts as not teal.
    return formatAt(box, position).foreground().color() == kTeal;
}

// Types like a keyboard would; QTest::keyClicks takes only Latin-1 characters.
void type(QWidget* widget, const QString& text)
{
    // Each character is a separate press and release, so a filter in the widget runs after every
    // one, as with real typing. The key code is of no use here; the widget takes the event's text.
    // An empty string sends nothing.
    for (QChar character : text) {
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(character), Qt::NoModifier);
    }
}

// Searches depth first: an action's own text is compared before its submenu is entered, and the
// first exact match wins. Returns null when no level has the text, so callers must check.
QAction* actionNamed(QMenu* menu, const QString& text)
{
    for (QAction* action : menu->actions()) {
        if (action->text() == text) {
            return action;
        }
        if (action->menu() != nullptr) {
            if (QAction* inner = actionNamed(action->menu(), text)) {
                return inner;
            }
        }
    }
    return nullptr;
}

// The ten values all differ, so a save or load that swaps two fields fails the comparison. Line
// breaks are CRLF here, the form ReadModuleFile() gives back, while the text boxes report a plain
// \n.
ModuleFields sampleFields()
{
    ModuleFields m;
    m.listPage = "/list.php";
    m.listReferrer = "/admin/";
    m.regionStart = "<select>\r\n<option>";
    m.regionEnd = "</select>";
    m.categoryPattern = "<option value=\"[栏目ID]\">[栏目名称]</option>";
    m.formData = "title=[标签:标题]\r\nbody=[标签:内容]";
    m.publishPage = "/post.php?cid=[标签:分类栏目id]";
    m.publishReferrer = "/admin/post.php";
    m.successMarker = "发布成功";
    m.failureMarker = "失败";
    return m;
}

} // namespace

// Each test prepares a module file or leaves it absent, opens the window on it, drives the widgets
// by object name, then checks the file, the signals and the recorded message boxes. Windows are
// locals of the test, so they are gone before cleanup() removes the directory under them.
class TestModuleEditorWindow : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls init() and cleanup() around every test function and every data row, so files
    // or folders made for one row cannot reach the next.
    void init();
    void cleanup();

    void showsTheModuleWithLineBreaksInTheMultiLineBoxes();
    void typedLinesAreStoredWithBarsAndBarsLoadBackAsLines();
    void loadColoursEachBoxsOwnTagsOnly();
    void tagMenusOfferTheirItemsInOrder();
    void insertingATagReplacesTheSelectionInTeal_data();
    void insertingATagReplacesTheSelectionInTeal();
    void saveWritesEveryFieldAnnouncesAndCloses();
    void failedWritesAreReportedWithTheFileAndKeepTheEdits_data();
    void failedWritesAreReportedWithTheFileAndKeepTheEdits();
    void saveAsAppendsIniAndKeepsTheEditorOpen();
    void closingDiscardsTheEdits();

    void nameBoxDropsRefusedCharactersAsTheyAreTyped();
    void okRefusesTakenThenEmptyNames_data();
    void okRefusesTakenThenEmptyNames();

private:
    std::unique_ptr<ModuleEditorWindow> openEditor(std::string_view name = kModule);
    // The dereference relies on kModule being a name the run directory accepts. The failing name
    // "../x" is therefore never looked up through here.
    fs::path moduleFile() const { return *m_run->moduleFile(kModule); }

    std::unique_ptr<TempDir> m_dir;
    std::unique_ptr<RunDirectory> m_run;
    std::unique_ptr<ui::MessageBoxRecorder> m_boxes;
};

void TestModuleEditorWindow::init()
{
    // The order matters: the run directory is built on the temporary folder's path, and the
    // recorder has to be in place before a window can raise a box that would wait for a user.
    m_dir = std::make_unique<TempDir>();
    m_run = std::make_unique<RunDirectory>(m_dir->path());
    m_boxes = std::make_unique<ui::MessageBoxRecorder>();
}

void TestModuleEditorWindow::cleanup()
{
    // Taken down in the reverse order of init(), with the folder on disk last.
    m_boxes.reset();
    m_run.reset();
    m_dir.reset();
}

std::unique_ptr<ModuleEditorWindow> TestModuleEditorWindow::openEditor(std::string_view name)
{
    auto window = std::make_unique<ModuleEditorWindow>(*m_run, std::string(name));
    // Shown at once because several tests use isVisible() to tell whether an action closed the
    // editor.
    window->show();
    return window;
}

void TestModuleEditorWindow::showsTheModuleWithLineBreaksInTheMultiLineBoxes()
{
    // The file has to be written before openEditor(), since no test asks the window to load again
    // later.
    QVERIFY(WriteModuleFile(moduleFile(), sampleFields()));
    auto window = openEditor();

    QCOMPARE(Child<QLabel>(*window, "模块名标签")->text(), qs(kModule));
    QCOMPARE(Child<QLineEdit>(*window, "栏目页面编辑框1")->text(), QStringLiteral("/list.php"));
    QCOMPARE(Child<QLineEdit>(*window, "失败标识编辑框")->text(), QStringLiteral("失败"));
    auto* regionStart = Child<QTextEdit>(*window, "栏目开始区域超级编辑框2");
    // toPlainText() turns both paragraph and line separators into \n, so the text alone would not
    // show which one was used. Two blocks prove that the CRLF became one real paragraph break: not
    // two, and not a soft line break.
    QCOMPARE(regionStart->document()->blockCount(), 2);
    QCOMPARE(regionStart->toPlainText(), QStringLiteral("<select>\n<option>"));
    QCOMPARE(Child<QTextEdit>(*window, "发表页面编辑框2")->toPlainText(),
             QStringLiteral("/post.php?cid=[标签:分类栏目id]"));
}

void TestModuleEditorWindow::typedLinesAreStoredWithBarsAndBarsLoadBackAsLines()
{
    {
        // The inner scope destroys this editor before the second one opens, so what the second
        // shows can come only from the file.
        auto window = openEditor();
        auto* formData = Child<QTextEdit>(*window, "数据包设置超级编辑框1");
        QTest::keyClicks(formData, "a=1");
        QTest::keyClick(formData, Qt::Key_Return);
        QTest::keyClicks(formData, "b=2");
        // Bars typed by hand are stored just like a line break, so the file cannot tell them
        // apart: "x||y" comes back as two lines below.
        QTest::keyClicks(Child<QTextEdit>(*window, "栏目开始区域超级编辑框2"), "x||y");
        QTest::mouseClick(Child<QPushButton>(*window, "保存配置按钮"), Qt::LeftButton);
    }
    const std::string bytes = readBytes(moduleFile());
    // The leading = ties the match to the start of a value and the CRLF to its end. The value
    // contains = signs itself, so only the first one on a line may separate key from value.
    QVERIFY(bytes.find("=a=1||b=2\r\n") != std::string::npos);
    QVERIFY(bytes.find("=x||y\r\n") != std::string::npos);

    auto window = openEditor();
    QCOMPARE(Child<QTextEdit>(*window, "数据包设置超级编辑框1")->toPlainText(), QStringLiteral("a=1\nb=2"));
    QCOMPARE(Child<QTextEdit>(*window, "栏目开始区域超级编辑框2")->toPlainText(), QStringLiteral("x\ny"));
}

void TestModuleEditorWindow::loadColoursEachBoxsOwnTagsOnly()
{
    ModuleFields m;
    // The author tag is on the second line: positions must count the line break as one.
    m.formData = "x=[栏目ID]\r\nauthor=[标签:作者]&k=[标签:关键词]";
    // A tag of the form data box is put in here, and a tag of this box in the form data above, to
    // show that each box colours its own set and leaves the other plain.
    m.categoryPattern = "<a id=[栏目ID]>(*)</a>[标签:标题]";
    m.publishPage = "/p?c=[标签:分类栏目id]";
    QVERIFY(WriteModuleFile(moduleFile(), m));
    auto window = openEditor();

    auto* formData = Child<QTextEdit>(*window, "数据包设置超级编辑框1");
    const QString formText = formData->toPlainText();
    // In the box the first line takes characters 0 to 7, the break is 8 and "author=" fills 9 to
    // 15, so the tag starts at 16 and its bracket closes at 22. Counting CRLF as two would shift
    // the colour to 17; counting UTF-8 bytes would give a length of 15 instead of 7 and run on
    // past the &.
    const int author = static_cast<int>(formText.indexOf(QStringLiteral("[标签:作者]")));
    QVERIFY(isTeal(formData, author));
    QVERIFY(isTeal(formData, author + 6)); // the closing bracket: the length is counted in characters
    QVERIFY(!isTeal(formData, author - 1));
    QVERIFY(!isTeal(formData, author + 7));
    // The tag menu hides this tag and the author tag, yet both are still coloured when a module
    // contains them.
    QVERIFY(isTeal(formData, static_cast<int>(formText.indexOf(QStringLiteral("[标签:关键词]")))));
    QVERIFY(!isTeal(formData, static_cast<int>(formText.indexOf(QStringLiteral("[栏目ID]")))));

    auto* pattern = Child<QTextEdit>(*window, "栏目名称及ID格式超级编辑框1");
    const QString patternText = pattern->toPlainText();
    QVERIFY(isTeal(pattern, static_cast<int>(patternText.indexOf(QStringLiteral("[栏目ID]")))));
    // Two characters on is the closing bracket, so the whole wildcard is covered and not just its
    // start.
    QVERIFY(isTeal(pattern, static_cast<int>(patternText.indexOf(QStringLiteral("(*)"))) + 2));
    QVERIFY(!isTeal(pattern, static_cast<int>(patternText.indexOf(QStringLiteral("[标签:标题]")))));

    auto* address = Child<QTextEdit>(*window, "发表页面编辑框2");
    QVERIFY(isTeal(address, static_cast<int>(address->toPlainText().indexOf(QStringLiteral("[标签:分类栏目id]")))));
    QVERIFY(!isTeal(address, 0));

    // Colouring is not an edit: undo has nothing to take back.
    QVERIFY(!formData->document()->isUndoAvailable());
}

void TestModuleEditorWindow::tagMenusOfferTheirItemsInOrder()
{
    auto window = openEditor();
    // A menu keeps its invisible actions in actions(), so they are listed with a prefix instead of
    // skipped. The menus need not be opened for this.
    const auto items = [](QMenu* menu) {
        QStringList list;
        for (QAction* action : menu->actions()) {
            list << (action->isVisible() ? action->text() : QStringLiteral("hidden ") + action->text());
        }
        return list;
    };
    auto* tags = Child<QMenu>(*window, "标签菜单");
    QCOMPARE(items(tags),
             QStringList({"[标签:标题]", "[标签:内容]", "hidden [标签:关键词]", "hidden [标签:作者]", "[标签:时间]",
                          "[标签:栏目id]", "[标签:栏目名称]", "[标签:用户名]", "[标签:密码]"}));
    // Index 4 is the time entry because the two hidden actions before it count as well: title 0,
    // content 1, keyword 2, author 3.
    QCOMPARE(items(tags->actions().at(4)->menu()),
             QStringList({"[系统时间戳]", "[系统时间转化:yyyy-MM-dd]", "[系统时间戳:时间]"}));
    QCOMPARE(items(Child<QMenu>(*window, "地址标签菜单")), QStringList({"[标签:分类栏目id]"}));
}

void TestModuleEditorWindow::insertingATagReplacesTheSelectionInTeal_data()
{
    QTest::addColumn<QString>("source"); // a menu's objectName, or a label's
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("box");

    QTest::newRow("tag menu") << "标签菜单"
                              << "[标签:标题]"
                              << "数据包设置超级编辑框1";
    // The source is still the top menu; actionNamed() goes down into the submenu to find the
    // entry.
    QTest::newRow("time submenu") << "标签菜单"
                                  << "[系统时间转化:yyyy-MM-dd]"
                                  << "数据包设置超级编辑框1";
    QTest::newRow("address menu") << "地址标签菜单"
                                  << "[标签:分类栏目id]"
                                  << "发表页面编辑框2";
    QTest::newRow("ID label") << "标签5"
                              << "[栏目ID]"
                              << "栏目名称及ID格式超级编辑框1";
    QTest::newRow("name label") << "标签6"
                                << "[栏目名称]"
                                << "栏目名称及ID格式超级编辑框1";
    QTest::newRow("wildcard label") << "标签17"
                                    << "(*)"
                                    << "栏目名称及ID格式超级编辑框1";
}

void TestModuleEditorWindow::insertingATagReplacesTheSelectionInTeal()
{
    QFETCH(QString, source);
    QFETCH(QString, tag);
    QFETCH(QString, box);
    auto window = openEditor();
    // The temporary byte array lives until the end of the full expression, so the pointer stays
    // valid for the whole call.
    auto* target = Child<QTextEdit>(*window, box.toUtf8().constData());
    target->setPlainText(QStringLiteral("abcdef"));
    QTextCursor selection = target->textCursor();
    // The anchor at 2 and the cursor at 4 select "cd", the part the tag must replace.
    selection.setPosition(2);
    selection.setPosition(4, QTextCursor::KeepAnchor);
    // textCursor() hands out a copy, so the selection reaches the box only once it is set back.
    target->setTextCursor(selection);

    // The search is for a QMenu, so a row that names a label finds nothing and takes the mouse
    // branch.
    if (auto* menu = window->findChild<QMenu*>(source)) {
        QAction* action = actionNamed(menu, tag);
        QVERIFY(action != nullptr);
        // Triggering emits the same signal as a click on the entry, without a popup to open and
        // close.
        action->trigger();
    } else {
        auto* label = Child<QLabel>(*window, source.toUtf8().constData());
        // The right press must leave the selection alone too, or the left press after it would no
        // longer replace "cd".
        QTest::mousePress(label, Qt::RightButton); // only the left button inserts
        QCOMPARE(target->toPlainText(), QStringLiteral("abcdef"));
        QTest::mousePress(label, Qt::LeftButton);
    }

    QCOMPARE(target->toPlainText(), QStringLiteral("ab") + tag + QStringLiteral("ef"));
    // Checks the first and last characters of the tag. For "(*)", three characters long, these are
    // 2 and 4, and the neighbours checked below are 1 and 5.
    for (int at : {2, 2 + static_cast<int>(tag.size()) - 1}) {
        const QTextCharFormat format = formatAt(target, at);
        QCOMPARE(format.foreground().color(), kTeal);
        QCOMPARE(format.fontPointSize(), 9.0);
        QCOMPARE(format.fontFamilies().toStringList(), QStringList{QStringLiteral("宋体")});
    }
    // The colour must stop at both edges of the tag, and the cursor must end right behind it so
    // that typing goes on from there.
    QVERIFY(!isTeal(target, 1));
    QVERIFY(!isTeal(target, 2 + static_cast<int>(tag.size())));
    QCOMPARE(target->textCursor().position(), 2 + static_cast<int>(tag.size()));
}

void TestModuleEditorWindow::saveWritesEveryFieldAnnouncesAndCloses()
{
    auto window = openEditor();
    // A spy records only what is emitted after it is connected, so it comes before the click.
    QSignalSpy saved(window.get(), &ModuleEditorWindow::moduleSaved);
    const ModuleFields expected = sampleFields();
    Child<QLineEdit>(*window, "栏目页面编辑框1")->setText(qs(expected.listPage));
    Child<QLineEdit>(*window, "栏目页来源地址编辑框2")->setText(qs(expected.listReferrer));
    // The box gets a plain \n where the expected fields hold CRLF; the comparison after the save
    // shows that the break is converted on the way.
    Child<QTextEdit>(*window, "栏目开始区域超级编辑框2")->setPlainText(QStringLiteral("<select>\n<option>"));
    Child<QTextEdit>(*window, "栏目结束区域超级编辑框3")->setPlainText(qs(expected.regionEnd));
    Child<QTextEdit>(*window, "栏目名称及ID格式超级编辑框1")->setPlainText(qs(expected.categoryPattern));
    Child<QTextEdit>(*window, "数据包设置超级编辑框1")
        ->setPlainText(QStringLiteral("title=[标签:标题]\nbody=[标签:内容]"));
    Child<QTextEdit>(*window, "发表页面编辑框2")->setPlainText(qs(expected.publishPage));
    Child<QLineEdit>(*window, "发布页来源地址编辑框1")->setText(qs(expected.publishReferrer));
    Child<QLineEdit>(*window, "成功标识编辑框")->setText(qs(expected.successMarker));
    Child<QLineEdit>(*window, "失败标识编辑框")->setText(qs(expected.failureMarker));

    QTest::mouseClick(Child<QPushButton>(*window, "保存配置按钮"), Qt::LeftButton);

    QCOMPARE(ReadModuleFile(moduleFile()), expected);
    QCOMPARE(saved.count(), 1);
    // Closing only hides the window here. The test still owns it, so its result can be read
    // afterwards.
    QVERIFY(!window->isVisible());
    QCOMPARE(window->result(), int(QDialog::Accepted));
    QVERIFY(m_boxes->takeShown().isEmpty());
}

void TestModuleEditorWindow::failedWritesAreReportedWithTheFileAndKeepTheEdits_data()
{
    QTest::addColumn<QString>("module");
    QTest::addColumn<bool>("folderInTheWay"); // a folder where the module file belongs
    QTest::addColumn<QString>("saveAsName");  // empty: the save button
    QTest::addColumn<QString>("fileNamed");   // the end of the path the message names

    // The rows cover three failures: a name refused before there is a path, a path that cannot be
    // opened for writing, and a target folder that does not exist and is not created. In the last
    // one .ini is appended even to a name that has it, so the message must name abc.ini.ini.
    QTest::newRow("name that is not a file name") << "../x" << false << QString() << "../x.ini";
    QTest::newRow("folder in the way") << "模块甲" << true << QString() << "/模块甲.ini";
    QTest::newRow("save as into a missing folder") << "模块甲" << false << "missing/abc.ini"
                                                   << "/missing/abc.ini.ini";
}

void TestModuleEditorWindow::failedWritesAreReportedWithTheFileAndKeepTheEdits()
{
    QFETCH(QString, module);
    QFETCH(bool, folderInTheWay);
    QFETCH(QString, saveAsName);
    QFETCH(QString, fileNamed);
    if (folderInTheWay) {
        // A directory of the same name blocks the write even for root, which permission bits would
        // not. create_directory() makes only the last level, so the parent must exist already.
        fs::create_directory(moduleFile());
    }
    auto window = openEditor(module.toStdString());
    QSignalSpy saved(window.get(), &ModuleEditorWindow::moduleSaved);
    auto* formData = Child<QTextEdit>(*window, "数据包设置超级编辑框1");
    formData->setPlainText(QStringLiteral("a=1"));

    if (saveAsName.isEmpty()) {
        QTest::mouseClick(Child<QPushButton>(*window, "保存配置按钮"), Qt::LeftButton);
    } else {
        // saveAs() is called with a full path, which keeps the file chooser out of the test.
        window->saveAs(qs(PathToUtf8(m_dir->path())) + QLatin1Char('/') + saveAsName);
    }

    const QList<ui::ShownMessage> shown = m_boxes->takeShown();
    // QCOMPARE leaves the function on a mismatch, so shown[0] below is reached only when there is
    // exactly one message.
    QCOMPARE(shown.size(), 1);
    QVERIFY2(shown[0].text.startsWith(QStringLiteral("模块文件无法保存：")), qPrintable(shown[0].text));
    QVERIFY2(shown[0].text.endsWith(fileNamed), qPrintable(shown[0].text));
    QCOMPARE(shown[0].icon, ui::Icon::Error);
    // After a failed write the window stays open with its text and announces nothing, so the user
    // can try again without retyping.
    QVERIFY(window->isVisible());
    QCOMPARE(saved.count(), 0);
    QCOMPARE(formData->toPlainText(), QStringLiteral("a=1"));
    // The name "../x" must not lead out of the run directory into the folder above it.
    QVERIFY(!fs::exists(m_dir->path().parent_path() / "x.ini"));
}

void TestModuleEditorWindow::saveAsAppendsIniAndKeepsTheEditorOpen()
{
    QVERIFY(WriteModuleFile(moduleFile(), sampleFields()));
    auto window = openEditor();
    QSignalSpy saved(window.get(), &ModuleEditorWindow::moduleSaved);
    Child<QLineEdit>(*window, "成功标识编辑框")->setText(QStringLiteral("ok"));

    // The chosen name already ends in .ini and still gets another, so the file lands in
    // abc.ini.ini and the chosen path stays free.
    const fs::path chosen = *m_dir / "abc.ini";
    window->saveAs(qs(PathToUtf8(chosen)));

    // Only the edited field may differ; the other nine have to pass through the boxes unchanged,
    // line breaks included.
    ModuleFields expected = sampleFields();
    expected.successMarker = "ok";
    QCOMPARE(ReadModuleFile(*m_dir / "abc.ini.ini"), expected);
    QVERIFY(!fs::exists(chosen));
    QCOMPARE(ReadModuleFile(moduleFile()), sampleFields()); // the module itself is untouched
    QVERIFY(window->isVisible());
    // moduleSaved stands for a change to the module's own file, and a copy elsewhere does not
    // change that.
    QCOMPARE(saved.count(), 0);
    QVERIFY(m_boxes->takeShown().isEmpty());
}

void TestModuleEditorWindow::closingDiscardsTheEdits()
{
    // The module has no file yet, so one found at the end could come only from opening, typing or
    // closing.
    auto window = openEditor();
    QSignalSpy saved(window.get(), &ModuleEditorWindow::moduleSaved);
    QTest::keyClicks(Child<QTextEdit>(*window, "数据包设置超级编辑框1"), "a=1");
    window->close();

    QVERIFY(!window->isVisible());
    QVERIFY(!fs::exists(moduleFile()));
    QCOMPARE(saved.count(), 0);
    QVERIFY(m_boxes->takeShown().isEmpty());
}

void TestModuleEditorWindow::nameBoxDropsRefusedCharactersAsTheyAreTyped()
{
    ModuleNameDialog dialog([](const std::string&) { return false; });
    dialog.show();
    auto* box = Child<QLineEdit>(dialog, "编辑框1");

    // The slash and the dot are dropped one by one as they arrive, which leaves "abc" with the
    // cursor behind it.
    type(box, QStringLiteral("a/b.c"));
    QCOMPARE(box->text(), QStringLiteral("abc"));
    QCOMPARE(box->cursorPosition(), 3);

    // From "a|bc" the first bracket is refused with the cursor still at 1, x goes in at 1, and the
    // second bracket is refused at 2. A filter that put the text back with setText() alone would
    // send the cursor to the end and give "abcx".
    box->setCursorPosition(1);
    type(box, QStringLiteral("《x》"));
    QCOMPARE(box->text(), QStringLiteral("axbc"));
    QCOMPARE(box->cursorPosition(), 2);
}

void TestModuleEditorWindow::okRefusesTakenThenEmptyNames_data()
{
    QTest::addColumn<QStringList>("taken");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("message"); // empty: the name is accepted
    QTest::addColumn<QString>("title");

    const QString duplicate = QStringLiteral("模块名重复请重新填写!");
    const QString duplicateTitle = QStringLiteral("模块名称重复");
    QTest::newRow("taken") << QStringList{"甲", "Abc"} << "Abc" << duplicate << duplicateTitle;
    // Names are compared with regard to case, so "abc" is free although "Abc" is taken.
    QTest::newRow("other letter case") << QStringList{"甲", "Abc"} << "abc" << QString() << QString();
    QTest::newRow("new") << QStringList{"甲"} << "乙" << QString() << QString();
    QTest::newRow("empty") << QStringList{"甲"} << "" << QStringLiteral("请填写模块名!") << ui::DefaultCaption();
    // An empty name that is also in the list tells the order of the two checks: the duplicate
    // message wins.
    QTest::newRow("empty and taken") << QStringList{""} << "" << duplicate << duplicateTitle;
}

void TestModuleEditorWindow::okRefusesTakenThenEmptyNames()
{
    QFETCH(QStringList, taken);
    QFETCH(QString, typed);
    QFETCH(QString, message);
    QFETCH(QString, title);
    std::vector<std::string> names;
    for (const QString& name : taken) {
        names.push_back(name.toStdString());
    }
    auto dialog =
        std::make_unique<ModuleNameDialog>([names](const std::string& name) { return ModuleNameTaken(names, name); });
    QSignalSpy chosen(dialog.get(), &ModuleNameDialog::nameChosen);
    dialog->show();
    // None of the typed names has a character the box refuses, so the text can be compared with
    // the announced name as it stands.
    type(Child<QLineEdit>(*dialog, "编辑框1"), typed);

    QTest::mouseClick(Child<QPushButton>(*dialog, "按钮1"), Qt::LeftButton);

    const QList<ui::ShownMessage> shown = m_boxes->takeShown();
    if (message.isEmpty()) {
        QVERIFY(shown.isEmpty());
        QCOMPARE(chosen.count(), 1);
        QCOMPARE(chosen.at(0).at(0).toString(), typed);
        QVERIFY(!dialog->isVisible());
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
    } else {
        // Exactly one message, even when the name is both taken and empty: the first refusal ends
        // the attempt and leaves the dialog open.
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].text, message);
        QCOMPARE(shown[0].title, title);
        QCOMPARE(shown[0].icon, ui::Icon::Warning);
        QCOMPARE(chosen.count(), 0);
        QVERIFY(dialog->isVisible());
    }
}

// The moc include that follows is needed because the Q_OBJECT class is declared in this source
// file and not in a header.
QTEST_MAIN(TestModuleEditorWindow)
#include "test_module_editor_window.moc"
