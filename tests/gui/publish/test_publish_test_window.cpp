// The publish test window against a real site on 127.0.0.1: the rows the form data asks for, the
// values typed into them, the exact body the site receives, its answer, and a site that never
// answers.

#include "gui/publish/publish_test_window.h"
#include "publish/modules.h"
#include "support/raw_http_server.h"
#include "support/settings_window_fixture.h"
#include "support/temp_dir.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>
#include <QTreeWidget>

#include <memory>
#include <string>

using zendra::PublishTestInput;
using zendra::PublishTestWindow;
using zendra::test_support::Child;
using zendra::test_support::httpAnswer;
using zendra::test_support::RawExchange;
using zendra::test_support::RawHttpServer;

namespace {

// Milliseconds, and an upper limit: the waits end as soon as the awaited thing happens, so a
// generous value costs time only on failure.
constexpr int kWait = 20000;

// What the site settings window would show: this server, a cookie, a category.
std::function<PublishTestInput()> siteOf(const RawHttpServer& server)
{
    // The origin is copied into the callback, so it does not refer to the server object. Each call
    // builds a fresh input.
    return [origin = server.origin()] {
        PublishTestInput site;
        site.siteAddress = origin;
        // The tag in the address is filled from categoryId, so the request goes to /add.php?cid=7.
        site.publishPage = "/add.php?cid=[标签:分类栏目id]";
        site.publishReferrer = "/form.php";
        site.categoryId = "7";
        site.cookie = "sid=1";
        site.encodingIndex = 1; // utf8
        return site;
    };
}

std::string bodyOf(const std::string& request)
{
    // The first blank line ends the headers, and the 4 skips its own characters. A request without
    // one yields an empty body.
    const std::size_t end = request.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : request.substr(end + 4);
}

struct Tester {
    Tester(const std::string& formData, std::function<PublishTestInput()> site)
        : window(std::make_unique<PublishTestWindow>(formData, std::move(site)))
    {
        window->show();
    }

    QTreeWidget* list() const { return Child<QTreeWidget>(*window, "测试配置超级列表框"); }
    QTextEdit* value() const { return Child<QTextEdit>(*window, "修改表单值超级编辑框"); }
    QPlainTextEdit* answer() const { return Child<QPlainTextEdit>(*window, "返回内容编辑框1"); }
    QPushButton* button(const char* name) const { return Child<QPushButton>(*window, name); }

    // The text of one column for the top-level rows, in order: 0 is the tag name, 1 the value
    // given to it.
    QStringList column(int c) const
    {
        QStringList texts;
        for (int i = 0; i < list()->topLevelItemCount(); ++i) {
            texts << list()->topLevelItem(i)->text(c);
        }
        return texts;
    }

    // Selects the row, types the value and presses "修改".
    void setValue(int row, const QString& text) const
    {
        // The row has to be chosen first, because the button writes the text into the selected
        // row.
        list()->setCurrentItem(list()->topLevelItem(row));
        value()->setPlainText(text);
        QTest::mouseClick(button("修改按钮"), Qt::LeftButton);
    }

    // Returns while the request is still running. Tests wait for answerShown or watch the server
    // before checking results.
    void post() const { QTest::mouseClick(button("发布文章测试按钮"), Qt::LeftButton); }

    std::unique_ptr<PublishTestWindow> window;
};

} // namespace

class TestPublishTestWindow : public QObject {
    Q_OBJECT
private slots:
    void controls();
    void rowsValuesAndTheExactBody();
    void rawFormDataKeepsItsBars();
    void failedRequestShowsAnEmptyAnswer();
    void stalledSiteLeavesTheWindowUsable();
    void closingWhileStalledEndsThePost();
};

