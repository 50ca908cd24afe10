// The site publish settings window with real widgets on the offscreen platform, real module and
// task files in a temporary run directory, and a real local site for the category list.

#include "gui/publish/cookie_capture_window.h"
#include "gui/publish/module_editor_window.h"
#include "gui/publish/module_name_dialog.h"
#include "gui/publish/publish_test_window.h"
#include "gui/publish/site_settings_window.h"
#include "publish/modules.h"
#include "store/profile.h"
#include "support/raw_http_server.h"
#include "support/settings_window_fixture.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <chrono>
#include <filesystem>

using namespace zendra;
using zendra::test_support::Child;
using zendra::test_support::httpAnswer;
using zendra::test_support::RawExchange;
using zendra::test_support::RawHttpServer;
using zendra::test_support::SettingsWindowFixture;
namespace fs = std::filesystem;

namespace {

// Drives the site publish settings window through its child widgets, found by name, and checks the
// outcome on screen and in the files the window leaves behind. A new fixture is built before each
// test and dropped after it, so files and recorded message boxes do not carry over. Modules and
// task settings go to disk before the window opens, because opening is when it picks them up.
// Tests that need a site start a small server, type its origin into the address box and press a
// button. The answer comes back through the event loop, so such tests wait on a signal or poll
// before they look.
constexpr std::string_view kTask = "站点甲";

// Builds a module whose list page, form data and success marker carry the given name, so a test
// can tell whose fields it is looking at: for 甲 the marker is "ok-甲". The region marks and the
// category pattern are the same for each name, so one test page fits whichever module is selected.
ModuleFields moduleNamed(const std::string& name)
{
    ModuleFields m;
    m.listPage = "/list-" + name + ".php";
    m.regionStart = "<select>";
    m.regionEnd = "</select>";
    m.categoryPattern = "<option value=[栏目ID]>[栏目名称]</option>";
    // The line break gives the form data two lines. The tests follow it through three forms: a
    // plain newline in the text box, "||" in the task's file, and CR LF again when the settings
    // are read back.
    m.formData = "title=[标签:标题]\r\nbody=[标签:内容]&from=" + name;
    m.publishPage = "/post.php?cat=[标签:分类栏目id]";
    m.successMarker = "ok-" + name;
    return m;
}

// Collects the entries from top to bottom, so a test compares the whole list with its order in one
// step. An empty box gives an empty list.
QStringList items(const QComboBox* box)
{
    QStringList list;
    for (int i = 0; i < box->count(); ++i) {
        list << box->itemText(i);
    }
    return list;
}

} // namespace

// Qt Test runs the private slots as tests, apart from init and cleanup, which it calls around each
// of them, and the _data slot, which supplies rows to the test of the same name. Keep helpers out
// of the slots section: one without parameters would be run as a test.
class TestSiteSettingsWindow : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void freshTaskSelectsTheFirstModuleAndGbk();
    void moduleNameListsAreReadAsWritten_data();
    void moduleNameListsAreReadAsWritten();
    void saveWritesEverythingAndAsksForAReload();
    void theTaskKeepsItsModuleByPlaceNotByName();
    void deleteLoadsTheModuleNowShown();
    void closingWritesTheModuleListEvenWithoutSaving();
    void editWithoutAModuleSaysSo();
    void aNewModuleIsListedUnselectedAndKeptOnClose();
    void savingInTheEditorRefreshesTheModuleFields();
    void theBrowserCookieIsTakenOnlyWithOk();
    void theTestPostUsesWhatTheWindowShowsUnsaved();
    void saveWithoutAUsableTaskWritesNothing();
    void categoriesFillTheBoxAndTheFirstOneIsTaken();
    void categoriesThatCannotBeReadEmptyTheBoxes();
    void choosingAnIncompleteCategoryChangesNothing();
    void aStalledSiteNeitherFreezesNorHoldsTheWindow();

