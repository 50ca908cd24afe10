// The main window on the offscreen platform: start-up, the rewrite road with a real service and
// a real site, the messages of a refused rewrite, "返回" while a rewrite runs.

#include "gui/app/main_window.h"
#include "gui/app/task_tree.h"
#include "gui/images/image_engine_window.h"
#include "gui/publish/publish_queue_window.h"
#include "gui/publish/site_settings_window.h"
#include "gui/settings/keyword_settings_window.h"
#include "gui/settings/originality_settings_window.h"
#include "gui/settings/replacement_settings_window.h"
#include "gui/widgets/application_setup.h"
#include "gui/widgets/comparison_view.h"
#include "gui/widgets/message_box.h"
#include "gui/widgets/web_editor.h"
#include "publish/modules.h"
#include "publish/publish_queue.h"
#include "rewrite/rewrite_job.h"
#include "service/service_process.h"
#include "settings/originality_settings.h"
#include "store/file_kinds.h"
#include "store/publish_record.h"
#include "store/task_files.h"
#include "store/task_list.h"
#include "support/near_copies.h"
#include "support/raw_http_server.h"
#include "support/road_task.h"
#include "support/stand_in_service.h"
#include "text/fingerprint.h"
#include "text/text_helpers.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>

#include <atomic>
#include <mutex>

using namespace zendra;
using test_support::RawExchange;
using test_support::RawHttpServer;

namespace {

// First name in the list that RunFixture writes, so it sits at index 0 in the task tree and
// selectTask(window, 0) picks it. "站点乙" follows at index 1, and a task created during a test lands
// at index 2.
const std::string kTask = "站点甲";

// A run directory with the editor page and one task whose every switch is on.
struct RunFixture {
    // Declared before run because run is built from its path. Members are destroyed in reverse
    // order, so the folder is deleted last. Tests build their window after the fixture for the
    // same reason: the window has to be gone before its files are.
    QTemporaryDir dir;
    RunDirectory run{std::filesystem::path(dir.path().toStdString())};

    explicit RunFixture(const std::string& siteOrigin)
    {
        WebEditor::InstallEditorPage(run);
        WriteTaskList(run.taskListFile(), {kTask, "站点乙"});
        test_support::WriteRoadTask(run, kTask, siteOrigin);
    }

    // Path of one of kTask's own files. The result of taskFile is dereferenced without a check, so
    // the name has to be one it accepts.
    std::filesystem::path file(std::string_view name) const { return *run.taskFile(kTask, name); }
};

// Finds a control by type and object name, searching all levels below the given window. A wrong
// name ends the whole test program through qFatal, so callers use the result without a null check.
// Several windows share names such as "按钮1" and "id编辑框3", so pass the window that owns the
// control, not one above it.
template <typename W> W* child(QWidget* window, const char* name)
{
    W* w = window->findChild<W*>(QString::fromUtf8(name));
    if (w == nullptr) {
        qFatal("no control %s", name);
    }
    return w;
}

// Both ports are the same, so whichever of the two the client tries, it meets the same server.
// With port 1 neither attempt finds anyone, which is how tests that need no service ask for one.
ServiceSettings serviceAt(int port)
{
    ServiceSettings service;
    service.primaryPort = port;
    service.secondaryPort = port;
    return service;
}

// Works through the tree's current item, as a click would. Choosing the item that is already
// current changes nothing and so triggers no reload; a test that needs the task read again has to
// select another one in between.
void selectTask(MainWindow& window, int index)
{
    auto* tree = child<QTreeWidget>(&window, "树型框1");
    tree->setCurrentItem(tree->topLevelItem(index));
}

// Turns the callback of readArticle into a plain return value. When no answer comes in time the
// result is an empty string, so a caller's contains() check fails instead of hanging.
QString pageArticle(WebEditor* editor)
{
    QString shown;
    bool done = false;
    editor->readArticle([&](QString html, bool) {
        shown = std::move(html);
        done = true;
    });
    // At most 3000 turns of 10 ms, about 30 seconds. qWait keeps the event loop running so that
    // the page's answer can come in; a plain sleep would block the thread that has to receive it.
    for (int i = 0; i < 3000 && !done; ++i) {
        QTest::qWait(10);
    }
    return shown;
}

// The controls the window locks while a rewrite runs and gives back afterwards. "返回" (按钮1) is left
// out on purpose: it has to stay usable during a rewrite, as backWhileARewriteRunsAndAFailedCall
// shows.
const QStringList kElevenControls = {"选择框2", "关键词设置按钮7",   "选择框3",         "内容引擎设置按钮8",
                                     "选择框4", "图片引擎设置按钮9", "树型框1",         "原创按钮4",
                                     "按钮3",   "选择框1",           "后台发布设置按钮"};

// True when all eleven controls exist and are in the given state. A window that is half locked, or
// lacks one of them, gives false for both values of enabled, so a false answer for true does not
// mean that everything is locked.
bool controlsEnabled(QWidget* window, bool enabled)
{
    for (const QString& name : kElevenControls) {
        auto* w = window->findChild<QWidget*>(name);
        if (w == nullptr || w->isEnabled() != enabled) {
            return false;
        }
    }
    return true;
}

} // namespace