// Pins the texts, sizes and positions of the window. The empty site callback is fine here because
// nothing is posted.
void TestPublishTestWindow::controls()
{
    Tester t("", {});
    QCOMPARE(t.window->windowTitle(), QStringLiteral("测试配置任务"));
    QCOMPARE(t.window->size(), QSize(582, 513));
    QCOMPARE(t.list()->headerItem()->text(0), QStringLiteral("标签"));
    QCOMPARE(t.list()->headerItem()->text(1), QStringLiteral("值"));
    QCOMPARE(t.list()->columnWidth(0), 80);
    QCOMPARE(t.list()->columnWidth(1), 250);
    QCOMPARE(t.list()->geometry(), QRect(7, 15, 328, 136));
    QCOMPARE(t.button("修改按钮")->text(), QStringLiteral("修改"));
    QCOMPARE(t.button("清空值的按钮")->text(), QStringLiteral("清空"));
    QCOMPARE(t.button("发布文章测试按钮")->text(), QStringLiteral("发布文章测试"));
    QCOMPARE(t.button("发布文章测试按钮")->parentWidget()->objectName(), QStringLiteral("分组框2"));
    QCOMPARE(Child<QLabel>(*t.window, "标签1")->text(), QStringLiteral("以下为发布完成后返回的结果："));
    QCOMPARE(t.answer()->geometry(), QRect(4, 48, 560, 248));
    // Form data without tags gives no rows.
    QCOMPARE(t.list()->topLevelItemCount(), 0);
}

void TestPublishTestWindow::rowsValuesAndTheExactBody()
{
    RawHttpServer server([](RawExchange& e) {
        e.send(httpAnswer("HTTP/1.1 200 OK", "Content-Type: text/html; charset=utf-8\r\n", "发布成功<b>1</b>"));
    });
    Tester t("a=[标签:标题]&b=[标签:内容]&c=[标签:标题]&id=[标签:栏目id]&t=[系统时间戳]", siteOf(server));
    // The title tag occurs twice but gets one row. The category id and the timestamp get none, as
    // they are not values to type in.
    QCOMPARE(t.column(0), (QStringList{QStringLiteral("标题"), QStringLiteral("内容")}));
    QCOMPARE(t.column(1), (QStringList{QString(), QString()}));

    t.setValue(0, QStringLiteral("x"));
    t.setValue(1, QStringLiteral("y"));
    // Without a selected row "修改" changes nothing; "清空" empties the value box only.
    t.list()->clearSelection();
    // clearSelection() leaves the current item in place, so row 1 is still current. If the button
    // went by the current item, this "z" would replace "y".
    t.value()->setPlainText(QStringLiteral("z"));
    QTest::mouseClick(t.button("修改按钮"), Qt::LeftButton);
    QTest::mouseClick(t.button("清空值的按钮"), Qt::LeftButton);
    QCOMPARE(t.value()->toPlainText(), QString());
    QCOMPARE(t.column(1), (QStringList{QStringLiteral("x"), QStringLiteral("y")}));

    // Old text in the box proves that the new answer replaces it and is not appended.
    t.answer()->setPlainText(QStringLiteral("an older answer"));
    // Created before the post, so the signal cannot be missed.
    QSignalSpy shown(t.window.get(), &PublishTestWindow::answerShown);
    t.post();
    QVERIFY(shown.wait(kWait));
    // The tags come back as typed characters, so the answer is shown as plain text and not
    // rendered.
    QCOMPARE(t.answer()->toPlainText(), QStringLiteral("发布成功<b>1</b>"));
    QVERIFY(t.button("发布文章测试按钮")->isEnabled());

    const std::vector<std::string> requests = server.requests();
    QCOMPARE(requests.size(), 1u);
    QVERIFY(requests[0].starts_with("POST /add.php?cid=7 HTTP/1.1\r\n"));
    QVERIFY(requests[0].find("\r\nReferer: " + server.origin() + "/form.php\r\n") != std::string::npos);
    QVERIFY(requests[0].find("\r\nCookie: sid=1\r\n") != std::string::npos);
    // One row fills both places of its tag, a and c, and id comes from the site's category. The
    // timestamp tag is sent as it stands.
    QCOMPARE(bodyOf(requests[0]), std::string("a=x&b=y&c=x&id=7&t=[系统时间戳]"));

    // Values changed after a post go into the next one: each post fills a fresh copy.
    t.setValue(0, QStringLiteral("x2"));
    t.post();
    // wait() needs a new signal; the one from the first post does not satisfy it.
    QVERIFY(shown.wait(kWait));
    QCOMPARE(bodyOf(server.requests().at(1)), std::string("a=x2&b=y&c=x2&id=7&t=[系统时间戳]"));
}

