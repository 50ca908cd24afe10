#include "gui/widgets/web_editor.h"

#include "store/file_kinds.h"
#include "store/program_files.h"
#include "store/run_directory.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QVariantMap>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>

#include <system_error>
#include <utility>

// The page lives in a static library, whose resources are linked in only when asked for by name.
static void initEditorPageResource()
{
    Q_INIT_RESOURCE(editor_page);
}

namespace zendra {

namespace {

// The bridge's helpers, defined once per document in the application world. They look up the two
// elements on every call, since the page is a file the user may replace. Toolbar buttons are
// found by their data-editor-command attribute and wired here because page script never runs.
constexpr char16_t kBridgeScript[] = uR"js(
window.zendraEditor = window.zendraEditor || (function () {
    'use strict';
    var wired = false;
    function frame() { return document.getElementById('editor_body_area'); }
    function source() { return document.getElementById('editor_body_textarea'); }
    function body() {
        var f = frame();
        try {
            var d = f && f.contentWindow && f.contentWindow.document;
            return d && d.body ? d.body : null;
        } catch (e) {
            return null; // a frame from another origin holds nothing of ours
        }
    }
    function inSource() {
        var t = source();
        return !!t && t.style.display !== 'none';
    }
    function markMode() {
        var on = inSource();
        document.body.setAttribute('data-editor-mode', on ? 'source' : 'visual');
        document.querySelectorAll('[data-editor-command="visual"], [data-editor-command="source"]')
            .forEach(function (b) {
                b.setAttribute('aria-pressed', String((b.getAttribute('data-editor-command') === 'source') === on));
            });
    }
    function setMode(on) {
        var t = source(), f = frame(), b = body();
        if (!t || !b) return false;
        if (on !== inSource()) {
            if (on) {
                t.value = b.innerHTML;
                t.style.display = '';
                f.style.display = 'none';
            } else {
                b.innerHTML = t.value;
                t.style.display = 'none';
                f.style.display = '';
            }
        }
        markMode();
        return true;
    }
    function format(command) {
        var b = body();
        if (!b || inSource()) return;
        var value = null;
        if (command === 'createLink') {
            var box = document.getElementById('editor_link_address');
            value = box ? box.value.trim() : '';
            if (!value) return;
        }
        frame().contentWindow.focus();
        b.ownerDocument.execCommand(command, false, value);
    }
    function wire() {
        if (wired) return;
        wired = true;
        document.querySelectorAll('[data-editor-command]').forEach(function (button) {
            // Pressing a button must not take the selection out of the article.
            button.addEventListener('mousedown', function (e) { e.preventDefault(); });
            button.addEventListener('click', function () {
                var command = button.getAttribute('data-editor-command');
                if (command === 'visual' || command === 'source') {
                    setMode(command === 'source');
                } else {
                    format(command);
                }
            });
        });
        markMode();
    }
    return {
        ready: function () {
            var ok = !!source() && !!body();
            if (ok) wire();
            return ok;
        },
        show: function (html) {
            var t = source();
            if (!t) return false;
            if (t.style.display === 'none') {
                var b = body();
                if (!b) return false;
                b.innerHTML = html;
            } else {
                // The box shows its value, which stops following its text once anything has
                // set it, and innerHTML would decode the entities of the source.
                t.defaultValue = html;
                t.value = html;
            }
            return true;
        },
        read: function () {
            var t = source(), b = body();
            if (!t) return { html: '', source: false };
            return inSource() ? { html: t.value, source: true } : { html: b ? b.innerHTML : '', source: false };
        },
        setMode: setMode
    };
})();
)js";

// A JavaScript string literal holding text exactly; the article never becomes part of the code.
QString jsonStringLiteral(const QString& text)
{
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

QString qtPath(const std::filesystem::path& path)
{
    return QString::fromStdString(PathToUtf8(path));
}

} // namespace

// Keeps every frame on the editor page. The main frame may only load the page itself; the other
// frames only while that page loads, so a refresh, a frame or a form inside an article goes
// nowhere, local files included.
class EditorWebPage : public QWebEnginePage {
public:
    explicit EditorWebPage(QObject* parent) : QWebEnginePage(QWebEngineProfile::defaultProfile(), parent) {}

    QUrl pageUrl;
    bool framesMayLoad = false;
    std::function<void(const QUrl&)> refused;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override
    {
        const bool allowed =
            isMainFrame ? !pageUrl.isEmpty() && url.adjusted(QUrl::RemoveFragment) == pageUrl : framesMayLoad;
        if (!allowed && refused) {
            refused(url);
        }
        return allowed;
    }
};

WebEditor::WebEditor(QWidget* parent)
    : QWebEngineView(parent), m_page(new EditorWebPage(this)), m_alive(std::make_shared<WebEditor*>(this))
{
    QWebEngineSettings* settings = m_page->settings();
    settings->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    // The article's pictures live on the user's image server; they must show. Script stays off
    // and no frame can navigate, so a remote address can only ever be a picture.
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    settings->setAttribute(QWebEngineSettings::HyperlinkAuditingEnabled, false);
    settings->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);

    m_page->refused = [this](const QUrl& url) { emit navigationRefused(url); };
    connect(m_page, &QWebEnginePage::loadingChanged, this,
            [this](const QWebEngineLoadingInfo& info) { onLoadingChanged(info); });
    setPage(m_page);
}

