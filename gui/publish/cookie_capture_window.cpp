#include "gui/publish/cookie_capture_window.h"

#include "gui/publish/browser_profile.h"
#include "gui/widgets/controls.h"
#include "net/cookies.h"

#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace zendra {

namespace {

using ui::Place;
using ui::PlaceButton;

// A login page runs its own script, but neither it nor a typed address reaches the user's files.
class CapturePage : public QWebEnginePage {
public:
    CapturePage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent)
    {
        QWebEngineSettings* s = settings();
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
        s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
        s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
        s->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
        // A page that loads must not pull the focus away from the address box while the user types.
        s->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override
    {
        return !url.isLocalFile() && url.scheme().compare(QLatin1String("qrc"), Qt::CaseInsensitive) != 0;
    }
};

bool isPlainEnter(const QKeyEvent& key)
{
    const Qt::KeyboardModifiers modifiers = key.modifiers() & ~Qt::KeypadModifier;
    return (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter) && modifiers == Qt::NoModifier;
}

} // namespace

CookieCaptureWindow::CookieCaptureWindow(const RunDirectory& run, QWidget* parent)
    : QDialog(parent), m_profile(ui::BrowserProfile::For(run))
{
    setWindowTitle(QStringLiteral("浏览器获取cookie"));
    // The page area takes what the window has: a login page needs more than a strip of it.
    setMinimumSize(636, 379);
    resize(900, 640);
    setModal(true);
    buildControls();
}

void CookieCaptureWindow::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    // The rows below the page keep their height and follow the bottom edge.
    const int w = width();
    const int h = height();
    m_browser->setGeometry(8, 42, w - 28, h - 42 - 123);
    m_cookieGroup->setGeometry(0, h - 117, w - 20, 58);
    m_cookie->setGeometry(7, 13, w - 35, 40);
    m_accept->setGeometry(w - 118, h - 57, 96, 24);
}

void CookieCaptureWindow::buildControls()
{
    ui::PlaceLabel(this, "后台地址标签1", "后台地址：", 8, 9, 56, 24);
    m_address = Place<QLineEdit>(this, "网页登陆地址编辑框1", 70, 8, 352, 28);
    auto* go = PlaceButton(this, "访问网页按钮", "→", 433, 9, 48, 24);
    auto* fetch = PlaceButton(this, "获取cookie按钮", "点击获取cookie", 488, 8, 120, 24);

    m_browser = Place<QWebEngineView>(this, "互联网浏览器1", 8, 42, 608, 214);
    m_browser->setPage(new CapturePage(m_profile.profile(), m_browser));

    m_cookieGroup = Place<QGroupBox>(this, "分组框1", 0, 262, 616, 58);
    m_cookieGroup->setTitle(QStringLiteral("cookie"));
    m_cookie = Place<QPlainTextEdit>(m_cookieGroup, "cookie信息编辑框1", 7, 13, 601, 40);

    m_accept = PlaceButton(this, "确定保存cookie按钮", "确定", 518, 322, 96, 24);
    auto* accept = m_accept;
    // The address box shows where the page went (a login redirects), unless the user is typing.
    connect(m_browser, &QWebEngineView::urlChanged, this, [this](const QUrl& url) {
        if (!m_address->hasFocus() && !url.isEmpty()) {
            m_address->setText(url.toString());
        }
    });

    // Enter belongs to the address box alone; the label only keeps the name Enter's receiver has
    // always had, for tools that look for it.
    ui::PlaceLabel(this, "热键标签2", "", 520, 40, 88, 24)->hide();
    m_address->installEventFilter(this);
    m_cookie->installEventFilter(this);

    // Enter must not press a button of the dialog behind the user's back.
    for (QPushButton* button : {go, fetch, accept}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    setTabOrder(m_address, go);
    setTabOrder(go, fetch);

    connect(go, &QPushButton::clicked, this, &CookieCaptureWindow::navigate);
    connect(fetch, &QPushButton::clicked, this, &CookieCaptureWindow::fetchCookie);
    connect(accept, &QPushButton::clicked, this, &CookieCaptureWindow::acceptCookie);
}

bool CookieCaptureWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && isPlainEnter(*static_cast<QKeyEvent*>(event))) {
        // In the cookie box Enter does nothing at all: a line break would end up in the cookie.
        if (watched == m_address) {
            navigate();
        }
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void CookieCaptureWindow::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    m_address->setFocus(Qt::OtherFocusReason);
}

void CookieCaptureWindow::navigate()
{
    const QString typed = m_address->text().trimmed();
    if (typed.isEmpty()) {
        return;
    }
    // The address goes as typed; one without a scheme ("www.site.test/admin/") gets the http://
    // a browser's address bar would give it, since WebEngine loads nothing without one.
    m_browser->setUrl(QUrl::fromUserInput(typed));
}

void CookieCaptureWindow::fetchCookie()
{
    const std::string typed = m_address->text().toStdString();
    if (typed.empty()) {
        return;
    }
    m_cookie->setPlainText(ui::Qs(SiteCookies(CookieLookupAddress(typed), m_profile.cookies())));
}

void CookieCaptureWindow::acceptCookie()
{
    emit cookieAccepted(m_cookie->toPlainText());
    accept();
}

} // namespace zendra