private:
    // Writes the name list and one file per name. The order of names matters, because the box
    // shows them in this order and a task refers to its module by that position.
    void writeModules(const std::vector<std::string>& names)
    {
        QVERIFY(WriteModuleNames(fx->run, names));
        for (const std::string& name : names) {
            QVERIFY(SaveModule(fx->run, name, moduleNamed(name)));
        }
    }
    std::unique_ptr<SiteSettingsWindow> open() { return fx->open<SiteSettingsWindow>(); }
    // Fetches the categories from a site that answers page to every request.
    void fetchFrom(SiteSettingsWindow& window, const std::string& page);

    // Owns the run directory and the message box recorder that the windows work with. Tests keep
    // their windows in local pointers, so the windows are gone before cleanup resets this.
    std::unique_ptr<SettingsWindowFixture> fx;
};

void TestSiteSettingsWindow::init()
{
    fx = std::make_unique<SettingsWindowFixture>(kTask);
    // These tests work on lists of their own: the ready modules count as given already.
    QVERIFY(WriteProfileValue(fx->run.moduleNameList(), "预置模块", "&WordPress"));
}

void TestSiteSettingsWindow::cleanup()
{
    // Qt Test calls cleanup after a failed test as well, so the next one does not inherit its
    // files or messages.
    fx.reset();
}

// Serves one page, points the window at it, presses the fetch button and returns once the window
// reports its categories as shown. It overwrites the address box, and the server ends with the
// call, so a further fetch needs another call.
void TestSiteSettingsWindow::fetchFrom(SiteSettingsWindow& window, const std::string& page)
{
    // The handler holds its own copy of the page and gives it to whatever request comes in.
    RawHttpServer site([page](RawExchange& e) {
        e.send(httpAnswer("HTTP/1.1 200 OK", "Content-Type: text/html; charset=utf-8\r\n", page));
    });
    Child<QLineEdit>(window, "网站地址编辑框1")->setText(QString::fromStdString(site.origin()));
    // The spy has to be in place before the click, since it records only what is emitted after it
    // is made. The wait below then runs the event loop that brings the answer in, for ten seconds
    // at most.
    QSignalSpy shown(&window, &SiteSettingsWindow::categoriesShown);
    Child<QPushButton>(window, "获取栏目id列表按钮")->click();
    QVERIFY(shown.wait(10000));
}

void TestSiteSettingsWindow::freshTaskSelectsTheFirstModuleAndGbk()
{
    writeModules({"甲", "乙"});
    auto window = open();
    QCOMPARE(window->windowTitle(), QStringLiteral("网站发布设置"));
    QCOMPARE(window->size(), QSize(392, 392));
    // The account row stands below the buttons, clear of the bottom edge.
    const QRect account = Child<QLineEdit>(*window, "账号编辑框")->geometry();
    QVERIFY(account.top() > Child<QPushButton>(*window, "保存任务按钮")->geometry().bottom() + 4);
    QVERIFY(account.bottom() < window->height() - 8);
    QCOMPARE(Child<QWidget>(*window, "分组框5")->property("title").toString(),
             QStringLiteral("设置发送栏目，可手动填写 "));
    const auto* modules = Child<QComboBox>(*window, "任务名组合框1");
    QCOMPARE(items(modules), (QStringList{"甲", "乙"}));
    QCOMPARE(modules->currentIndex(), 0);
    QCOMPARE(Child<QComboBox>(*window, "编码组合框2")->currentText(), QStringLiteral("GBK"));
    for (const char* box : {"网站地址编辑框1", "id编辑框3", "栏目名称编辑框4"}) {
        QVERIFY(Child<QLineEdit>(*window, box)->text().isEmpty());
    }
    QVERIFY(window->moduleFields() == moduleNamed("甲"));
    // The hidden field shows the form data's two lines as lines.
    QCOMPARE(Child<QPlainTextEdit>(*window, "数据包设置超级编辑框1")->toPlainText(),
             QStringLiteral("title=[标签:标题]\nbody=[标签:内容]&from=甲"));
    QVERIFY(!Child<QWidget>(*window, "数据包设置超级编辑框1")->isVisibleTo(window.get()));
}