WebEditor::~WebEditor()
{
    // The page outlives this part of the object; nothing it reports may reach it any more.
    m_page->refused = {};
    disconnect(m_page, nullptr, this, nullptr);
}

bool WebEditor::InstallEditorPage(const RunDirectory& run)
{
    const std::filesystem::path target = run.editorPage();
    std::error_code ec;
    // The page is loaded with the rights of local files; a link under its name would have the
    // editor open, or the install write, a file of the user's.
    if (const auto standing = std::filesystem::symlink_status(target, ec); std::filesystem::exists(standing)) {
        if (!std::filesystem::is_regular_file(standing)) {
            ReportRefusedFile(target, std::filesystem::is_symlink(standing));
            return false;
        }
        return true;
    }

    // The page installed beside the program (share/zendra/html.htm) comes first, so an installation
    // can bring its own; the copy built into the program serves when there is none.
    QByteArray bytes;
    const std::filesystem::path shipped = ProgramDataFolder() / "html.htm";
    if (QFile file(qtPath(shipped)); std::filesystem::is_regular_file(shipped, ec) && file.open(QIODevice::ReadOnly)) {
        bytes = file.readAll();
    }
    if (bytes.isEmpty()) {
        static const bool resourceReady = (initEditorPageResource(), true);
        (void)resourceReady;
        QFile builtIn(QStringLiteral(":/zendra/html.htm"));
        if (!builtIn.open(QIODevice::ReadOnly)) {
            return false;
        }
        bytes = builtIn.readAll();
    }

    std::filesystem::create_directories(target.parent_path(), ec);
    return WriteFileAtomically(target, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

void WebEditor::loadEditorPage(const std::filesystem::path& page)
{
    std::error_code ec;
    const std::filesystem::path absolute = page.empty() ? page : std::filesystem::absolute(page, ec);
    m_pagePath = ec ? page : absolute;
    m_pageUrl = m_pagePath.empty() ? QUrl() : QUrl::fromLocalFile(qtPath(m_pagePath));
    m_loaded = false;
    ++m_loadSerial;
    m_page->pageUrl = m_pageUrl;
    if (m_pageUrl.isEmpty()) {
        // Nothing to navigate to; answer the way a failed load does, after the caller returns.
        QMetaObject::invokeMethod(
            this, [this] { emit editorPageLoaded(false); }, Qt::QueuedConnection);
        return;
    }
    m_page->load(m_pageUrl);
}

void WebEditor::reloadEditorPage()
{
    loadEditorPage(m_pagePath);
}

void WebEditor::onLoadingChanged(const QWebEngineLoadingInfo& info)
{
    switch (info.status()) {
    case QWebEngineLoadingInfo::LoadStartedStatus:
        ++m_loadSerial;
        m_loaded = false;
        m_page->framesMayLoad = true;
        return;
    case QWebEngineLoadingInfo::LoadStoppedStatus:
        m_page->framesMayLoad = false;
        return;
    case QWebEngineLoadingInfo::LoadFailedStatus:
    case QWebEngineLoadingInfo::LoadSucceededStatus:
        break;
    }
    m_page->framesMayLoad = false;
    // A load that a later one replaced reports too; only the current page decides.
    if (info.url().adjusted(QUrl::RemoveFragment) != m_pageUrl) {
        return;
    }
    if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus) {
        m_loaded = false;
        emit editorPageLoaded(false);
        return;
    }
    const quint64 serial = m_loadSerial;
    runBridge(QStringLiteral("zendraEditor.ready()"), [this, serial](const QVariant& ready) {
        if (serial != m_loadSerial) {
            return;
        }
        m_loaded = ready.toBool();
        emit editorPageLoaded(m_loaded);
    });
}

void WebEditor::runBridge(const QString& call, std::function<void(const QVariant&)> done) const
{
    const std::weak_ptr<WebEditor*> alive = m_alive;
    const QString script = QString::fromUtf16(kBridgeScript) + call + u';';
    m_page->runJavaScript(script, QWebEngineScript::ApplicationWorld,
                          [alive, done = std::move(done)](const QVariant& result) {
                              if (!alive.expired() && done) {
                                  done(result);
                              }
                          });
}

void WebEditor::showHtml(const QString& html)
{
    if (!m_loaded) {
        return;
    }
    runBridge(QStringLiteral("zendraEditor.show(") + jsonStringLiteral(html) + u')', [this](const QVariant& written) {
        if (written.toBool()) {
            emit articleShown();
        }
    });
}

void WebEditor::readArticle(std::function<void(QString html, bool sourceMode)> done) const
{
    runBridge(QStringLiteral("zendraEditor.read()"), [done = std::move(done)](const QVariant& result) {
        const QVariantMap article = result.toMap();
        done(article.value(QStringLiteral("html")).toString(), article.value(QStringLiteral("source")).toBool());
    });
}

void WebEditor::setSourceMode(bool on)
{
    if (!m_loaded) {
        return;
    }
    runBridge(on ? QStringLiteral("zendraEditor.setMode(true)") : QStringLiteral("zendraEditor.setMode(false)"), {});
}

} // namespace zendra