// Drives the main window the way a user does, by clicking named controls, and judges it by its
// signals, its files on disk and what the service and site received. Each slot builds its own run
// directory, servers and window and shares nothing with the others. Servers are mostly declared
// before the window, so that the window is destroyed while they still exist.
// ui::MessageBoxRecorder takes the place of the user at message boxes: it answers them from a
// queue, and takeShown() hands over the boxes seen so far and forgets them.
class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    // Start-up in a run directory that holds the editor page and nothing else: no task list must
    // mean an empty tree and an empty task name, not a failure. The same window then serves to
    // check the layout, as no task changes it.
    void startsWithoutATaskList()
    {
        QTemporaryDir dir;
        const RunDirectory run(std::filesystem::path(dir.path().toStdString()));
        WebEditor::InstallEditorPage(run);
        MainWindow window(run, std::make_shared<RewriteClient>(), serviceAt(1));
        window.show();
        QCOMPARE(window.windowTitle(), QStringLiteral("ZendraSEO伪原创引擎v1.2 Beta版"));
        QCOMPARE(window.size(), QSize(969, 594));
        QCOMPARE(child<QTreeWidget>(&window, "树型框1")->topLevelItemCount(), 0);
        QCOMPARE(child<QLabel>(&window, "标签14")->text(), QString());
        QVERIFY(child<QPlainTextEdit>(&window, "超级编辑框1")->isVisible());
        QVERIFY(!child<QWidget>(&window, "互联网浏览器1")->isVisible());
        // Geometry is relative to the control's parent. A row with a caption must name a button,
        // check box or label, because the text is read through one of those types. 超级编辑框1 and
        // 互联网浏览器1 have the same rectangle, 150,100 with 632x360, since one takes the place of the
        // other.
        const struct {
            const char* name;
            QRect geometry;
            const char* caption; // nullptr: no caption to check
        } controls[] = {
            {"树型框1", {1, 23, 134, 527}, nullptr},
            {"选择框2", {149, 14, 16, 24}, nullptr},
            {"关键词设置按钮7", {169, 14, 72, 24}, "关键词设置"},
            {"选择框3", {269, 14, 19, 24}, nullptr},
            {"内容引擎设置按钮8", {289, 14, 90, 24}, "内容替换设置"},
            {"选择框4", {406, 18, 19, 17}, nullptr},
            {"图片引擎设置按钮9", {429, 14, 86, 24}, "图片设置"},
            {"选择框1", {538, 17, 16, 17}, nullptr},
            {"后台发布设置按钮", {563, 14, 88, 24}, "后台发布设置"},
            {"标题内容编辑框", {191, 53, 416, 24}, nullptr},
            {"超级编辑框1", {150, 100, 632, 360}, nullptr},
            {"互联网浏览器1", {150, 100, 632, 360}, nullptr},
            {"进度条1", {142, 482, 256, 24}, nullptr},
            {"透明标签1", {138, 487, 262, 17}, "伪原创进度"},
            {"标签3", {411, 481, 269, 24}, "由于原创内容采用云端处理可能会延时请耐心等待"},
            {"按钮3", {680, 476, 112, 32}, "粘贴内容到编辑器"},
            {"id编辑框3", {438, 516, 104, 25}, nullptr},
            {"原创按钮4", {557, 513, 112, 31}, "原创"},
            {"按钮1", {675, 513, 117, 31}, "返回"},
            {"发布队列按钮", {808, 513, 144, 31}, "发布队列"},
            {"成功与否编辑框3", {808, 44, 144, 419}, nullptr},
            {"状态条1", {0, 561, 812, 20}, nullptr},
            {"标签7", {0, 1, 136, 24}, "任务列表"},
            {"标签13", {146, 516, 84, 25}, "当前任务名称："},
            {"标签21", {360, 516, 78, 25}, "当前栏目ID："},
            {"标签24", {820, 19, 134, 24}, "后台发送信息记录："},
            {"发布队列选择框", {744, 14, 72, 24}, "排队发布"},
            {"字母过滤选择框", {269, 38, 110, 15}, "过滤英文字母"},
            {"保留标题选择框", {149, 38, 110, 15}, "保留原标题"},
        };
        for (const auto& c : controls) {
            auto* w = child<QWidget>(&window, c.name);
            QCOMPARE(w->geometry(), c.geometry);
            if (c.caption != nullptr) {
                // QAbstractButton covers push buttons and check boxes alike. Whatever is not one
                // of them is read as a QLabel.
                const QString caption = qobject_cast<QAbstractButton*>(w) != nullptr
                                            ? qobject_cast<QAbstractButton*>(w)->text()
                                            : qobject_cast<QLabel*>(w)->text();
                QCOMPARE(caption, QString::fromUtf8(c.caption));
            }
        }
        // The batch rewrite's button, shown under the posting log.
        QVERIFY(!child<QPushButton>(&window, "按钮4")->isHidden());
        // The log above ends at 44 + 419 = 463 and the queue button below starts at 513, so this
        // button, from 476 to 508, fits between the two in the same 144-pixel column.
        QCOMPARE(child<QPushButton>(&window, "按钮4")->geometry(), QRect(808, 476, 144, 32));
        // Qt's own buttons speak Chinese too.
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("取消"));
        // Nobody answers on port 1: the status bar says so.
        QTRY_VERIFY_WITH_TIMEOUT(child<QStatusBar>(&window, "状态条1")->currentMessage().contains("无法连接改写服务"),
                                 30000);
    }

    // Opens the settings windows one after another on the same task, changes a value in each and
    // saves. The point is that the main window picks up the change by itself, seen through
    // settings() or its own controls, without the task being selected again.
    void settingsWindowsEditTheCurrentTaskAndReloadIt()
    {
        RunFixture fixture("http://127.0.0.1:1");
        MainWindow window(fixture.run, std::make_shared<RewriteClient>(), serviceAt(1));
        window.show();
        ui::MessageBoxRecorder boxes;
        selectTask(window, 0);
        // The road task brings keywords of its own, so the later checks count from here instead of
        // expecting a fixed number.
        const std::size_t keywordsBefore = window.settings().keywords.size();

        child<QPushButton>(&window, "关键词设置按钮7")->click();
        auto* keywords = window.findChild<KeywordSettingsWindow*>();
        QVERIFY(keywords != nullptr);
        QVERIFY(keywords->isModal());
        // The window may still be filling its controls when the click returns. Text typed before
        // loaded() could be overwritten, or saved without the rest, so the test waits first.
        QTRY_VERIFY(keywords->loaded());
        QCOMPARE(keywords->keywords().size(), keywordsBefore);
        child<QLineEdit>(keywords, "关键词编辑框")->setText(QStringLiteral("新词"));
        child<QLineEdit>(keywords, "网址编辑框1")->setText(QStringLiteral("www.example.com"));
        child<QPushButton>(keywords, "自定义添加关键词5")->click();
        child<QPushButton>(keywords, "按钮1")->click();
        QTRY_COMPARE(window.settings().keywords.size(), keywordsBefore + 1);
        QCOMPARE(window.settings().keywords.back(),
                 (std::pair<std::string, std::string>{"http://www.example.com", "新词"}));
        QTRY_VERIFY(window.findChild<KeywordSettingsWindow*>() == nullptr); // deleted once closed

        child<QPushButton>(&window, "内容引擎设置按钮8")->click();
        auto* replacements = window.findChild<ReplacementSettingsWindow*>();
        QVERIFY(replacements != nullptr);
        QTRY_VERIFY(replacements->loaded());
        child<QCheckBox>(replacements, "选择框1")->setChecked(false);
        child<QPushButton>(replacements, "按钮1")->click();
        // "假" is the stored form of a switch that is off, so clearing the box has to turn the
        // setting into this text and not into an empty one.
        QTRY_COMPARE(window.settings().letterFilter, std::string("假"));

        // The site settings: what Save stores reaches the record and the category box at once.
        child<QPushButton>(&window, "后台发布设置按钮")->click();
        auto* site = window.findChild<SiteSettingsWindow*>();
        QVERIFY(site != nullptr);
        QVERIFY(site->isModal());
        QTRY_VERIFY(site->loaded());
        child<QLineEdit>(site, "网站地址编辑框1")->setText(QStringLiteral("http://www.site.test"));
        child<QLineEdit>(site, "id编辑框3")->setText(QStringLiteral("77"));
        child<QPushButton>(site, "保存任务按钮")->click();
        QCOMPARE(window.settings().site.siteAddress, std::string("http://www.site.test"));
        // The main window has a category box with the same object name as the one in the site
        // settings. This one is looked up from the main window, to show that saving in one updates
        // the other.
        QCOMPARE(child<QLineEdit>(&window, "id编辑框3")->text(), QStringLiteral("77"));
        QTRY_VERIFY(window.findChild<SiteSettingsWindow*>() == nullptr);

        // The originality settings: a minimum switched on and two words, one of them twice.
        child<QPushButton>(&window, "原创设置按钮")->click();
        auto* originality = window.findChild<OriginalitySettingsWindow*>();
        QVERIFY(originality != nullptr);
        QTRY_VERIFY(originality->loaded());
        // The number can be edited only while the check box beside it is on, so the box is ticked
        // before a value is set.
        QVERIFY(!child<QSpinBox>(originality, "发布下限编辑框")->isEnabled());
        child<QCheckBox>(originality, "发布下限选择框")->setChecked(true);
        child<QSpinBox>(originality, "发布下限编辑框")->setValue(65);
        child<QPlainTextEdit>(originality, "保护词编辑框")->setPlainText(QStringLiteral("北京\n光刻机\n北京\n"));
        child<QPushButton>(originality, "保存按钮")->click();
        // Read back from disk, as these settings have a file of their own. Of the four lines
        // typed, the second 北京 and the empty line at the end are dropped, and the order of first
        // appearance stays: 北京, 光刻机.
        QCOMPARE(LoadOriginalitySettings(fixture.run, kTask), (OriginalitySettings{65, {"北京", "光刻机"}}));
        QTRY_VERIFY(window.findChild<OriginalitySettingsWindow*>() == nullptr);

        // The image engine: the number of pictures per article reaches the record on Save.
        child<QPushButton>(&window, "图片引擎设置按钮9")->click();
        auto* images = window.findChild<ImageEngineWindow*>();
        QVERIFY(images != nullptr);
        QVERIFY(images->isModal());
        child<QLineEdit>(images, "编辑框1")->setText(QStringLiteral("4"));
        child<QPushButton>(images, "按钮1")->click();
        QTRY_COMPARE(window.settings().imageCount, std::string("4"));
        QTRY_VERIFY(window.findChild<ImageEngineWindow*>() == nullptr);
        // The recorder has been listening since before the first settings window, so this covers
        // the whole sequence: none of the saves showed a message.
        QVERIFY(boxes.takeShown().isEmpty());
    }

    // Goes through the reasons for which the window refuses a rewrite before it calls the service.
    // Each has to show exactly one box with the default caption and no icon, and must leave the
    // controls unlocked.
    void refusedRewritesSayWhy()
    {
        RunFixture fixture("http://127.0.0.1:1");
        test_support::StandInService service([](const std::string&) { return std::optional<std::string>("好。"); });
        MainWindow window(fixture.run, std::make_shared<RewriteClient>(), serviceAt(service.port()));
        window.show();
        ui::MessageBoxRecorder boxes;
        auto* rewrite = child<QPushButton>(&window, "原创按钮4");
        auto* text = child<QPlainTextEdit>(&window, "超级编辑框1");

        // The order of the rows matters. Task -1 leaves the tree without a selection, which is
        // possible only before a later row selects one. 2001 characters is one more than the limit
        // of 2000.
        const struct {
            int task;
            QString article;
            QString message;
        } cases[] = {
            {-1, QStringLiteral("文章"), QStringLiteral("请先选择任务")},
            {0, QString(), QStringLiteral("请先输入内容")},
            {0, QString(2001, QChar(u'字')), QStringLiteral("内容已超出限制请删除部分内容!")},
        };
        for (const auto& c : cases) {
            if (c.task >= 0) {
                selectTask(window, c.task);
            }
            text->setPlainText(c.article);
            rewrite->click();
            const QList<ui::ShownMessage> shown = boxes.takeShown();
            QCOMPARE(shown.size(), 1);
            QCOMPARE(shown[0].text, c.message);
            QCOMPARE(shown[0].icon, ui::Icon::None);
            QCOMPARE(shown[0].title, ui::DefaultCaption());
            QVERIFY(controlsEnabled(&window, true));
        }
        // The service was running and reachable, so an empty request list shows that the refusals
        // came from the window itself.
        QVERIFY(service.requests().empty());
        // The refused rewrites of the task still recorded its switches.
        QCOMPARE(ReadTextFile(fixture.file("记录选择3.txt")), std::optional<std::string>("真"));
    }

    // The longest path through the window: connect, rewrite, insert links and pictures, show the
    // result in the editor page, post it and save the used-up settings. The later steps finish on
    // their own time, so each is awaited through its own signal.
    void wholeRoadWithTheRealServiceAndSite()
    {
        test_support::ServiceProcess rewrited({"--seed", "1"});
        QVERIFY(rewrited.port() > 0);
        RawHttpServer site(
            [](const RawExchange& exchange) { exchange.send(test_support::SiteAnswer("<p>发布成功</p>")); });
        RunFixture fixture(site.origin());
        MainWindow window(fixture.run, std::make_shared<RewriteClient>(), serviceAt(rewrited.port()));
        window.show();
        // Waiting for the page comes before the rewrite for a reason: without a loaded page the
        // article is shown in the plain text box, as withoutAnEditorPageTheArticleStaysReadable
        // checks, and the checks on the editor below would fail.
        QSignalSpy pageLoaded(window.webEditor(), &WebEditor::editorPageLoaded);
        QTRY_VERIFY_WITH_TIMEOUT(!pageLoaded.isEmpty(), 60000);
        QVERIFY(pageLoaded.first().first().toBool());
        QTRY_VERIFY_WITH_TIMEOUT(child<QStatusBar>(&window, "状态条1")->currentMessage().contains("已连接改写服务"),
                                 30000);

        selectTask(window, 0);
        QCOMPARE(child<QLabel>(&window, "标签14")->text(), QString::fromStdString(kTask));
        QVERIFY(child<QCheckBox>(&window, "选择框1")->isChecked());
        QCOMPARE(child<QLineEdit>(&window, "id编辑框3")->text(), QStringLiteral("7"));
        child<QLineEdit>(&window, "标题内容编辑框")->setText(QStringLiteral("网站优化的方法"));
        child<QPlainTextEdit>(&window, "超级编辑框1")
            ->setPlainText(QStringLiteral("网站优化是一项长期的工作。很多站长在做网站的时候，总是希望排名能够快速提升。"
                                          "但是搜索引擎的算法在不断变化，所以我们需要坚持更新原创内容。\n"
                                          "第二段也很重要，内容质量决定了用户体验。"));

        // The spies are set up before the click. A signal sent while the click is still being
        // handled, or soon after, would otherwise be missed and the waits below would run out.
        QSignalSpy completed(&window, &MainWindow::rewriteCompleted);
        QSignalSpy logged(&window, &MainWindow::publishLogged);
        QSignalSpy saved(&window, &MainWindow::settingsSaved);
        child<QPushButton>(&window, "原创按钮4")->click();
        // No event loop has run since the click, so this shows that the controls are locked within
        // the click itself. There is no moment in which a second click could start another
        // rewrite.
        QVERIFY(controlsEnabled(&window, false));
        QVERIFY(completed.wait(120000));

        QVERIFY(window.webEditor()->isVisible());
        QVERIFY(!child<QPlainTextEdit>(&window, "超级编辑框1")->isVisible());
        QCOMPARE(child<QProgressBar>(&window, "进度条1")->value(), 100);
        QVERIFY(controlsEnabled(&window, true));
        const QString article = window.articleText();
        // Pictures are taken from the front of the task's address list. The article gets 1.jpg and
        // 2.jpg, and the check at the end of this test finds 3.jpg alone in the file.
        QVERIFY(article.contains(QStringLiteral("<img src=\"http://img.example.com/1.jpg\"")));
        // The second paragraph of the source began after a line break. In the finished article it
        // has to follow a closing paragraph tag directly.
        QVERIFY(article.contains(QStringLiteral("</p>第二段")));

        // The editor page shows the article: the pictures and the links are in its body.
        QTRY_VERIFY_WITH_TIMEOUT(pageArticle(window.webEditor()).contains(QStringLiteral("img.example.com/2.jpg")),
                                 30000);
        QVERIFY(pageArticle(window.webEditor()).contains(QStringLiteral("http://k.example.com/")));

        QTRY_VERIFY_WITH_TIMEOUT(!logged.isEmpty(), 60000);
        QVERIFY(child<QPlainTextEdit>(&window, "成功与否编辑框3")
                    ->toPlainText()
                    .contains(QString::fromStdString(site.origin()) + QStringLiteral("  发送成功")));
        // One rewrite, one post. Category 7 comes from the task's settings and appears both in the
        // address and at the end of the form. The body is the percent-encoded text of
        // articleText(), which proves that what the window shows is what the site receives.
        const std::vector<std::string> posts = site.requests();
        QCOMPARE(posts.size(), std::size_t{1});
        QVERIFY(posts[0].starts_with("POST /post.php?fid=7 HTTP/1.1\r\n"));
        QVERIFY(posts[0].find("&body=" + PercentEncode(article.toStdString()) + "&fid=7") != std::string::npos);

        // The settings are written apart from the rewrite and the post, so the file may be read
        // only after settingsSaved. Reading it earlier could still find the used addresses in it.
        QTRY_VERIFY_WITH_TIMEOUT(!saved.isEmpty(), 60000);
        QCOMPARE(ReadLineListFile(fixture.file("图片链接地址.txt")), LineList{"http://img.example.com/3.jpg"});
    }

    // The editor page is missing, so the window has to fall back to the text box for the result.
    // The rewrite may complete before the failed load is known, hence the article is awaited there
    // and not checked at once.
    void withoutAnEditorPageTheArticleStaysReadable()
    {
        RunFixture fixture("http://127.0.0.1:1");
        std::filesystem::remove(fixture.run.editorPage());
        // With these two switches off, the result is exactly the sentence the service gives,
        // without pictures and without a post, so the comparison below can be exact.
        WriteFlagFile(fixture.file("记录选择2.txt"), false);
        WriteFlagFile(fixture.file("记录选择3.txt"), false);
        test_support::StandInService service(
            [](const std::string&) { return std::optional<std::string>("改写好的文章。"); });
        const auto client = std::make_shared<RewriteClient>();
        MainWindow window(fixture.run, client, serviceAt(service.port()));
        window.show();
        auto* status = child<QStatusBar>(&window, "状态条1");
        // The client is asked rather than the status bar, because the message about the missing
        // page can take the place of the one about the connection.
        QTRY_VERIFY_WITH_TIMEOUT(client->connected(), 30000);
        // The page could not load (it was reported at the time); the window says so again below.
        selectTask(window, 0);
        auto* text = child<QPlainTextEdit>(&window, "超级编辑框1");
        text->setPlainText(QStringLiteral("原文。"));
        QSignalSpy completed(&window, &MainWindow::rewriteCompleted);
        child<QPushButton>(&window, "原创按钮4")->click();
        QVERIFY(completed.wait(60000));
        // Once the page is known to be missing, the article goes where the user can read it.
        QTRY_COMPARE_WITH_TIMEOUT(text->toPlainText(), QStringLiteral("改写好的文章。"), 30000);
        QVERIFY(!window.webEditor()->pageLoaded());
        QVERIFY(text->isVisible());
        QVERIFY(status->currentMessage().contains(QStringLiteral("html.htm")));
    }

    // Pasting replaces the whole text instead of inserting at the cursor, and makes "原创" usable
    // again.
    void pasteReplacesTheText()
    {
        RunFixture fixture("http://127.0.0.1:1");
        MainWindow window(fixture.run, std::make_shared<RewriteClient>(), serviceAt(1));
        window.show();
        auto* text = child<QPlainTextEdit>(&window, "超级编辑框1");
        auto* rewrite = child<QPushButton>(&window, "原创按钮4");
        text->setPlainText(QStringLiteral("旧的内容"));
        // Disabled by hand so that the last check has something to prove: only the paste can have
        // enabled it again.
        rewrite->setEnabled(false);
        QApplication::clipboard()->setText(QStringLiteral("剪贴板里的文章"));
        child<QPushButton>(&window, "按钮3")->click();
        QCOMPARE(text->toPlainText(), QStringLiteral("剪贴板里的文章"));
        QVERIFY(rewrite->isEnabled());
    }

    // A site that takes the post and gives no answer. The rewrite has to complete all the same,
    // the window must go on taking input, and the post ends as a logged failure once the
    // connection breaks.
    void aSiteThatNeverAnswersKeepsTheWindowResponsive()
    {
        RawHttpServer site([](const RawExchange& exchange) { exchange.stall(); });
        RunFixture fixture(site.origin());
        WriteFlagFile(fixture.file("记录选择2.txt"), false);
        test_support::StandInService service(
            [](const std::string&) { return std::optional<std::string>("改写好的文章。"); });
        const auto client = std::make_shared<RewriteClient>();
        MainWindow window(fixture.run, client, serviceAt(service.port()));
        // Before the window goes, the site lets go of the post its publishing worker waits on.
        const struct StopSite {
            RawHttpServer& server;
            // Locals are destroyed in reverse order, so this object, declared after the window,
            // goes first, and it does so too when a failed check leaves the test early. On the
            // full way through, stop() is called a second time here.
            ~StopSite() { server.stop(); }
        } stopSite{site};
        window.show();
        auto* status = child<QStatusBar>(&window, "状态条1");
        QTRY_VERIFY_WITH_TIMEOUT(client->connected(), 30000);
        selectTask(window, 0);
        auto* text = child<QPlainTextEdit>(&window, "超级编辑框1");
        text->setPlainText(QStringLiteral("原文。"));
        QSignalSpy completed(&window, &MainWindow::rewriteCompleted);
        QSignalSpy logged(&window, &MainWindow::publishLogged);
        child<QPushButton>(&window, "原创按钮4")->click();
        // The rewrite is reported complete while the post is still hanging; completion does not
        // wait for the site.
        QVERIFY(completed.wait(60000));
        QTRY_VERIFY_WITH_TIMEOUT(site.requests().size() == 1, 30000);

        // The post hangs; the user is told and goes on with the next article meanwhile.
        QTRY_VERIFY(status->currentMessage().contains(QStringLiteral("正在发布文章到")));
        child<QPushButton>(&window, "按钮1")->click();
        QTest::keyClicks(text, QStringLiteral("next"));
        // An exact match also shows that "返回" emptied the box: "原文。" stood in it before, and only
        // the typed letters are left.
        QCOMPARE(text->toPlainText(), QStringLiteral("next"));
        // Nothing logged yet means that the post really was still open while the typing went
        // through.
        QVERIFY(logged.isEmpty());

        // The site goes away: the post ends as a failure in the log.
        site.stop();
        QVERIFY(logged.wait(60000));
        QVERIFY(child<QPlainTextEdit>(&window, "成功与否编辑框3")->toPlainText().contains(QStringLiteral("发送失败")));
        QVERIFY(status->currentMessage().contains(QStringLiteral("文章发布失败")));
    }

    // The list on closing is taken from the tree, not from the file. The file is deleted
    // beforehand, so whatever is read back must have been written by close(). Removing the first
    // of 甲, 乙 and adding 丙 leaves 乙, 丙.
    void closingSavesTheTaskTree()
    {
        RunFixture fixture("http://127.0.0.1:1");
        MainWindow window(fixture.run, std::make_shared<RewriteClient>(), serviceAt(1));
        window.show();
        // The tree as the user left it, whatever the file said before.
        std::filesystem::remove(fixture.run.taskListFile());
        auto* tree = child<QTreeWidget>(&window, "树型框1");
        // takeTopLevelItem hands the item over to the caller, so it has to be deleted here. The
        // item added in the next line goes the other way and belongs to the tree.
        delete tree->takeTopLevelItem(0);
        tree->addTopLevelItem(new QTreeWidgetItem(QStringList{QStringLiteral("站点丙")}));
        QVERIFY(window.close());
        QCOMPARE(ReadTaskList(fixture.run.taskListFile()), (std::vector<std::string>{"站点乙", "站点丙"}));
    }

    // Two rewrites in one window. The first is held at the service until "返回" has been pressed,
    // the second fails. Together they show that going back unlocks the window without cancelling
    // the call, and that a failed call costs the user neither text nor pictures.
    void backWhileARewriteRunsAndAFailedCall()
    {
        RunFixture fixture("http://127.0.0.1:1");
        WriteFlagFile(fixture.file("记录选择2.txt"), false);
        WriteFlagFile(fixture.file("记录选择3.txt"), false);
        // Atomic because the service's answering code and the test read and write them from
        // different threads. They are declared before the service, which refers to both, so that
        // they outlive it.
        std::atomic<bool> release{false};
        std::atomic<int> calls{0};
        test_support::StandInService service([&](const std::string&) -> std::optional<std::string> {
            // The second call returns before the waiting loop, so it fails at once and does not
            // depend on release.
            if (++calls == 2) {
                return std::nullopt; // the second call fails
            }
            while (!release) {
                QThread::msleep(10);
            }
            return std::string("改写好的文章。");
        });
        MainWindow window(fixture.run, std::make_shared<RewriteClient>(), serviceAt(service.port()));
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(child<QStatusBar>(&window, "状态条1")->currentMessage().contains("已连接改写服务"),
                                 30000);
        selectTask(window, 0);
        auto* text = child<QPlainTextEdit>(&window, "超级编辑框1");
        text->setPlainText(QStringLiteral("原文。"));
        QSignalSpy completed(&window, &MainWindow::rewriteCompleted);
        child<QPushButton>(&window, "原创按钮4")->click();
        // Wait until the service holds the request. Only then is it certain that the lock check
        // and the "返回" below fall in the middle of a rewrite. The count of 1 also shows that
        // connecting did not reach this handler.
        QTRY_VERIFY_WITH_TIMEOUT(calls == 1, 30000);
        QVERIFY(controlsEnabled(&window, false));

        // "返回" gives the controls back at once; the rewrite still ends and shows its result.
        child<QPushButton>(&window, "按钮1")->click();
        QVERIFY(controlsEnabled(&window, true));
        QCOMPARE(child<QProgressBar>(&window, "进度条1")->value(), 0);
        release = true;
        // The completion signal still comes after "返回". The answer is not thrown away but becomes
        // the window's article.
        QVERIFY(completed.wait(60000));
        QCOMPARE(window.articleText(), QStringLiteral("改写好的文章。"));

        // A call that fails (the service answers 500) shows why and keeps the user's text for another try.
        ui::MessageBoxRecorder boxes;
        child<QPushButton>(&window, "按钮1")->click();
        text->setPlainText(QStringLiteral("第二篇。"));
        child<QPushButton>(&window, "原创按钮4")->click();
        // The signal is sent for a failed rewrite as well, so the same spy serves both cases.
        // wait() returns on the next one after this call, not on the one already recorded.
        QVERIFY(completed.wait(60000));
        const QList<ui::ShownMessage> shown = boxes.takeShown();
        QCOMPARE(shown.size(), 1);
        QVERIFY(shown[0].text.contains(QStringLiteral("改写服务处理这篇文章时出错")));
        QCOMPARE(text->toPlainText(), QStringLiteral("第二篇。"));
        QVERIFY(text->isVisible());
        // All three addresses are still in the file: neither the rewrite without pictures nor the
        // failed one used any up.
        QCOMPARE(ReadLineListFile(fixture.file("图片链接地址.txt")).size(), std::size_t{3});
    }
    // The service dies with a request in hand. The user gets one message and keeps the text, no
    // picture address is used and nothing is posted. When a service is back on the same port, the
    // next click is enough to reach it; nobody reconnects by hand.
    void aServiceKilledMidRewriteCostsNothingAndTheNextRewriteFindsItAgain()
    {
        RawHttpServer site(
            [](const RawExchange& exchange) { exchange.send(test_support::SiteAnswer("<p>发布成功</p>")); });
        RunFixture fixture(site.origin());
        // Held by pointer so that a second process can take its place later in the test. The port
        // is noted at once because the new process has to use the same one.
        auto rewrited = std::make_unique<test_support::ServiceProcess>(std::vector<std::string>{"--seed", "1"});
        const int port = rewrited->port();
        QVERIFY(port > 0);
        const auto client = std::make_shared<RewriteClient>();
        MainWindow window(fixture.run, client, serviceAt(port));
        window.show();
        auto* status = child<QStatusBar>(&window, "状态条1");
        QTRY_VERIFY_WITH_TIMEOUT(status->currentMessage().contains("已连接改写服务"), 30000);
        selectTask(window, 0);
        auto* text = child<QPlainTextEdit>(&window, "超级编辑框1");
        const QString article =
            QStringLiteral("网站优化是一项长期的工作。很多站长在做网站的时候，总是希望排名能够快速提升。");
        text->setPlainText(article);
        ui::MessageBoxRecorder boxes;
        QSignalSpy completed(&window, &MainWindow::rewriteCompleted);

        // The request reaches the service, which dies before it reads it.
        rewrited->hold();
        child<QPushButton>(&window, "原创按钮4")->click();
        // Kill only once the request has arrived. An earlier kill would test a refused connection
        // instead of a call that breaks off half-way.
        QTRY_VERIFY_WITH_TIMEOUT(rewrited->requestWaiting(), 30000);
        rewrited->killHard();
        // Counts instead of calling wait(): the signal could already have come while an earlier
        // line was running the event loop, and wait() would then sit out its time for another one.
        QTRY_COMPARE_WITH_TIMEOUT(completed.count(), 1, 60000);
        const QList<ui::ShownMessage> shown = boxes.takeShown();
        QCOMPARE(shown.size(), 1);
        // Compared with the constant the program itself uses, so rewording the message does not
        // break the test. Its length is passed along because a string_view need not end in a zero
        // byte.
        QCOMPARE(shown[0].text, QString::fromUtf8(rewrite_messages::kCallFailed.data(),
                                                  static_cast<qsizetype>(rewrite_messages::kCallFailed.size())));
        QVERIFY(controlsEnabled(&window, true));
        QCOMPARE(text->toPlainText(), article);
        QVERIFY(text->isVisible());
        QVERIFY(!client->connected());
        QCOMPARE(ReadLineListFile(fixture.file("图片链接地址.txt")).size(), std::size_t{3});
        QVERIFY(site.requests().empty());

        // Back on its address, the service is found by the next rewrite, which goes the whole road.
        rewrited = std::make_unique<test_support::ServiceProcess>(std::vector<std::string>{"--seed", "1"}, port);
        // The assignment above starts the new process before it lets go of the old object. The
        // port is free by then because killHard had already ended the first process.
        QCOMPARE(rewrited->port(), port);
        QSignalSpy logged(&window, &MainWindow::publishLogged);
        child<QPushButton>(&window, "原创按钮4")->click();
        // The count goes on from the failed rewrite: 1 was the broken call, 2 is this one.
        QTRY_COMPARE_WITH_TIMEOUT(completed.count(), 2, 120000);
        QVERIFY(client->connected());
        QVERIFY(!window.articleText().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!logged.isEmpty(), 60000);
        QCOMPARE(site.requests().size(), std::size_t{1});
        QVERIFY(boxes.takeShown().isEmpty());
    }

    // The window starts while nobody answers, and the service appears later on the same port. The
    // rewrite has to find it without a restart of the window, and the status bar must then show
    // the new result instead of the old failure.
    void aServiceStartedAfterTheWindowIsFoundByTheNextRewrite()
    {
        // Takes a port on which connections are refused and keeps it taken, so that the first
        // attempt is sure to fail. The pointer allows it to be released half-way through the test.
        auto held = std::make_unique<test_support::RefusingPort>();
        const int port = held->port();
        RunFixture fixture("http://127.0.0.1:1");
        WriteFlagFile(fixture.file("记录选择3.txt"), false);
        MainWindow window(fixture.run, std::make_shared<RewriteClient>(), serviceAt(port));
        window.show();
        auto* status = child<QStatusBar>(&window, "状态条1");
        // The first attempt has to be over before the service starts. Otherwise that attempt could
        // succeed and the test would not show that the rewrite connects anew.
        QTRY_VERIFY_WITH_TIMEOUT(status->currentMessage().contains("无法连接改写服务"), 60000);

        // The port must be let go before the service can listen on it, so this line cannot move
        // below the next one.
        held.reset();
        test_support::ServiceProcess rewrited({"--seed", "1"}, port);
        QCOMPARE(rewrited.port(), port);
        selectTask(window, 0);
        child<QPlainTextEdit>(&window, "超级编辑框1")
            ->setPlainText(
                QStringLiteral("网站优化是一项长期的工作。很多站长在做网站的时候，总是希望排名能够快速提升。"));
        QSignalSpy completed(&window, &MainWindow::rewriteCompleted);
        child<QPushButton>(&window, "原创按钮4")->click();
        QVERIFY(completed.wait(120000));
        QVERIFY(!window.articleText().isEmpty());
        // Has to come before the check below, which dereferences the same value for the expected
        // text. The sentence figures after the percentage are left open, as the real service
        // decides them.
        QVERIFY(window.originality().has_value());
        // The old failure is gone from the bar: it tells the latest outcome.
        QVERIFY2(status->currentMessage().startsWith(
                     QStringLiteral("改写完成，原创度 %1%（句子 ").arg(*window.originality())),
                 qPrintable(status->currentMessage()));
    }

    void settingsProblemsStayInTheConnectionReport()
    {
        RunFixture fixture("http://127.0.0.1:1");
        test_support::RefusingPort refusing;
        MainWindow window(fixture.run, std::make_shared<RewriteClient>(), serviceAt(refusing.port()));
        const std::string problem = "改写服务.ini：无法读取“主机”，使用默认值 127.0.0.1";
        // Handed over before the window is shown, so that the problem is known when the connection
        // report is put together. The report must carry both facts: no connection, and which
        // setting could not be read.
        window.setSettingsProblems({problem});
        window.show();
        auto* status = child<QStatusBar>(&window, "状态条1");
        QTRY_VERIFY_WITH_TIMEOUT(status->currentMessage().contains("无法连接改写服务"), 60000);
        QVERIFY(status->currentMessage().contains(QString::fromStdString(problem)));
    }

    // Checks the counter and the limit together: a line break counts as one character, and a text
    // of nothing but blanks is treated as no text.
    void theLengthCountsLineBreaksOnceAndBlanksAreEmpty()
    {
        RunFixture fixture("http://127.0.0.1:1");
        MainWindow window(fixture.run, std::make_shared<RewriteClient>(), serviceAt(1));
        window.show();
        ui::MessageBoxRecorder boxes;
        selectTask(window, 0);
        auto* text = child<QPlainTextEdit>(&window, "超级编辑框1");
        auto* length = child<QLabel>(&window, "字数标签");
        QCOMPARE(length->text(), QStringLiteral("0 / 2000"));
        const struct {
            int characters;
            QString shown;
        } cases[] = {{1997, "1999 / 2000"}, {1998, "2000 / 2000"}, {1999, "2001 / 2000"}};
        // The text is characters - 1 signs, two line breaks and one more sign, so two more than
        // characters in all. 1997 gives 1996 + 2 + 1 = 1999, 1998 just reaches the limit of 2000,
        // and 1999 gives 2001.
        for (const auto& c : cases) {
            // Two line breaks among the characters, each counted once.
            text->setPlainText(QString(c.characters - 1, QChar(0x5B57)) + "\n\n" + QChar(0x5B57));
            QCOMPARE(length->text(), c.shown);
        }
        // The box still holds the last case, 2001 characters, so this click is refused as too
        // long. The next text has spaces, a full-width space, a tab and line breaks and is refused
        // as empty. The boxes are compared in that order.
        child<QPushButton>(&window, "原创按钮4")->click();
        text->setPlainText(QStringLiteral("  \n\u3000\t\n"));
        child<QPushButton>(&window, "原创按钮4")->click();
        QStringList seen;
        for (const ui::ShownMessage& m : boxes.takeShown()) {
            seen << m.text;
        }
        QCOMPARE(seen, (QStringList{"内容已超出限制请删除部分内容!", "请先输入内容"}));
    }

    // An article below the task's minimum originality is shown but not posted; one above it goes
    // out. The second half uses that article to check which characters the comparison marks on
    // each side.
    void theOriginalityGateAndTheComparison()
    {
        RawHttpServer site(
            [](const RawExchange& exchange) { exchange.send(test_support::SiteAnswer("<p>发布成功</p>")); });
        RunFixture fixture(site.origin());
        // Nothing but publishing: no links, pictures or replacements change the article.
        for (const char* name : {"记录选择.txt", "记录选择1.txt", "记录选择2.txt"}) {
            WriteFlagFile(fixture.file(name), false);
        }
        OriginalitySettings gate;
        gate.minimumPercent = 50;
        // Written before the window exists, so the minimum is already on disk when the task is
        // selected.
        QVERIFY(SaveOriginalitySettings(fixture.run, kTask, gate).saved());
        // The service answers on another thread than the one that sets the reply, so both sides
        // take this lock.
        std::mutex replyMutex;
        std::string reply;
        test_support::StandInService service([&](const std::string&) {
            std::lock_guard lock(replyMutex);
            return std::optional<std::string>(reply);
        });
        MainWindow window(fixture.run, std::make_shared<RewriteClient>(), serviceAt(service.port()));
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(child<QStatusBar>(&window, "状态条1")->currentMessage().contains("已连接改写服务"),
                                 30000);
        selectTask(window, 0);
        const QString source = QStringLiteral("今天天气很好我们去公园散步吧");
        QSignalSpy completed(&window, &MainWindow::rewriteCompleted);
        QSignalSpy logged(&window, &MainWindow::publishLogged);
        // Runs one rewrite with a chosen answer. The reply is set before the click, and "返回" comes
        // first so that each round starts from an empty window. Refusals and posts both end in the
        // log, so waiting for one more entry covers either outcome.
        const auto rewrite = [&](const std::string& rewritten) {
            {
                std::lock_guard lock(replyMutex);
                reply = rewritten;
            }
            child<QPushButton>(&window, "按钮1")->click();
            child<QPlainTextEdit>(&window, "超级编辑框1")->setPlainText(source);
            const qsizetype before = logged.count();
            child<QPushButton>(&window, "原创按钮4")->click();
            // A refusal is logged as the rewrite completes, a post a little later.
            QTRY_VERIFY_WITH_TIMEOUT(logged.count() > before, 60000);
            QVERIFY(!completed.isEmpty());
        };

        // The source given back: nothing original, shown but not published.
        rewrite(source.toStdString());
        QCOMPARE(window.originality(), std::optional<int>(0));
        QCOMPARE(logged.last().first().toString(), QStringLiteral("原创度 0% 低于发布下限 50%，文章没有发布\r\n"));
        QVERIFY(window.articleText().contains(source));
        QVERIFY(site.requests().empty());

        // 6 of its 11 five-character runs are new: 55%, published.
        rewrite("今天天气很好我们去图书馆看书吧");
        // The rewrite has 15 characters and so 11 runs of five. The first 5 lie within the 9
        // characters it shares with the source; the other 6 reach 图 or beyond. 6 / 11 is 54.5
        // percent, rounded to 55, which is above the minimum of 50.
        QCOMPARE(window.originality(), std::optional<int>(55));
        QVERIFY(logged.last().first().toString().contains(QStringLiteral("发送成功")));
        QCOMPARE(site.requests().size(), std::size_t{1});

        auto* compare = child<QPushButton>(&window, "对比按钮");
        QVERIFY(compare->isEnabled());
        compare->click();
        ComparisonView* view = window.comparisonView();
        QVERIFY(view->isVisible());
        QVERIFY(!window.webEditor()->isVisible());
        QCOMPARE(view->sourceBox()->toPlainText(), source);
        const QString shown = view->rewriteBox()->toPlainText();
        // Tells whether the character at the given position has a coloured background. A text
        // cursor reports the format of the character before it, hence the + 1.
        const auto marked = [](QTextEdit* box, qsizetype at) {
            QTextCursor cursor(box->document());
            cursor.setPosition(static_cast<int>(at) + 1);
            return cursor.charFormat().background().style() != Qt::NoBrush;
        };
        // Marks show what differs from the other side. 今 opens both texts and 吧 closes both, so
        // they stay plain, although 吧 belongs to no shared run of five. 图 is only in the rewrite
        // and 公 only in the source, so each is marked on its own side.
        QVERIFY(!marked(view->rewriteBox(), shown.indexOf(QStringLiteral("今"))));
        QVERIFY(marked(view->rewriteBox(), shown.indexOf(QStringLiteral("图"))));
        QVERIFY(marked(view->sourceBox(), source.indexOf(QStringLiteral("公"))));
        QVERIFY(!marked(view->sourceBox(), source.indexOf(QStringLiteral("吧"))));
        // The button works both ways: the first click puts the comparison in the editor's place,
        // the second brings the editor back.
        compare->click();
        QVERIFY(!view->isVisible());
        QVERIFY(window.webEditor()->isVisible());
        // "返回" leaves nothing to compare.
        child<QPushButton>(&window, "按钮1")->click();
        QVERIFY(!compare->isEnabled());
    }
    // Three posts of the same title: the first goes out unasked, the second is asked about and
    // cancelled, the third is asked about and confirmed. The number of requests at the site after
    // each is the measure.
    void aTitlePublishedBeforeIsPostedAgainOnlyWhenTheUserSaysSo()
    {
        RawHttpServer site(
            [](const RawExchange& exchange) { exchange.send(test_support::SiteAnswer("<p>发布成功</p>")); });
        RunFixture fixture(site.origin());
        for (const char* name : {"记录选择.txt", "记录选择1.txt", "记录选择2.txt"}) {
            WriteFlagFile(fixture.file(name), false);
        }
        // What stands before the marker in the answer is taken as the title, the rest as the body.
        // The constant answer therefore gives every round the same title.
        test_support::StandInService service(
            [](const std::string&) { return std::optional<std::string>("同一篇文章（asasasasa)改写后的正文。"); });
        MainWindow window(fixture.run, std::make_shared<RewriteClient>(), serviceAt(service.port()));
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(child<QStatusBar>(&window, "状态条1")->currentMessage().contains("已连接改写服务"),
                                 30000);
        selectTask(window, 0);
        ui::MessageBoxRecorder boxes;
        QSignalSpy logged(&window, &MainWindow::publishLogged);
        const auto rewriteAndPost = [&] {
            child<QPushButton>(&window, "按钮1")->click();
            child<QLineEdit>(&window, "标题内容编辑框")->setText(QStringLiteral("同一篇文章"));
            child<QPlainTextEdit>(&window, "超级编辑框1")->setPlainText(QStringLiteral("原来的正文。"));
            const qsizetype before = logged.count();
            child<QPushButton>(&window, "原创按钮4")->click();
            QTRY_VERIFY_WITH_TIMEOUT(logged.count() > before, 60000);
        };
        rewriteAndPost();
        QCOMPARE(site.requests().size(), std::size_t{1});
        QVERIFY(boxes.takeShown().isEmpty());

        // The answer is queued before the click because the recorder needs it at the moment the
        // box appears. The box opens during rewriteAndPost, before control is back here.
        boxes.queueAnswers({ui::Answer::Cancel});
        rewriteAndPost();
        QCOMPARE(site.requests().size(), std::size_t{1});
        QList<ui::ShownMessage> asked = boxes.takeShown();
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked[0].buttons, ui::Buttons::OkCancel);
        // The same article under the same title: the title's question, not the near-copy's.
        QVERIFY(asked[0].text.startsWith(QStringLiteral("这个标题已经发布过：")));
        QVERIFY(logged.last().first().toString().contains(QStringLiteral("同一篇文章")));

        boxes.queueAnswers({ui::Answer::Ok});
        rewriteAndPost();
        QCOMPARE(site.requests().size(), std::size_t{2});
        QCOMPARE(boxes.takeShown().size(), 1);
        // The record holds the first and the third round. The cancelled one left no entry, so a
        // refusal does not count as published.
        QCOMPARE(ReadPublishRecord(fixture.run, kTask).size(), std::size_t{2});
    }

    // A near-copy of what the task posted lately is held with the figure in the log; the user is
    // asked, and "OK" posts it all the same.
    void aNearCopyOfARecentPostIsPostedOnlyWhenTheUserSaysSo()
    {
        RawHttpServer site(
            [](const RawExchange& exchange) { exchange.send(test_support::SiteAnswer("<p>发布成功</p>")); });
        RunFixture fixture(site.origin());
        for (const char* name : {"记录选择.txt", "记录选择1.txt", "记录选择2.txt"}) {
            WriteFlagFile(fixture.file(name), false);
        }
        std::atomic<int> calls{0};
        test_support::StandInService service([&](const std::string&) {
            // The call number becomes part of the title, 苹果丰收1, 苹果丰收2 and so on. With titles that
            // differ, the question about a repeated title cannot come up, and what is asked must
            // be about the similar text. From the second call on, the body is the reworded one.
            const int call = ++calls;
            return std::optional<std::string>(
                "苹果丰收" + std::to_string(call) + "（asasasasa)" +
                std::string(call == 1 ? test_support::kAppleHarvest : test_support::kAppleHarvestReworded));
        });
        MainWindow window(fixture.run, std::make_shared<RewriteClient>(), serviceAt(service.port()));
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(child<QStatusBar>(&window, "状态条1")->currentMessage().contains("已连接改写服务"),
                                 30000);
        selectTask(window, 0);
        ui::MessageBoxRecorder boxes;
        QSignalSpy logged(&window, &MainWindow::publishLogged);
        const auto rewriteAndPost = [&] {
            child<QPushButton>(&window, "按钮1")->click();
            child<QLineEdit>(&window, "标题内容编辑框")->setText(QStringLiteral("苹果"));
            child<QPlainTextEdit>(&window, "超级编辑框1")->setPlainText(QStringLiteral("苹果的文章。"));
            const qsizetype before = logged.count();
            child<QPushButton>(&window, "原创按钮4")->click();
            QTRY_VERIFY_WITH_TIMEOUT(logged.count() > before, 60000);
        };
        rewriteAndPost();
        QCOMPARE(site.requests().size(), std::size_t{1});
        QVERIFY(boxes.takeShown().isEmpty());

        // The expected figure is worked out with the program's own functions. The test thus fixes
        // that box and log show this number, not how high it is.
        const QString figure = QString::number(SimilarityPercent(
            ArticleFingerprint(test_support::kAppleHarvestReworded), ArticleFingerprint(test_support::kAppleHarvest)));
        boxes.queueAnswers({ui::Answer::Cancel});
        rewriteAndPost();
        QCOMPARE(site.requests().size(), std::size_t{1});
        QList<ui::ShownMessage> asked = boxes.takeShown();
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked[0].buttons, ui::Buttons::OkCancel);
        QCOMPARE(asked[0].text, QStringLiteral("与已发布的《苹果丰收1》相似度 %1%\n确定照样发布吗？").arg(figure));
        QCOMPARE(logged.last().first().toString(),
                 QStringLiteral("与已发布的《苹果丰收1》相似度 %1%，没有发布\r\n").arg(figure));
        QVERIFY(child<QStatusBar>(&window, "状态条1")->currentMessage().contains(QStringLiteral("没有发布")));

        boxes.queueAnswers({ui::Answer::Ok});
        rewriteAndPost();
        QCOMPARE(site.requests().size(), std::size_t{2});
        QCOMPARE(boxes.takeShown().size(), 1);
        QVERIFY(logged.last().first().toString().contains(QStringLiteral("发送成功")));
    }

    // The box is the task's choice, written at once; each rewrite after it asks the service so.
    void theKeepTitleBoxWritesTheTasksChoiceAndTheRewriteSendsIt()
    {
        RunFixture fixture("http://127.0.0.1:1");
        test_support::StandInService service(
            [](const std::string&) { return std::optional<std::string>("新标题（asasasasa)改写后的正文。"); });
        MainWindow window(fixture.run, std::make_shared<RewriteClient>(), serviceAt(service.port()));
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(child<QStatusBar>(&window, "状态条1")->currentMessage().contains("已连接改写服务"),
                                 30000);
        auto* box = child<QCheckBox>(&window, "保留标题选择框");
        QVERIFY(!box->isEnabled()); // no task yet
        selectTask(window, 0);
        QVERIFY(box->isEnabled());
        QVERIFY(!box->isChecked());
        ui::MessageBoxRecorder boxes;
        // calls is the total number of requests the service should have seen by then, not the
        // number for this round. Waiting for the button afterwards makes sure the rewrite is over
        // before the box is switched again.
        const auto rewrite = [&](std::size_t calls) {
            child<QLineEdit>(&window, "标题内容编辑框")->setText(QStringLiteral("原来的标题"));
            child<QPlainTextEdit>(&window, "超级编辑框1")->setPlainText(QStringLiteral("原来的正文。"));
            child<QPushButton>(&window, "原创按钮4")->click();
            QTRY_COMPARE_WITH_TIMEOUT(service.requests().size(), calls, 30000);
            QTRY_VERIFY_WITH_TIMEOUT(child<QPushButton>(&window, "原创按钮4")->isEnabled(), 30000);
        };
        box->setChecked(true);
        QVERIFY(ReadFlagFile(fixture.file("保留标题.txt")));
        rewrite(1);
        QCOMPARE(service.header(0, "X-Zendra-Keep-Title"), std::optional<std::string>("1"));
        box->setChecked(false);
        QVERIFY(!ReadFlagFile(fixture.file("保留标题.txt"), true));
        rewrite(2);
        // When the box is off the header is left out altogether; it is not sent with another
        // value. Index 1 is the second request.
        QCOMPARE(service.header(1, "X-Zendra-Keep-Title"), std::nullopt);
        // The task read again shows what is on disk.
        WriteFlagFile(fixture.file("保留标题.txt"), true);
        // The box was off and the file now says on, so only reading the task again can tick it.
        window.loadSettings();
        QVERIFY(box->isChecked());
    }

    // With queueing on, a finished article goes into the queue and not to the site. The window
    // later posts it when it looks for due posts, and a second look must not post it again.
    void theQueueSwitchQueuesTheArticleAndTheWindowPublishesItAtThePace()
    {
        RawHttpServer site(
            [](const RawExchange& exchange) { exchange.send(test_support::SiteAnswer("<p>发布成功</p>")); });
        RunFixture fixture(site.origin());
        for (const char* name : {"记录选择.txt", "记录选择1.txt", "记录选择2.txt"}) {
            WriteFlagFile(fixture.file(name), false);
        }
        test_support::StandInService service(
            [](const std::string&) { return std::optional<std::string>("排队的文章（asasasasa)改写后的正文。"); });
        MainWindow window(fixture.run, std::make_shared<RewriteClient>(), serviceAt(service.port()));
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(child<QStatusBar>(&window, "状态条1")->currentMessage().contains("已连接改写服务"),
                                 30000);
        selectTask(window, 0);
        ui::MessageBoxRecorder boxes;
        auto* queueSwitch = child<QCheckBox>(&window, "发布队列选择框");
        queueSwitch->setChecked(true);
        QVERIFY(ReadFlagFile(fixture.file("记录发布队列.txt")));
        QSignalSpy logged(&window, &MainWindow::publishLogged);
        child<QLineEdit>(&window, "标题内容编辑框")->setText(QStringLiteral("排队的文章"));
        child<QPlainTextEdit>(&window, "超级编辑框1")->setPlainText(QStringLiteral("原来的正文。"));
        child<QPushButton>(&window, "原创按钮4")->click();
        QTRY_VERIFY_WITH_TIMEOUT(logged.count() == 1, 60000);
        // The entry in the log is the same signal a post would give, so the request count in the
        // next line is what shows that nothing was sent yet.
        QCOMPARE(logged.last().first().toString(), QStringLiteral("已加入发布队列：排队的文章\r\n"));
        QCOMPARE(site.requests().size(), std::size_t{0});

        // The task's pace lets it post at once; the window's look at the queue posts it, once.
        const auto queue = PublishQueue::Open(fixture.run);
        PublishPace pace;
        // With start and end both at 0 the time of day does not hold the post back, so the result
        // does not depend on when the test is run.
        pace.startMinute = pace.endMinute = 0;
        queue->setPace(kTask, pace);
        QSignalSpy looked(&window, &MainWindow::duePostsDone);
        window.publishDueNow();
        QTRY_COMPARE_WITH_TIMEOUT(looked.count(), 1, 30000);
        QCOMPARE(site.requests().size(), std::size_t{1});
        QCOMPARE(logged.last().first().toString(),
                 QStringLiteral("发布队列：%1 排队的文章 发布成功\r\n").arg(QString::fromStdString(kTask)));
        // A look that finds nothing to post still sends duePostsDone. That lets the test wait for
        // it and then be sure that the request count stayed at 1.
        window.publishDueNow();
        QTRY_COMPARE_WITH_TIMEOUT(looked.count(), 2, 30000);
        QCOMPARE(site.requests().size(), std::size_t{1});
        QCOMPARE(queue->items(kTask).front().state, QueueState::Published);
        QVERIFY(boxes.takeShown().isEmpty());
    }

    // An article that the pace would hold back for hours is sent at once when the user asks for it
    // in the queue window. That window only asks; the main window does the posting, seen by its
    // duePostsDone signal.
    void theQueueWindowsPublishNowIsPostedByTheMainWindow()
    {
        RawHttpServer site(
            [](const RawExchange& exchange) { exchange.send(test_support::SiteAnswer("<p>发布成功</p>")); });
        RunFixture fixture(site.origin());
        // A gap of ten hours since the last post: the article would wait all day.
        const auto queue = PublishQueue::Open(fixture.run);
        PublishPace pace;
        pace.startMinute = pace.endMinute = 0;
        pace.minGapMinutes = 600;
        queue->setPace(kTask, pace);
        const QueuedSite shaped = QueuedSiteOf(LoadTaskSettings(fixture.run, kTask));
        // Builds the past that the gap is measured from: an article is queued, claimed and
        // finished as published just now. The second article is queued after the claim, so the
        // claim cannot take it. The function passed to claimDue returns its first number, which
        // keeps chance out of the gap.
        const std::int64_t earlier = *queue->enqueue(kTask, "早先的文章", "<p>正文</p>", shaped, UnixSecondsNow());
        queue->claimDue(kTask, UnixSecondsNow(), [](int low, int) { return low; });
        queue->finishPublished(earlier, "ok", UnixSecondsNow());
        const std::int64_t id = *queue->enqueue(kTask, "等着的文章", "<p>正文</p>", shaped, UnixSecondsNow());

        MainWindow window(fixture.run, std::make_shared<RewriteClient>(), serviceAt(1));
        window.show();
        selectTask(window, 0);
        ui::MessageBoxRecorder boxes;
        QSignalSpy looked(&window, &MainWindow::duePostsDone);
        // The control half of the test. The ordinary look must leave the article alone, otherwise
        // the post below would prove nothing about "立即发布".
        window.publishDueNow();
        QTRY_COMPARE_WITH_TIMEOUT(looked.count(), 1, 30000);
        QCOMPARE(site.requests().size(), std::size_t{0});

        child<QPushButton>(&window, "发布队列按钮")->click();
        auto* queueWindow = window.findChild<PublishQueueWindow*>();
        QVERIFY(queueWindow != nullptr);
        QVERIFY(queueWindow->isModal());
        QCOMPARE(queueWindow->shownTask(), kTask);
        queueWindow->selectIds({id});
        child<QPushButton>(queueWindow, "立即发布按钮")->click();
        // The second look is started by the click in the queue window; the test does not call
        // publishDueNow again.
        QTRY_COMPARE_WITH_TIMEOUT(looked.count(), 2, 30000);
        QCOMPARE(site.requests().size(), std::size_t{1});
        // Both are published now, in the same second: which one the list shows first is open.
        QAbstractItemModel* rows = child<QTableView>(queueWindow, "发布队列列表框")->model();
        // Finds a row by its title in column 0 and gives the state shown in column 1, or an empty
        // string when the title is not listed. It reads the model afresh on each call, so
        // QTRY_COMPARE can repeat it until the list has caught up.
        const auto stateOf = [rows](const QString& title) {
            for (int row = 0; row < rows->rowCount(); ++row) {
                if (rows->data(rows->index(row, 0)).toString() == title) {
                    return rows->data(rows->index(row, 1)).toString();
                }
            }
            return QString();
        };
        QTRY_COMPARE(stateOf(QStringLiteral("等着的文章")), QStringLiteral("已发布"));
        QVERIFY(boxes.takeShown().isEmpty());
        queueWindow->close();
        QTRY_VERIFY(window.findChild<PublishQueueWindow*>() == nullptr);
    }

    void anUnusableTaskIsMarkedAndWritesNothing()
    {
        RunFixture fixture("http://127.0.0.1:1");
        // As a folder name, ".." leads out of the work folder, so files written for this task
        // would land beside it. The list replaces the one from the fixture before the window reads
        // it.
        WriteTaskList(fixture.run.taskListFile(), {kTask, ".."});
        MainWindow window(fixture.run, std::make_shared<RewriteClient>(), serviceAt(1));
        window.show();
        ui::MessageBoxRecorder boxes;
        auto* tree = child<QTreeWidget>(&window, "树型框1");
        QVERIFY(!tree->topLevelItem(1)->toolTip(0).isEmpty());
        QVERIFY(tree->topLevelItem(0)->toolTip(0).isEmpty());
        selectTask(window, 1);
        // Selecting the task already explains the problem in the status bar; the message box comes
        // only with the attempt to rewrite.
        QVERIFY(child<QStatusBar>(&window, "状态条1")->currentMessage().contains("不能用作文件夹名"));
        child<QPlainTextEdit>(&window, "超级编辑框1")->setPlainText(QStringLiteral("正文。"));
        child<QPushButton>(&window, "原创按钮4")->click();
        const QList<ui::ShownMessage> shown = boxes.takeShown();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].text, QStringLiteral("这个任务名不能用作文件夹名，请先更改任务名"));
        // Nothing of the four switch files lands in the run directory or beside the work folder.
        QVERIFY(!std::filesystem::exists(fixture.run.root() / "记录选择.txt"));
        QVERIFY(!std::filesystem::exists(fixture.run.workFolder() / "记录选择.txt"));
    }
    // A task created from the tree: "原创" usable at once, the letter filter shown off and links in
    // place. Switched on from the main window, the filter deletes letters but not a protected word;
    // the counter shows the finished article's length until "返回".
    void aNewTaskStartsWithTheFilterOffAndTheFilterKeepsProtectedWords()
    {
        RunFixture fixture("http://127.0.0.1:1");
        // The article given back as it went, protected words and all.
        test_support::StandInService service(
            [](const std::string& request) { return std::optional<std::string>(request); });
        MainWindow window(fixture.run, std::make_shared<RewriteClient>(), serviceAt(service.port()));
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(child<QStatusBar>(&window, "状态条1")->currentMessage().contains("已连接改写服务"),
                                 30000);
        auto* filter = child<QCheckBox>(&window, "字母过滤选择框");
        auto* rewrite = child<QPushButton>(&window, "原创按钮4");
        QVERIFY(!filter->isEnabled()); // no task, no filter to switch
        selectTask(window, 0);
        QVERIFY(filter->isEnabled());
        QVERIFY(filter->isChecked()); // a folder without the file keeps the filter on

        TaskTree* tasks = window.taskTree();
        ui::MessageBoxRecorder boxes;
        // newTask() opens a modal dialog and does not return until it is closed, so whatever fills
        // the dialog in has to be arranged beforehand. The timer fires inside the dialog's own
        // event loop, types the name and confirms.
        QTimer::singleShot(0, &window, [] {
            auto* dialog = QApplication::activeModalWidget();
            QVERIFY(dialog != nullptr);
            child<QLineEdit>(dialog, "编辑框1")->setText(QStringLiteral("新任务"));
            child<QPushButton>(dialog, "按钮1")->click();
        });
        tasks->newTask();
        QCOMPARE(child<QLabel>(&window, "标签14")->text(), QStringLiteral("新任务"));
        QVERIFY(rewrite->isEnabled());
        QVERIFY(!filter->isChecked());
        QVERIFY(window.settings().keywordLinksInPlace);
        QCOMPARE(window.settings().letterFilter, std::string(kFlagOff));

        QVERIFY(WriteProtectedWords(fixture.run, "新任务", {"iPhone 15 Pro"}));
        // The protected words were written behind the window's back. Going to another task and
        // returning makes it read the new task again; index 2 is the new task, after the two from
        // the fixture.
        selectTask(window, 0);
        selectTask(window, 2);
        filter->click();
        QCOMPARE(ReadLetterFilter(fixture.run, "新任务"), true);
        QCOMPARE(window.settings().letterFilter, std::string(kFlagOn));

        child<QPlainTextEdit>(&window, "超级编辑框1")
            ->setPlainText(QStringLiteral("这款iPhone 15 Pro手机支持WiFi 7和5G网络"));
        QSignalSpy completed(&window, &MainWindow::rewriteCompleted);
        rewrite->click();
        QVERIFY(!filter->isEnabled());
        QVERIFY(completed.wait(60000));
        QVERIFY(boxes.takeShown().isEmpty());
        // The filter removes WiFi and the G of 5G but keeps digits, blanks and the protected
        // iPhone 15 Pro. The blank that followed WiFi is still there, so the result reads 支持
        // 7和5网络.
        QCOMPARE(window.articleText(), QStringLiteral("这款iPhone 15 Pro手机支持 7和5网络"));
        QVERIFY(filter->isEnabled());
        auto* length = child<QLabel>(&window, "字数标签");
        // Blanks and the kept letters count too: 这款 is 2, iPhone 15 Pro is 13, 手机支持 is 4, and the
        // blank, 7, 和, 5 and 网络 make 6, together 25.
        QCOMPARE(length->text(), QStringLiteral("成文 25 字"));
        child<QPushButton>(&window, "按钮1")->click();
        QCOMPARE(length->text(), QStringLiteral("0 / 2000"));
    }

    void aFailedSaveIsNamedAndTheUsedAddressesStayUsed()
    {
        RunFixture fixture("http://127.0.0.1:1");
        WriteFlagFile(fixture.file("记录选择3.txt"), false);
        std::filesystem::remove(fixture.file("字数限制.ini"));
        // A folder under the file's name makes writing that one file fail, whatever rights the
        // test runs with, while the task's other files stay writable.
        std::filesystem::create_directory(fixture.file("字数限制.ini"));
        test_support::StandInService service(
            [](const std::string&) { return std::optional<std::string>("第一句。第二句。第三句。"); });
        MainWindow window(fixture.run, std::make_shared<RewriteClient>(), serviceAt(service.port()));
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(child<QStatusBar>(&window, "状态条1")->currentMessage().contains("已连接改写服务"),
                                 30000);
        selectTask(window, 0);
        ui::MessageBoxRecorder boxes;
        QSignalSpy saved(&window, &MainWindow::settingsSaved);
        child<QPlainTextEdit>(&window, "超级编辑框1")->setPlainText(QStringLiteral("原文第一句。原文第二句。"));
        child<QPushButton>(&window, "原创按钮4")->click();
        // settingsSaved marks the end of the saving, also when a file could not be written. The
        // outcome is told by the message box and the status bar, which both name the file.
        QVERIFY(saved.wait(60000));
        const QList<ui::ShownMessage> shown = boxes.takeShown();
        QCOMPARE(shown.size(), 1);
        QVERIFY(shown[0].text.contains(QStringLiteral("字数限制.ini")));
        QVERIFY(child<QStatusBar>(&window, "状态条1")->currentMessage().contains(QStringLiteral("字数限制.ini")));
        // Two pictures went in: their addresses stay used in memory, and the files the failure
        // did not concern were still written.
        QCOMPARE(window.settings().imageLinks, (LineList{"http://img.example.com/3.jpg"}));
        QCOMPARE(ReadLineListFile(fixture.file("图片链接地址.txt")), (LineList{"http://img.example.com/3.jpg"}));
    }
};

int main(int argc, char** argv)
{
    // Qt reads this attribute when the application object is created, so it has to be set before
    // that line. Embedded web views rely on the shared contexts.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    // Comes before the tests because they rely on it: the start-up test expects Qt's own buttons
    // to be in Chinese.
    ui::SetUpApplication(app);
    MainWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_main_window.moc"