// Each row pairs a raw value of the name list with the names the box must show. A name counts only
// after an "&" mark: "&a&&b" gives a and b, with nothing between the double mark, while "a&b"
// gives only b.
void TestSiteSettingsWindow::moduleNameListsAreReadAsWritten_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("empty name skipped") << "&a&&b" << QStringList{"a", "b"};
    QTest::newRow("text before the first mark") << "a&b" << QStringList{"b"};
}

// The raw value goes straight into the list's file, because writeModules takes separate names and
// cannot express these forms. No module files exist for these names, so being listed does not
// depend on having one.
void TestSiteSettingsWindow::moduleNameListsAreReadAsWritten()
{
    QFETCH(QString, value);
    QFETCH(QStringList, names);
    QVERIFY(WriteProfileValue(fx->run.moduleNameList(), "模块名字", value.toStdString()));
    auto window = open();
    QCOMPARE(items(Child<QComboBox>(*window, "任务名组合框1")), names);
}

// Fills in the window, saves, checks the file key by key, and then opens a second window to show
// that the same values come back.
void TestSiteSettingsWindow::saveWritesEverythingAndAsksForAReload()
{
    writeModules({"甲", "乙"});
    auto window = open();
    Child<QComboBox>(*window, "任务名组合框1")->setCurrentIndex(1);
    // Entry 1 is utf8, next to GBK at 0. The file keeps both the text and the number, as the two
    // encoding checks below show.
    Child<QComboBox>(*window, "编码组合框2")->setCurrentIndex(1);
    Child<QLineEdit>(*window, "网站地址编辑框1")->setText(QStringLiteral("http://www.site.test"));
    Child<QPlainTextEdit>(*window, "cookie编辑框2")->setPlainText(QStringLiteral("sid=1; uid=2"));
    Child<QLineEdit>(*window, "id编辑框3")->setText(QStringLiteral("12"));
    Child<QLineEdit>(*window, "栏目名称编辑框4")->setText(QStringLiteral("新闻"));
    Child<QLineEdit>(*window, "账号编辑框")->setText(QStringLiteral("editor"));
    auto* password = Child<QLineEdit>(*window, "密码编辑框");
    QCOMPARE(password->echoMode(), QLineEdit::Password);
    password->setText(QStringLiteral("secret"));
    QSignalSpy reload(window.get(), &SiteSettingsWindow::reloadRequested);
    Child<QPushButton>(*window, "保存任务按钮")->click();
    // Save closes the window itself, and the signal is counted once: the closing that follows a
    // save must not ask for a second reload.
    QCOMPARE(reload.count(), 1);
    QVERIFY(!window->isVisible());

    const fs::path file = fx->file("模块配置.ini");
    const auto value = [&](std::string_view key) { return ReadProfileValue(file, key); };
    QCOMPARE(value("编码内容"), std::string("utf8"));
    QCOMPARE(value("编码选项"), std::string("1"));
    // The value is the module's place in the list counted from 0, whatever the key is called: 乙 is
    // second, so "1" is stored.
    QCOMPARE(value("当前模块名"), std::string("1"));
    QCOMPARE(value("网址地址"), std::string("http://www.site.test"));
    QCOMPARE(value("cookie"), std::string("sid=1; uid=2"));
    QCOMPARE(value("id"), std::string("12"));
    QCOMPARE(value("栏目名称"), std::string("新闻"));
    // Two lines of form data are one line on disk, with "||" between them.
    QCOMPARE(value("表单信息"), std::string("title=[标签:标题]||body=[标签:内容]&from=乙"));
    QCOMPARE(value("成功标识"), std::string("ok-乙"));
    QCOMPARE(value("用户名"), std::string("editor"));
    QCOMPARE(value("密码"), std::string("secret"));
    // The login cookie is in this file: nobody else may read it.
    QCOMPARE(fs::status(file).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
    // Reading has to turn "||" back into CR LF, or the form data would differ from that of
    // moduleNamed.
    QVERIFY(ReadSitePublishSettings(fx->run, kTask).module == moduleNamed("乙"));

    // Opened again, the window shows what was saved.
    auto again = open();
    QCOMPARE(Child<QComboBox>(*again, "任务名组合框1")->currentText(), QStringLiteral("乙"));
    QCOMPARE(Child<QComboBox>(*again, "编码组合框2")->currentText(), QStringLiteral("utf8"));
    QCOMPARE(Child<QPlainTextEdit>(*again, "cookie编辑框2")->toPlainText(), QStringLiteral("sid=1; uid=2"));
    QCOMPARE(Child<QLineEdit>(*again, "栏目名称编辑框4")->text(), QStringLiteral("新闻"));
}

// The task stores index 2, which is 丙 in 甲, 乙, 丙, 丁. Once 甲 is deleted the list is 乙, 丙, 丁, and
// the same index means 丁.
void TestSiteSettingsWindow::theTaskKeepsItsModuleByPlaceNotByName()
{
    writeModules({"甲", "乙", "丙", "丁"});
    SitePublishSettings saved;
    saved.moduleIndex = 2;
    QVERIFY(SaveSitePublishSettings(fx->run, kTask, saved));
    {
        // The block ends the first window before the second one opens, so the second starts from
        // what is on disk.
        auto window = open();
        QCOMPARE(Child<QComboBox>(*window, "任务名组合框1")->currentText(), QStringLiteral("丙"));
        // Deleting a module before it in the list...
        Child<QComboBox>(*window, "任务名组合框1")->setCurrentIndex(0);
        // No answer is queued here, so the question is answered Ok and the module goes.
        Child<QPushButton>(*window, "删除模块按钮7")->click();
    }
    // ...leaves the task pointing at another module: the place is what the task keeps.
    auto window = open();
    QCOMPARE(Child<QComboBox>(*window, "任务名组合框1")->currentText(), QStringLiteral("丁"));

    // A place past the end of the list selects nothing and loads no fields.
    saved.moduleIndex = 7;
    // Three modules are left, with places 0 to 2, so 7 lies past the end.
    QVERIFY(SaveSitePublishSettings(fx->run, kTask, saved));
    auto past = open();
    // In Qt, -1 means nothing is selected. A stored place that is out of range must not fall back
    // to the first module, as a task without settings does.
    QCOMPARE(Child<QComboBox>(*past, "任务名组合框1")->currentIndex(), -1);
    QVERIFY(past->moduleFields() == ModuleFields{});
}

// Deletes the middle module twice over, first refused and then confirmed. After a real deletion
// the selection moves to the first entry, and the hidden module fields must move with it, because
// Save writes those fields into the task's file.
void TestSiteSettingsWindow::deleteLoadsTheModuleNowShown()
{
    writeModules({"甲", "乙", "丙"});
    auto window = open();
    auto* modules = Child<QComboBox>(*window, "任务名组合框1");
    modules->setCurrentIndex(1);
    // Deleting takes the module's file with it, so it is asked first; Cancel keeps everything.
    fx->boxes.queueAnswers({ui::Answer::Cancel});
    Child<QPushButton>(*window, "删除模块按钮7")->click();
    QCOMPARE(fx->seen().size(), 1);
    QVERIFY(fx->seen().front().contains(QStringLiteral("“乙”")));
    QCOMPARE(items(modules), (QStringList{"甲", "乙", "丙"}));
    QVERIFY(fs::exists(*fx->run.moduleFile("乙")));
    // Empties the record, so the next count of one stands for the second question alone.
    fx->forget();

    Child<QPushButton>(*window, "删除模块按钮7")->click(); // answered Ok
    QCOMPARE(fx->seen().size(), 1);
    QCOMPARE(items(modules), (QStringList{"甲", "丙"}));
    // The list on disk changes with the deletion itself and does not wait for the window to close.
    QCOMPARE(ReadModuleNames(fx->run), (std::vector<std::string>{"甲", "丙"}));
    QVERIFY(!fs::exists(*fx->run.moduleFile("乙")));
    QVERIFY(fs::exists(*fx->run.moduleFile("甲")));
    QCOMPARE(modules->currentIndex(), 0);
    // The fields are the first module's, so a Save right away stores its form data, not none.
    QVERIFY(window->moduleFields() == moduleNamed("甲"));
    Child<QPushButton>(*window, "保存任务按钮")->click();
    QCOMPARE(ReadProfileValue(fx->file("模块配置.ini"), "表单信息"),
             std::string("title=[标签:标题]||body=[标签:内容]&from=甲"));
}

// Closing writes the list of modules but not the task's settings, which are left to Save.
void TestSiteSettingsWindow::closingWritesTheModuleListEvenWithoutSaving()
{
    writeModules({"甲"});
    auto window = open();
    // A list the window was given in another form is written back in its own.
    QVERIFY(WriteProfileValue(fx->run.moduleNameList(), "模块名字", "x&甲&&"));
    window->close();
    // In the value just written, "x" stands before the first mark and the last two marks have no
    // name after them, so 甲 alone remains, with its mark in front.
    QCOMPARE(ReadProfileValue(fx->run.moduleNameList(), "模块名字"), std::string("&甲"));
    QVERIFY(!fs::exists(fx->file("模块配置.ini")));
}

void TestSiteSettingsWindow::editWithoutAModuleSaysSo()
{
    // No modules were written, so the box is empty and the edit button has nothing to work on.
    auto window = open();
    Child<QPushButton>(*window, "编辑模块按钮1")->click();
    QCOMPARE(fx->seen(), QStringList{"请先选择模块名称"});
    // The delete of nothing writes the (empty) list and removes nothing.
    Child<QPushButton>(*window, "删除模块按钮7")->click();
    QVERIFY(fs::exists(fx->run.moduleNameList()));
}

// Tries three names in turn: one already in the list, one that would collide with another settings
// file, and one that is accepted after a change. The first two leave the dialog open with a
// message shown.
void TestSiteSettingsWindow::aNewModuleIsListedUnselectedAndKeptOnClose()
{
    writeModules({"甲"});
    auto window = open();
    // The encoding is changed but Save is not pressed, so the utf8 found in the task's file
    // further down can only come from creating the module.
    Child<QComboBox>(*window, "编码组合框2")->setCurrentIndex(1);
    // Presses New, types into the dialog that appears and confirms. It looks the dialog up by
    // type, so one left open by a refused name has to be closed and gone before the next call.
    const auto name = [&](const QString& typed) {
        Child<QPushButton>(*window, "新建模块按钮6")->click();
        auto* dialog = window->findChild<ModuleNameDialog*>();
        QVERIFY(dialog != nullptr);
        Child<QLineEdit>(*dialog, "编辑框1")->setText(typed);
        Child<QPushButton>(*dialog, "按钮1")->click();
    };
    name(QStringLiteral("甲"));
    QCOMPARE(fx->seen(), QStringList{"模块名重复请重新填写!"});
    window->findChild<ModuleNameDialog*>()->close();
    // The closed dialog is deleted through the event loop and not within close, so its absence is
    // polled for.
    QTRY_VERIFY(window->findChild<ModuleNameDialog*>() == nullptr);

    // The module would be "改写服务.ini", the service settings file with its key.
    fx->forget();
    name(QStringLiteral("改写服务"));
    QCOMPARE(fx->seen().size(), 1);
    QVERIFY(fx->seen().front().contains(QStringLiteral("不能用作模块名")));
    window->findChild<ModuleNameDialog*>()->close();
    QTRY_VERIFY(window->findChild<ModuleNameDialog*>() == nullptr);

    name(QStringLiteral("新.模块"));
    auto* modules = Child<QComboBox>(*window, "任务名组合框1");
    // The dot is dropped from the typed name, so 新.模块 is listed as 新模块, at the end of the list.
    QCOMPARE(items(modules), (QStringList{"甲", "新模块"}));
    QCOMPARE(modules->currentText(), QStringLiteral("甲"));
    // The encoding shown is the task's at once; the list learns the name when the window closes.
    QCOMPARE(ReadProfileValue(fx->file("模块配置.ini"), "编码内容"), std::string("utf8"));
    QCOMPARE(ReadModuleNames(fx->run), std::vector<std::string>{"甲"});
    window->close();
    QCOMPARE(ReadModuleNames(fx->run), (std::vector<std::string>{"甲", "新模块"}));
}

// Saving in the editor has to reach two places: the module's file and the copy of the fields this
// window holds. A stale copy would go into the task's file at the next Save.
void TestSiteSettingsWindow::savingInTheEditorRefreshesTheModuleFields()
{
    writeModules({"甲", "乙"});
    auto window = open();
    Child<QComboBox>(*window, "任务名组合框1")->setCurrentIndex(1);
    Child<QPushButton>(*window, "编辑模块按钮1")->click();
    auto* editor = window->findChild<ModuleEditorWindow*>();
    QVERIFY(editor != nullptr);
    // While the modal editor is open, the user cannot pick another module in the window behind it.
    QVERIFY(editor->isModal());
    Child<QLineEdit>(*editor, "成功标识编辑框")->setText(QStringLiteral("发布成功"));
    Child<QPushButton>(*editor, "保存配置按钮")->click();
    QCOMPARE(window->moduleFields().successMarker, std::string("发布成功"));
    QCOMPARE(LoadModuleFields(fx->run, "乙").successMarker, std::string("发布成功"));
    // A field left alone in the editor must come through unchanged, here the form data with its
    // line break.
    QCOMPARE(window->moduleFields().formData, moduleNamed("乙").formData);
}

// Captures a cookie twice, first closing the browser window and then pressing OK. Only the second
// may replace the text in the cookie box.
void TestSiteSettingsWindow::theBrowserCookieIsTakenOnlyWithOk()
{
    auto window = open();
    auto* cookie = Child<QPlainTextEdit>(*window, "cookie编辑框2");
    cookie->setPlainText(QStringLiteral("old=1"));
    // The refused round comes first because it needs "old=1" still in the box. After an accepted
    // round that text is gone.
    for (const bool ok : {false, true}) {
        Child<QPushButton>(*window, "浏览器登陆按钮")->click();
        auto* browser = window->findChild<CookieCaptureWindow*>();
        QVERIFY(browser != nullptr);
        QVERIFY(browser->isModal());
        Child<QPlainTextEdit>(*browser, "cookie信息编辑框1")->setPlainText(QStringLiteral("sid=1;uid=2"));
        if (ok) {
            Child<QPushButton>(*browser, "确定保存cookie按钮")->click();
        } else {
            browser->close();
        }
        // The browser window must be gone before the next round, or the lookup by type could
        // return the old one.
        QTRY_VERIFY(window->findChild<CookieCaptureWindow*>() == nullptr);
        QCOMPARE(cookie->toPlainText(), ok ? QStringLiteral("sid=1;uid=2") : QStringLiteral("old=1"));
    }
}

// Opens the test window, changes a value behind it and then posts. Nothing is saved at any point,
// so what arrives at the site comes from the boxes as they stand when the button is pressed.
void TestSiteSettingsWindow::theTestPostUsesWhatTheWindowShowsUnsaved()
{
    ModuleFields m = moduleNamed("甲");
    m.formData = "t=[标签:标题]&u=[标签:用户名]&c=[标签:栏目id]\r\nend";
    m.publishReferrer = "/admin/";
    QVERIFY(WriteModuleNames(fx->run, {"甲"}));
    QVERIFY(SaveModule(fx->run, "甲", m));
    RawHttpServer site([](RawExchange& e) { e.send(httpAnswer("HTTP/1.1 200 OK", "", "posted")); });
    auto window = open();
    Child<QLineEdit>(*window, "网站地址编辑框1")->setText(QString::fromStdString(site.origin()));
    Child<QLineEdit>(*window, "账号编辑框")->setText(QStringLiteral("editor"));
    Child<QPlainTextEdit>(*window, "cookie编辑框2")->setPlainText(QStringLiteral("sid=9"));
    Child<QPushButton>(*window, "测试配置按钮")->click();
    auto* test = window->findChild<PublishTestWindow*>();
    QVERIFY(test != nullptr);
    // Changed after the test window opened: the post takes what is shown when it is made.
    Child<QLineEdit>(*window, "id编辑框3")->setText(QStringLiteral("12"));
    QSignalSpy answered(test, &PublishTestWindow::answerShown);
    Child<QPushButton>(*test, "发布文章测试按钮")->click();
    QVERIFY(answered.wait(10000));
    const std::vector<std::string> requests = site.requests();
    // The test post is a single request: no list page is fetched first.
    QCOMPARE(requests.size(), std::size_t{1});
    const std::string& request = requests[0];
    // 12 was typed after the test window opened, and it takes the place of the category mark in
    // the module's publish page.
    QVERIFY(request.starts_with("POST /post.php?cat=12 HTTP/1.1\r\n"));
    // The module holds only the path "/admin/". The site's origin is put in front of it to make
    // the full referrer.
    QVERIFY(request.find("\r\nReferer: " + site.origin() + "/admin/\r\n") != std::string::npos);
    QVERIFY(request.find("\r\nCookie: sid=9") != std::string::npos);
    // With no article the title mark becomes empty, the user name and category marks take the
    // typed values, and the line break goes out as "||". The blank line in the compared text fixes
    // where the body starts, so extra text before "t=" would fail.
    QVERIFY(request.ends_with("\r\n\r\nt=&u=editor&c=12||end"));
    QCOMPARE(Child<QPlainTextEdit>(*test, "返回内容编辑框1")->toPlainText(), QStringLiteral("posted"));
}

void TestSiteSettingsWindow::saveWithoutAUsableTaskWritesNothing()
{
    writeModules({"甲"});
    for (const std::string& task : {std::string("..")}) {
        auto window = fx->open<SiteSettingsWindow>(task);
        QSignalSpy reload(window.get(), &SiteSettingsWindow::reloadRequested);
        Child<QPushButton>(*window, "保存任务按钮")->click();
        QCOMPARE(reload.count(), 0);
        QVERIFY(window->isVisible());
    }
    const QStringList seen = fx->seen();
    QCOMPARE(seen.size(), 1);
    QVERIFY(seen[0].startsWith(QStringLiteral("这个任务名不能用作文件夹名")));
    QVERIFY(!fs::exists(fx->run.root() / "模块配置.ini"));
    QVERIFY(!fs::exists(fx->run.workFolder() / "模块配置.ini"));
}

void TestSiteSettingsWindow::categoriesFillTheBoxAndTheFirstOneIsTaken()
{
    writeModules({"甲"});
    auto window = open();
    Child<QPlainTextEdit>(*window, "cookie编辑框2")->setPlainText(QStringLiteral("sid=1"));
    // The module's region marks cut out the select block, and its pattern matches twice inside it,
    // giving the ids 3 and 5 with their names.
    fetchFrom(*window, "<html><select><option value=3>新闻</option><option value=5>体育</option></select></html>");
    auto* box = Child<QComboBox>(*window, "获取栏目id列表组合框3");
    QCOMPARE(items(box), (QStringList{"新闻 & [id3]", "体育 & [id5]"}));
    // The fetch selects the first entry itself, and that selection fills the id and name boxes
    // just as a choice by hand does below.
    QCOMPARE(box->currentIndex(), 0);
    QCOMPARE(Child<QLineEdit>(*window, "id编辑框3")->text(), QStringLiteral("3"));
    QCOMPARE(Child<QLineEdit>(*window, "栏目名称编辑框4")->text(), QStringLiteral("新闻"));
    QVERIFY(fx->seen().isEmpty());

    box->setCurrentIndex(1);
    QCOMPARE(Child<QLineEdit>(*window, "id编辑框3")->text(), QStringLiteral("5"));
    QCOMPARE(Child<QLineEdit>(*window, "栏目名称编辑框4")->text(), QStringLiteral("体育"));

    // Pressing the button again replaces the whole list.
    fetchFrom(*window, "<select><option value=9>财经</option></select>");
    QCOMPARE(items(box), QStringList{"财经 & [id9]"});
}

void TestSiteSettingsWindow::categoriesThatCannotBeReadEmptyTheBoxes()
{
    writeModules({"甲"});
    auto window = open();
    struct Case {
        std::string page;
        QString message;
        int itemsLeft;
    };
    const Case cases[] = {
        // Nothing found: the message says what the user can do instead.
        {"<p>no category block here</p>", QStringLiteral("没有获取到栏目，可以在“栏目ID”中直接填写栏目编号"), 0},
        // A name holding " & " splits into three parts.
        {"<select><option value=3>A & B</option></select>", QStringLiteral("请确认是否正确添加id和名称"), 1},
    };
    for (const Case& c : cases) {
        Child<QLineEdit>(*window, "id编辑框3")->setText(QStringLiteral("old"));
        Child<QLineEdit>(*window, "栏目名称编辑框4")->setText(QStringLiteral("old"));
        fetchFrom(*window, c.page);
        QCOMPARE(fx->seen(), QStringList{c.message});
        fx->forget();
        QCOMPARE(Child<QComboBox>(*window, "获取栏目id列表组合框3")->count(), c.itemsLeft);
        QVERIFY(Child<QLineEdit>(*window, "id编辑框3")->text().isEmpty());
        QVERIFY(Child<QLineEdit>(*window, "栏目名称编辑框4")->text().isEmpty());
    }
}

// The second option has an id but no name. Choosing it brings a message and keeps the values of
// the last complete category.
void TestSiteSettingsWindow::choosingAnIncompleteCategoryChangesNothing()
{
    ModuleFields m = moduleNamed("甲");
    m.categoryPattern = "<option value=[栏目ID]>[栏目名称]</option>";
    QVERIFY(WriteModuleNames(fx->run, {"甲"}));
    QVERIFY(SaveModule(fx->run, "甲", m));
    auto window = open();
    fetchFrom(*window, "<select><option value=3>新闻</option><option value=4></option></select>");
    // Drops whatever the fetch brought up, so the next check sees only the message caused by the
    // choice.
    fx->forget();
    Child<QComboBox>(*window, "获取栏目id列表组合框3")->setCurrentIndex(1);
    QCOMPARE(fx->seen(), QStringList{"栏目信息不完整"});
    // Still the 3 taken from the first entry, and not the 4 of the incomplete one.
    QCOMPARE(Child<QLineEdit>(*window, "id编辑框3")->text(), QStringLiteral("3"));
}

// The site takes the request and sends no answer. The window must stay usable meanwhile, and
// closing and destroying it must not wait for a reply.
void TestSiteSettingsWindow::aStalledSiteNeitherFreezesNorHoldsTheWindow()
{
    writeModules({"甲"});
    RawHttpServer site([](RawExchange& e) { e.stall(); });
    auto window = open();
    Child<QLineEdit>(*window, "网站地址编辑框1")->setText(QString::fromStdString(site.origin()));
    auto* fetch = Child<QPushButton>(*window, "获取栏目id列表按钮");
    fetch->click();
    // Waits until the request has reached the site, so the window is closed in the middle of a
    // fetch and not before it began.
    QTRY_COMPARE(site.requests().size(), std::size_t{1});
    // The window answers while the site says nothing; the button waits for the answer.
    QVERIFY(!fetch->isEnabled());
    Child<QLineEdit>(*window, "id编辑框3")->setText(QStringLiteral("typed meanwhile"));
    const auto before = std::chrono::steady_clock::now();
    window->close();
    // Destruction is inside the measured time, because that is where a fetch still running would
    // hold things up.
    window.reset();
    QVERIFY(std::chrono::steady_clock::now() - before < std::chrono::seconds(10));
    // A fetch given up by closing must not report an error to the user.
    QVERIFY(fx->seen().isEmpty());
}

// The class with Q_OBJECT is defined in this .cpp, so its moc output has to be included here,
// after the definition, for the program to link.
QTEST_MAIN(TestSiteSettingsWindow)
#include "test_site_settings_window.moc"
