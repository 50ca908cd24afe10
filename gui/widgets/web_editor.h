#pragma once

#include <QString>
#include <QUrl>
#include <QWebEngineView>

#include <filesystem>
#include <functional>
#include <memory>

class QWebEngineLoadingInfo;

namespace zendra {

class RunDirectory;
class EditorWebPage;

// The web face of the article area: an embedded browser showing the editor page, into which
// the finished article is written.
//
// Nothing in an article may run or reach the disk: page script is off, local pages may not read
// file URLs, and once the editor page has loaded no frame may navigate anywhere. The bridge's
// own calls run in the application world, which page settings do not switch off; the article
// travels into them as a JSON string literal.
class WebEditor : public QWebEngineView {
    Q_OBJECT

public:
    explicit WebEditor(QWidget* parent = nullptr);
    ~WebEditor() override;

    // Writes the built-in editor page to run.editorPage() unless a file is there already (a
    // page of the user's own is kept). True when a page is there afterwards.
    static bool InstallEditorPage(const RunDirectory& run);

    // Navigates to the page, discarding what the view showed; editorPageLoaded tells the outcome.
    void loadEditorPage(const std::filesystem::path& page);
    // Navigates to the last page given to loadEditorPage again: the "返回" button.
    void reloadEditorPage();
    const std::filesystem::path& editorPagePath() const { return m_pagePath; }

    // The last load finished and the page has both elements the article goes into.
    bool pageLoaded() const { return m_loaded; }

    // Writes html into the face the page shows: the frame's body in the visual mode, the
    // source box otherwise. Does nothing while no usable page is loaded; articleShown follows
    // once the html is in the page.
    void showHtml(const QString& html);

    // What the page shows now and whether it is in the source mode. done is always called,
    // with an empty text when the page holds no article area, unless the view is destroyed first.
    void readArticle(std::function<void(QString html, bool sourceMode)> done) const;

    // Switches the page to the source mode (on) or the visual mode, carrying the article across.
    void setSourceMode(bool on);

signals:
    void editorPageLoaded(bool ok);
    void articleShown();
    // A frame tried to go somewhere other than the editor page (a link, a refresh, a frame in
    // the article) and was kept where it was.
    void navigationRefused(const QUrl& url);

private:
    void onLoadingChanged(const QWebEngineLoadingInfo& info);
    // Runs call in the application world after defining the bridge's helpers there.
    void runBridge(const QString& call, std::function<void(const QVariant&)> done) const;

    EditorWebPage* m_page = nullptr;
    std::filesystem::path m_pagePath;
    QUrl m_pageUrl;
    bool m_loaded = false;
    // Counts loads, so that the element check of an earlier load cannot decide a later one.
    quint64 m_loadSerial = 0;
    // Script results can arrive while the view is being destroyed; they look here first.
    std::shared_ptr<WebEditor*> m_alive;
};

} // namespace zendra
