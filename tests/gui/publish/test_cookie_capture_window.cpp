// The browser cookie window on a real WebEngine page served from 127.0.0.x: a login page that
// sets one HttpOnly cookie by its answer and one by script, the lookup by typed address, host-only
// cookies kept from other hosts, the Enter key, the two ways out, and the local files the page
// must not reach.

#include "gui/publish/cookie_capture_window.h"
#include "support/raw_http_server.h"
#include "support/settings_window_fixture.h"
#include "support/temp_dir.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>

using zendra::CookieCaptureWindow;
using zendra::RunDirectory;
using zendra::test_support::Child;
using zendra::test_support::httpAnswer;
using zendra::test_support::RawExchange;
using zendra::test_support::RawHttpServer;
using zendra::test_support::TempDir;

namespace {

// Generous: WebEngine starts slowly on a loaded machine. Nothing here measures time.
constexpr int kWait = 60000;

// One run directory, and so one browser profile, for the whole program: the profile lives as
// long as the application, and the folder must outlive it (see main).
std::optional<TempDir> g_runDir;

// The back end's login page: the session id comes HttpOnly with the answer, the user id is set
// by the page's script.
void loginPage(RawExchange& e)
{
    e.send(httpAnswer("HTTP/1.1 200 OK",
                      "Content-Type: text/html; charset=utf-8\r\nSet-Cookie: sid=1; Path=/; HttpOnly\r\n",
                      "<html><body><script>document.cookie = 'uid=2; path=/';</script>登录</body></html>"));
}

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

// The window's controls, found by their names.
struct Capture {
    Capture() : window(std::make_unique<CookieCaptureWindow>(RunDirectory(g_runDir->path())))
    {
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get())) {
            qFatal("the window never showed");
        }
    }

    QLineEdit* address() const { return Child<QLineEdit>(*window, "网页登陆地址编辑框1"); }
    QPlainTextEdit* cookie() const { return Child<QPlainTextEdit>(*window, "cookie信息编辑框1"); }
    QPushButton* button(const char* name) const { return Child<QPushButton>(*window, name); }
    QWebEngineView* browser() const { return Child<QWebEngineView>(*window, "互联网浏览器1"); }

    // Types the address and shows the cookie the window finds for it.
    QString fetch(const QString& typed) const
    {
        address()->setText(typed);
        QTest::mouseClick(button("获取cookie按钮"), Qt::LeftButton);
        return cookie()->toPlainText();
    }

    // Navigates with "→" and waits until the page has loaded.
    bool open(const QString& typed) const
    {
        QSignalSpy loaded(browser(), &QWebEngineView::loadFinished);
        address()->setText(typed);
        QTest::mouseClick(button("访问网页按钮"), Qt::LeftButton);
        return loaded.wait(kWait) && loaded.first().first().toBool();
    }

    QString pageText() const
    {
        auto text = std::make_shared<std::optional<QString>>();
        browser()->page()->toPlainText([text](const QString& t) { *text = t; });
        static_cast<void>(QTest::qWaitFor([&] { return text->has_value(); }, kWait));
        return text->value_or(QStringLiteral("<no answer>"));
    }

    std::unique_ptr<CookieCaptureWindow> window;
};

} // namespace

class TestCookieCaptureWindow : public QObject {
    Q_OBJECT
private slots:
    void controlsAndFocus();
    void loginCookiesHttpOnlyFirst();
    void lookupByTypedAddress();
    void hostOnlyCookiesStayWithTheirHost();
    void okSendsTheCookieBoxAndCloseSendsNothing();
    void enterNavigatesOnlyFromTheAddressBox();
    void localFilesStayClosed();
};

void TestCookieCaptureWindow::controlsAndFocus()
{
    Capture c;
    QCOMPARE(c.window->windowTitle(), QStringLiteral("浏览器获取cookie"));
    // Opens larger than its smallest size, with the page taking what the window has.
    QCOMPARE(c.window->size(), QSize(900, 640));
    QCOMPARE(c.browser()->geometry(), QRect(8, 42, 872, 475));
    QCOMPARE(c.window->minimumSize(), QSize(636, 379));
    c.window->resize(636, 379);
    QCOMPARE(c.button("访问网页按钮")->text(), QStringLiteral("→"));
    QCOMPARE(c.button("获取cookie按钮")->text(), QStringLiteral("点击获取cookie"));
    QCOMPARE(c.button("确定保存cookie按钮")->text(), QStringLiteral("确定"));
    QCOMPARE(c.browser()->geometry(), QRect(8, 42, 608, 214));
    QCOMPARE(c.cookie()->parentWidget()->objectName(), QStringLiteral("分组框1"));
    QCOMPARE(c.cookie()->geometry(), QRect(7, 13, 601, 40));
    QVERIFY(!Child<QWidget>(*c.window, "热键标签2")->isVisible());

    QVERIFY(QTest::qWaitForWindowActive(c.window.get()));
    QTRY_VERIFY(c.address()->hasFocus());

    // Where the page goes shows in the address box, once the user is not typing there.
    c.cookie()->setFocus();
    const QUrl page(QStringLiteral("data:text/html,<p>login</p>"));
    c.browser()->setUrl(page);
    QTRY_COMPARE(c.address()->text(), page.toString());

    // The profile's folder holds the site logins: the owner's alone.
    struct stat info {};
    QCOMPARE(::stat((g_runDir->path() / "浏览器").c_str(), &info), 0);
    QCOMPARE(info.st_mode & 0777, 0700u);
}

