#pragma once

#include "net/cookies.h"
#include "store/run_directory.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

class QNetworkCookie;
class QWebEngineProfile;

namespace zendra::ui {

// The embedded browser's profile for one run directory, and the cookies it holds. Its files
// live in the run directory's "浏览器" folder, cookies of a session included, so a login
// survives the window and the program. One per run directory for the whole program: WebEngine
// refuses a second profile on the same storage.
class BrowserProfile : public QObject {
    Q_OBJECT
public:
    // Created on first use and kept until the application goes.
    static BrowserProfile& For(const RunDirectory& run);

    QWebEngineProfile* profile() const { return m_profile; }

    // The unexpired cookies the browser holds, HttpOnly ones included, in the order they were set.
    // WebEngine 6.4 reports only cookies set while the program runs: one kept on disk from an
    // earlier run is sent to its site but is missing here until the site sets it again.
    std::vector<BrowserCookie> cookies() const;

private:
    BrowserProfile(const QString& storageName, const QString& storagePath, QObject* parent);
    void added(const QNetworkCookie& cookie);
    void removed(const QNetworkCookie& cookie);

    // The cookie store names a cookie by these three; a cookie set again replaces its entry.
    using Key = std::tuple<QByteArray, QString, QString>; // name, domain, path
    struct Entry {
        BrowserCookie cookie;
        QDateTime expires; // invalid for a session cookie
        std::uint64_t order = 0;
    };
    static Key keyOf(const QNetworkCookie& cookie);

    QWebEngineProfile* m_profile = nullptr;
    std::map<Key, Entry> m_cookies;
    std::uint64_t m_nextOrder = 0;
};

} // namespace zendra::ui
