#pragma once

#include "gui/app/due_post_poller.h"
#include "gui/app/service_connection.h"
#include "gui/widgets/background_work.h"
#include "rewrite/rewrite_client.h"
#include "rewrite/rewrite_job.h"
#include "rewrite/service_settings.h"
#include "road/article_road.h"
#include "store/run_directory.h"
#include "store/task_settings.h"

#include <QString>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTreeWidget;

namespace zendra {

class ComparisonView;
struct ImageEngineState;
class TaskTree;
class WebEditor;

inline constexpr const char* kMainWindowTitle = "ZendraSEO伪原创引擎v1.2 Beta版";

// The hub: the task tree, the switches of the shaping steps, the article area with its two
// faces (text editor before a rewrite, editor page after it) and the posting log. The current
// task's settings live in one record here; workers get copies and hand results back.
class MainWindow : public QWidget {
    Q_OBJECT
public:
    // Given localServiceProgram, the window starts that rewrite service on this machine when the
    // settings name this machine and nothing answers there (ServiceConnection).
    MainWindow(RunDirectory run, std::shared_ptr<RewriteClient> client, ServiceSettings service,
               std::filesystem::path localServiceProgram = {}, QWidget* parent = nullptr);
    ~MainWindow() override;

    // The current task's settings as they stand, switches included.
    TaskSettings settings() const;
    // The finished article of the last rewrite (HTML), empty after "返回".
    QString articleText() const { return m_articleText; }
    // The article the last finished rewrite started from, as the user typed it.
    QString sourceText() const { return m_sourceText; }
    // The last finished rewrite's originality (see OriginalityPercent); nothing when it had none.
    std::optional<int> originality() const { return m_originality; }
    ComparisonView* comparisonView() const { return m_comparison; }
    const ServiceConnection& serviceConnection() const { return m_connection; }
    TaskTree* taskTree() const { return m_tasks; }
    WebEditor* webEditor() const { return m_webEditor; }
    // Workers of this window (rewrite, publishing, saving); tests wait on them.
    ui::BackgroundWork& work() { return m_work; }

    // Fills the record and the window from the selected task's folder.
    void loadSettings();
    // What could not be read in the service settings file; the status bar keeps saying it with
    // every connection report, since the defaults it fell back to decide where rewrites go.
    void setSettingsProblems(const std::vector<std::string>& problems) { m_connection.setSettingsProblems(problems); }

    // Looks at the publishing queue now rather than at the next minute; tests call it.
    void publishDueNow() { m_duePosts.publishDue(); }

signals:
    // A look at the publishing queue has ended (its posts logged).
    void duePostsDone();
    // The completion step has shown the article (or would have, without an editor page).
    void rewriteCompleted();
    // A posting-log line was appended; the settings saver has finished.
    void publishLogged(const QString& lines);
    void settingsSaved();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildControls();
    void startRewrite();
    // The road's reports, on the user-interface thread: the article shaped (or the rewrite failed),
    // the task saved, and what became of the article.
    void completeRewrite(const RoadArticle& article, const QString& source);
    void showSaved(const TaskSaveOutcome& saved);
    void showDelivery(const DeliveryOutcome& outcome, const TaskSettings& site, const FinishedArticle& article);
    // Posts a finished article again with force, once the user has confirmed it.
    void publishAgain(const TaskSettings& site, const FinishedArticle& article);
    void appendLog(const QString& crlfLines);
    void showArticleLength();
    void showComparison(bool on);
    void back();
    void paste();
    void setRewriteControlsEnabled(bool enabled);
    void switchToggled();
    // The keyword, replacement and site publish settings windows, for the current task.
    template <typename Window> void openSettingsWindow();
    void openImageEngineWindow();
    void openBatchWindow();
    void openQueueWindow();
    void openServiceSettingsWindow();
    // The rewrite's own connection attempt reports through here.
    void reportConnection(const ConnectOutcome& outcome, const ServiceSettings& service)
    {
        m_connection.reportConnection(outcome, service);
    }
    // The record becomes the current task's settings and the switches show it.
    void showSettings(const TaskSettings& loaded);
    void showStatus(const QString& text);
    void queueSwitchToggled(bool on);
    void letterFilterToggled(bool on);
    void keepTitleToggled(bool on);
    void loadEditorPage();
    void editorPageLoaded(bool ok);
    void showFinishedArticle(const QString& html);

    RunDirectory m_run;
    std::shared_ptr<RewriteClient> m_client;
    // The image engine's connection and counts outlive its window.
    std::shared_ptr<ImageEngineState> m_imageEngine;

    mutable std::mutex m_settingsMutex;
    TaskSettings m_settings;
    QString m_articleText;
    QString m_sourceText;
    std::optional<int> m_originality;

    QTreeWidget* m_tree = nullptr;
    TaskTree* m_tasks = nullptr;
    QCheckBox* m_keywordsSwitch = nullptr;
    QCheckBox* m_replacementSwitch = nullptr;
    QCheckBox* m_imagesSwitch = nullptr;
    QCheckBox* m_autoPublishSwitch = nullptr;
    QCheckBox* m_queueSwitch = nullptr;
    QCheckBox* m_letterFilter = nullptr;
    QCheckBox* m_keepTitle = nullptr;
    QPushButton* m_queueWindow = nullptr;
    QPushButton* m_serviceSettings = nullptr;
    QPushButton* m_keywordSettings = nullptr;
    QPushButton* m_replacementSettings = nullptr;
    QPushButton* m_imageSettings = nullptr;
    QPushButton* m_publishSettings = nullptr;
    QPushButton* m_originalitySettings = nullptr;
    QLabel* m_articleLength = nullptr;
    QPushButton* m_compare = nullptr;
    ComparisonView* m_comparison = nullptr;
    QLineEdit* m_title = nullptr;
    QPlainTextEdit* m_textEditor = nullptr;
    WebEditor* m_webEditor = nullptr;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_batch = nullptr;
    QPushButton* m_paste = nullptr;
    QLabel* m_taskName = nullptr;
    QLineEdit* m_categoryId = nullptr;
    QPushButton* m_rewrite = nullptr;
    QPushButton* m_back = nullptr;
    QPlainTextEdit* m_log = nullptr;
    QStatusBar* m_status = nullptr;
    // Whether the editor page can take an article; an article finished while the page still
    // loads waits for it.
    enum class PageState { Loading, Loaded, Failed };
    PageState m_pageState = PageState::Loading;
    bool m_pageRequested = false;
    std::optional<QString> m_pendingArticle;

    // The status bar's connection texts, and the publishing queue's look once a minute; each
    // joins its worker before the widgets it reports to go.
    ServiceConnection m_connection;
    DuePostPoller m_duePosts;
    // Last: its destructor joins the workers while everything they report to still exists.
    ui::BackgroundWork m_work;
};

} // namespace zendra