// Takes form data through saving and reading a module, where a line break becomes two bars, and
// checks that posting does not turn them back.
void TestPublishTestWindow::rawFormDataKeepsItsBars()
{
    zendra::test_support::TempDir dir;
    const zendra::RunDirectory run(dir.path());
    zendra::ModuleFields module;
    // The two lines are stored as one, joined by "||", and the body later shows that same
    // separator.
    module.formData = "title=[标签:标题]\r\nbody=[标签:内容]";
    QVERIFY(zendra::SaveModule(run, "织梦", module));

    RawHttpServer server([](RawExchange& e) { e.send(httpAnswer("HTTP/1.1 200 OK", "", "ok")); });
    Tester t(zendra::ReadModuleFormData(run, "织梦"), siteOf(server));
    // Only the first row gets a value. The second stays empty, so its tag is replaced by nothing
    // and the body ends in "body=".
    t.setValue(0, QStringLiteral("标"));
    QSignalSpy shown(t.window.get(), &PublishTestWindow::answerShown);
    t.post();
    QVERIFY(shown.wait(kWait));
    // The value percent-encoded in the site's UTF-8, the stored line break still "||".
    QCOMPARE(bodyOf(server.requests().at(0)), std::string("title=%E6%A0%87||body="));
}

void TestPublishTestWindow::failedRequestShowsAnEmptyAnswer()
{
    // The site takes the request and hangs up without a word.
    RawHttpServer server([](RawExchange&) {});
    Tester t("a=[标签:标题]", siteOf(server));
    t.answer()->setPlainText(QStringLiteral("an older answer"));
    QSignalSpy shown(t.window.get(), &PublishTestWindow::answerShown);
    t.post();
    // The signal comes after a failure too, so code waiting for the end of a post is not left
    // hanging.
    QVERIFY(shown.wait(kWait));
    QCOMPARE(t.answer()->toPlainText(), QString());
    // A single request: the failed post is not repeated by itself.
    QCOMPARE(server.requests().size(), 1u);
}

void TestPublishTestWindow::stalledSiteLeavesTheWindowUsable()
{
    RawHttpServer server([](RawExchange& e) { e.stall(); });
    // Held by pointer so that the test can destroy the window at a chosen moment and time it.
    auto t = std::make_unique<Tester>("a=[标签:标题]", siteOf(server));
    QSignalSpy shown(t->window.get(), &PublishTestWindow::answerShown);
    t->post();
    // Waits until the server has the request; before that the post would not yet be stuck on the
    // site.
    QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), 1u, kWait);

    QVERIFY(!t->button("发布文章测试按钮")->isEnabled());
    QVERIFY(t->window->posting());
    QCOMPARE(t->answer()->placeholderText(), QStringLiteral("正在发布……"));
    // The window still answers the user while the site keeps it waiting.
    t->setValue(0, QStringLiteral("still typing"));
    QCOMPARE(t->column(1), QStringList{QStringLiteral("still typing")});
    // A second press while the first post runs sends nothing.
    t->post();
    // Gives a wrongly sent second request time to arrive before the count is checked.
    QTest::qWait(200);
    QCOMPARE(server.requests().size(), 1u);

    // Going away gives the post up within moments, not after the site's time-outs.
    QElapsedTimer timer;
    timer.start();
    // Destroys the window in the middle of the post. The limit below is well over what giving up
    // needs, but would catch a destructor that waits for the site.
    t.reset();
    QVERIFY2(timer.elapsed() < 10000, "the window waited for the stalled site");
    // The spy outlives the window, so this also covers a signal sent during destruction.
    QCOMPARE(shown.count(), 0);
    // Stopped after the check, so that the server hanging up cannot be what ended the post.
    server.stop();
}

void TestPublishTestWindow::closingWhileStalledEndsThePost()
{
    RawHttpServer server([](RawExchange& e) { e.stall(); });
    Tester t("a=[标签:标题]", siteOf(server));
    QSignalSpy shown(t.window.get(), &PublishTestWindow::answerShown);
    t.post();
    QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), 1u, kWait);

    // Closing hides the window, but the Tester still owns it, so its state can be examined
    // afterwards.
    QVERIFY(t.window->close());
    // The worker ends while the window still exists; the cut-short post shows nothing.
    QTRY_VERIFY_WITH_TIMEOUT(!t.window->posting(), 10000);
    // The button is usable again once the worker has ended, so a closed window is not stuck in its
    // posting state.
    QVERIFY(t.button("发布文章测试按钮")->isEnabled());
    // Unlike a request that fails, a post given up by closing sends no signal.
    QCOMPARE(shown.count(), 0);
    QCOMPARE(t.answer()->toPlainText(), QString());
    server.stop();
}

QTEST_MAIN(TestPublishTestWindow)
#include "test_publish_test_window.moc"
