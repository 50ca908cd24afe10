#pragma once

#include "store/run_directory.h"

#include <QDialog>

class QGroupBox;
class QLineEdit;
class QPushButton;
class QPlainTextEdit;
class QWebEngineView;

namespace zendra {

namespace ui {
class BrowserProfile;
}

// A small browser in which the user logs in to the site's back end; "点击获取cookie" then shows
// the cookies the browser holds for the typed site (HttpOnly ones first) and "确定" hands them
// to the site settings window. The browser's profile persists under the run directory, so a
// login survives the window and the program.
class CookieCaptureWindow : public QDialog {
    Q_OBJECT
public:
    explicit CookieCaptureWindow(const RunDirectory& run, QWidget* parent = nullptr);

    QWebEngineView* browser() const { return m_browser; }

signals:
    // "确定": the cookie box's text; the title-bar close sends nothing.
    void cookieAccepted(const QString& cookie);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildControls();
    void navigate();
    void fetchCookie();
    void acceptCookie();

    ui::BrowserProfile& m_profile;
    QLineEdit* m_address = nullptr;
    QPlainTextEdit* m_cookie = nullptr;
    QGroupBox* m_cookieGroup = nullptr;
    QPushButton* m_accept = nullptr;
    QWebEngineView* m_browser = nullptr;
};

} // namespace zendra