void TestCookieCaptureWindow::loginCookiesHttpOnlyFirst()
{
    RawHttpServer server(loginPage, "127.0.0.2");
    const QString site = qs(server.origin());
    {
        Capture c;
        QVERIFY(c.open(site + "/admin/login.php"));
        // The script's cookie reaches the store a moment after the page has loaded.
        QTRY_COMPARE_WITH_TIMEOUT(c.fetch(site + "/admin/login.php"), QStringLiteral("sid=1; uid=2"), kWait);
        QCOMPARE(server.requests().front().rfind("GET /admin/login.php HTTP/1.1\r\n", 0), 0u);
    }
    // The cookies stay in the browser after its window has gone: a later window finds them.
    Capture later;
    QCOMPARE(later.fetch(site + "/admin/login.php"), QStringLiteral("sid=1; uid=2"));
}

void TestCookieCaptureWindow::lookupByTypedAddress()
{
    RawHttpServer server(loginPage, "127.0.0.3");
    const std::string hostPort = "127.0.0.3:" + std::to_string(server.port());
    Capture c;
    QVERIFY(c.open(qs(server.origin() + "/admin/login.php")));
    QTRY_COMPARE_WITH_TIMEOUT(c.fetch(qs(server.origin() + "/admin/")), QStringLiteral("sid=1; uid=2"), kWait);

    const struct {
        std::string typed;
        QString expected;
    } cases[] = {
        // Nothing after the host: still the site's cookies.
        {"http://" + hostPort, QStringLiteral("sid=1; uid=2")},
        {"HTTP://" + hostPort + "/x", QStringLiteral("sid=1; uid=2")},
        {hostPort + "/admin/", QStringLiteral("sid=1; uid=2")},
        // Neither cookie was set over https, but only secure ones are withheld from http.
        {"https://" + hostPort + "/", QStringLiteral("sid=1; uid=2")},
        // Another host has none of them; the box is replaced, not left as it was.
        {"http://127.0.0.9/admin/", QString()},
        {"http:///admin/", QString()},
    };
    for (const auto& row : cases) {
        c.cookie()->setPlainText(QStringLiteral("old"));
        QCOMPARE(c.fetch(qs(row.typed)), row.expected);
    }

    // An empty address does nothing at all.
    c.cookie()->setPlainText(QStringLiteral("old"));
    QCOMPARE(c.fetch(QString()), QStringLiteral("old"));
}

// Cookies a site sets without a Domain attribute are its own: a subdomain, or another site below
// it, is offered none of them, while a cookie set for the whole domain reaches every host in it.
// The names under example.com lead to 127.0.0.1 (see main).
void TestCookieCaptureWindow::hostOnlyCookiesStayWithTheirHost()
{
    RawHttpServer server([](RawExchange& e) {
        e.send(httpAnswer("HTTP/1.1 200 OK",
                          "Content-Type: text/html; charset=utf-8\r\nSet-Cookie: sid=1; Path=/; HttpOnly\r\n"
                          "Set-Cookie: all=3; Domain=example.com; Path=/\r\n",
                          "<html><body><script>document.cookie = 'uid=2; path=/';</script>登录</body></html>"));
    });
    const QString port = QString::number(server.port());
    const auto at = [&port](const char* host) { return QStringLiteral("http://%1:%2/").arg(host, port); };
    Capture c;
    QVERIFY(c.open(at("localhost") + "admin/login.php"));
    QTRY_COMPARE_WITH_TIMEOUT(c.fetch(at("localhost")), QStringLiteral("sid=1; uid=2"), kWait);
    QCOMPARE(c.fetch(at("othersite.localhost")), QString());

    QVERIFY(c.open(at("admin.example.com") + "login.php"));
    QTRY_COMPARE_WITH_TIMEOUT(c.fetch(at("admin.example.com")), QStringLiteral("sid=1; all=3; uid=2"), kWait);
    for (const char* host : {"www.example.com", "example.com", "x.admin.example.com"}) {
        QCOMPARE(c.fetch(at(host)), QStringLiteral("all=3"));
    }
}

