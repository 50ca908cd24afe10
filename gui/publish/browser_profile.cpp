#include "gui/publish/browser_profile.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QNetworkCookie>
#include <QPointer>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace zendra::ui {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBrowserFolder = "浏览器";

} // namespace

BrowserProfile& BrowserProfile::For(const RunDirectory& run)
{
    // The folder holds the site logins: the owner's alone, whoever created it.
    const fs::path folder = run.root() / PathFromUtf8(kBrowserFolder);
    std::error_code error;
    fs::create_directories(folder, error);
    // Not through a link: it would make someone else's folder, whatever it is, the owner's alone.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace | fs::perm_options::nofollow, error);
    fs::path canonical = fs::weakly_canonical(folder, error);
    if (error) {
        canonical = folder;
    }
    const QString path = QString::fromStdString(PathToUtf8(canonical));

    // Keyed by the folder itself, so two spellings of one run directory share a profile.
    static std::map<QString, QPointer<BrowserProfile>> profiles;
    QPointer<BrowserProfile>& slot = profiles[path];
    if (slot.isNull()) {
        const QByteArray digest = QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex();
        slot = new BrowserProfile(QStringLiteral("ZendraSEO-") + QString::fromLatin1(digest.left(16)), path,
                                  QCoreApplication::instance());
    }
    return *slot;
}

BrowserProfile::BrowserProfile(const QString& storageName, const QString& storagePath, QObject* parent)
    : QObject(parent), m_profile(new QWebEngineProfile(storageName, this))
{
    m_profile->setPersistentStoragePath(storagePath);
    // WebEngine would keep its cache in the user's home; everything of the browser stays here.
    m_profile->setCachePath(QDir(storagePath).filePath(QStringLiteral("Cache")));
    // A back end's login is usually a session cookie; it must outlive the program.
    m_profile->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);

    QWebEngineCookieStore* store = m_profile->cookieStore();
    connect(store, &QWebEngineCookieStore::cookieAdded, this, &BrowserProfile::added);
    connect(store, &QWebEngineCookieStore::cookieRemoved, this, &BrowserProfile::removed);
    // Asks for the cookies kept on disk, which arrive as added ones where WebEngine answers; 6.4
    // answers with nothing (seen here). Cookies a page sets are always reported.
    store->loadAllCookies();
}

BrowserProfile::Key BrowserProfile::keyOf(const QNetworkCookie& cookie)
{
    return {cookie.name(), cookie.domain(), cookie.path()};
}

void BrowserProfile::added(const QNetworkCookie& cookie)
{
    Entry entry;
    entry.cookie.name = cookie.name().toStdString();
    entry.cookie.value = cookie.value().toStdString();
    entry.cookie.domain = cookie.domain().toStdString();
    entry.cookie.path = cookie.path().toStdString();
    entry.cookie.secure = cookie.isSecure();
    entry.cookie.httpOnly = cookie.isHttpOnly();
    entry.expires = cookie.isSessionCookie() ? QDateTime() : cookie.expirationDate();
    entry.order = m_nextOrder++;
    m_cookies[keyOf(cookie)] = std::move(entry);
}

void BrowserProfile::removed(const QNetworkCookie& cookie)
{
    m_cookies.erase(keyOf(cookie));
}

std::vector<BrowserCookie> BrowserProfile::cookies() const
{
    // The store reports an expired cookie only once something touches it again.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    std::vector<const Entry*> live;
    for (const auto& [key, entry] : m_cookies) {
        if (!entry.expires.isValid() || entry.expires > now) {
            live.push_back(&entry);
        }
    }
    std::sort(live.begin(), live.end(), [](const Entry* a, const Entry* b) { return a->order < b->order; });
    std::vector<BrowserCookie> result;
    result.reserve(live.size());
    for (const Entry* entry : live) {
        result.push_back(entry->cookie);
    }
    return result;
}

} // namespace zendra::ui