void TestCookieCaptureWindow::okSendsTheCookieBoxAndCloseSendsNothing()
{
    {
        Capture c;
        QSignalSpy accepted(c.window.get(), &CookieCaptureWindow::cookieAccepted);
        c.cookie()->setPlainText(QStringLiteral("sid=1; uid=2"));
        QTest::mouseClick(c.button("确定保存cookie按钮"), Qt::LeftButton);
        QCOMPARE(accepted.count(), 1);
        QCOMPARE(accepted.first().first().toString(), QStringLiteral("sid=1; uid=2"));
        QVERIFY(!c.window->isVisible());
        QCOMPARE(c.window->result(), int(QDialog::Accepted));
    }
    for (const bool byEscape : {false, true}) {
        Capture c;
        QSignalSpy accepted(c.window.get(), &CookieCaptureWindow::cookieAccepted);
        c.cookie()->setPlainText(QStringLiteral("sid=1"));
        if (byEscape) {
            QTest::keyClick(c.window.get(), Qt::Key_Escape);
        } else {
            QVERIFY(c.window->close());
        }
        QVERIFY(!c.window->isVisible());
        QCOMPARE(accepted.count(), 0);
    }
}

void TestCookieCaptureWindow::enterNavigatesOnlyFromTheAddressBox()
{
    RawHttpServer server(loginPage, "127.0.0.4");
    Capture c;
    QSignalSpy loaded(c.browser(), &QWebEngineView::loadFinished);
    c.address()->setText(qs(server.origin() + "/login"));
    c.cookie()->setPlainText(QStringLiteral("a=1"));

    c.cookie()->setFocus();
    QTest::keyClick(c.cookie(), Qt::Key_Return);
    QTest::keyClick(c.cookie(), Qt::Key_Enter, Qt::KeypadModifier);
    QTest::qWait(1000);
    QVERIFY(server.requests().empty());
    QCOMPARE(loaded.count(), 0);
    QCOMPARE(c.cookie()->toPlainText(), QStringLiteral("a=1"));
    QVERIFY(c.window->isVisible());

    c.address()->setFocus();
    QTest::keyClick(c.address(), Qt::Key_Return);
    QVERIFY(loaded.wait(kWait));
    QCOMPARE(server.requests().front().rfind("GET /login HTTP/1.1\r\n", 0), 0u);
    QVERIFY(c.window->isVisible());
}

void TestCookieCaptureWindow::localFilesStayClosed()
{
    TempDir dir;
    zendra::test_support::writeBytes(dir / "secret.html", "<p>local-secret</p>");
    const QString file = QString::fromStdString((dir / "secret.html").string());

    Capture c;
    for (const QString& typed : {file, QStringLiteral("file://") + file}) {
        c.address()->setText(typed);
        QTest::mouseClick(c.button("访问网页按钮"), Qt::LeftButton);
        QTest::qWait(1000);
        QVERIFY(!c.pageText().contains(QStringLiteral("local-secret")));
    }

    // A page from a site cannot pull the file in either.
    RawHttpServer server(
        [&](RawExchange& e) {
            e.send(httpAnswer("HTTP/1.1 200 OK", "Content-Type: text/html\r\n",
                              "<html><body><a id='l' href='file://" + file.toStdString() +
                                  "'>x</a><script>document.getElementById('l').click();</script></body></html>"));
        },
        "127.0.0.5");
    QVERIFY(c.open(qs(server.origin() + "/")));
    QTest::qWait(1000);
    QVERIFY(!c.pageText().contains(QStringLiteral("local-secret")));
    QCOMPARE(c.browser()->url().scheme(), QStringLiteral("http"));
}

int main(int argc, char** argv)
{
    // The usual way to run these is ctest, which sets both; these defaults let the program run alone.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    if (geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
    // A host name under example.com is the only way to have a domain cookie set on this machine:
    // WebEngine takes Domain= only under a known top-level domain.
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    flags += " --host-resolver-rules=\"MAP *.example.com 127.0.0.1, MAP example.com 127.0.0.1\"";
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    g_runDir.emplace();
    int status = 0;
    {
        // WebEngine shares its GL context with the application's; it must be asked for first.
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        QApplication app(argc, argv);
        TestCookieCaptureWindow test;
        status = QTest::qExec(&test, argc, argv);
    }
    g_runDir.reset();
    return status;
}

#include "test_cookie_capture_window.moc"
