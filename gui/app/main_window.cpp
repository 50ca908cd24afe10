#include "gui/app/main_window.h"

#include "gui/app/service_settings_window.h"
#include "gui/app/task_tree.h"
#include "gui/batch/batch_window.h"
#include "gui/images/image_engine_window.h"
#include "gui/publish/publish_queue_window.h"
#include "gui/publish/site_settings_window.h"
#include "gui/settings/keyword_settings_window.h"
#include "gui/settings/originality_settings_window.h"
#include "gui/settings/replacement_settings_window.h"
#include "gui/widgets/comparison_view.h"
#include "gui/widgets/controls.h"
#include "gui/widgets/message_box.h"
#include "gui/widgets/pair_list_view.h"
#include "gui/widgets/web_editor.h"
#include "images/image_engine_state.h"
#include "publish/publish_queue.h"
#include "publish/publisher.h"
#include "rewrite/protected_words.h"
#include "rewrite/rewrite_job.h"
#include "road/article_road.h"
#include "road/article_shaping.h"
#include "store/task_list.h"
#include "text/originality.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTreeWidget>

#include <filesystem>

namespace zendra {

namespace {

using ui::Place;
using ui::PlaceButton;
using ui::PlaceLabel;
using ui::Qs;

} // namespace

MainWindow::MainWindow(RunDirectory run, std::shared_ptr<RewriteClient> client, ServiceSettings service,
                       std::filesystem::path localServiceProgram, QWidget* parent)
    : QWidget(parent), m_run(std::move(run)), m_client(std::move(client)),
      m_imageEngine(std::make_shared<ImageEngineState>()),
      m_connection(m_client, std::move(service), std::move(localServiceProgram)), m_duePosts(m_run)
{
    setWindowTitle(QString::fromUtf8(kMainWindowTitle));
    setFixedSize(969, 594);
    buildControls();

    // Created: the task tree from the task list, nothing selected, the editor page, the empty
    // task's settings, then the connection in the background.
    m_tasks->loadFromFile();
    m_tree->clearSelection();
    m_tree->setCurrentItem(nullptr);
    loadEditorPage();
    loadSettings();
    connect(&m_connection, &ServiceConnection::statusChanged, this, &MainWindow::showStatus);
    m_connection.connectService();

    // What the publishing queue's looks post goes to the posting log; a queue file that cannot
    // be opened, to the status bar.
    connect(&m_duePosts, &DuePostPoller::openFailed, this, &MainWindow::showStatus);
    connect(&m_duePosts, &DuePostPoller::logged, this, [this](const QString& log) {
        appendLog(log);
        emit publishLogged(log);
    });
    connect(&m_duePosts, &DuePostPoller::done, this, &MainWindow::duePostsDone);
}

MainWindow::~MainWindow()
{
    // A rewrite under way gives up at once; its worker is joined with the others.
    m_client->close();
}

void MainWindow::buildControls()
{
    PlaceLabel(this, "标签7", "任务列表", 0, 1, 136, 24);
    m_tree = Place<QTreeWidget>(this, "树型框1", 1, 23, 134, 527);
    m_tree->setHeaderHidden(true);
    m_tree->setRootIsDecorated(false);
    m_tasks = new TaskTree(m_tree, m_run, this);

    m_keywordsSwitch = Place<QCheckBox>(this, "选择框2", 149, 14, 16, 24);
    m_keywordSettings = PlaceButton(this, "关键词设置按钮7", "关键词设置", 169, 14, 72, 24);
    m_replacementSwitch = Place<QCheckBox>(this, "选择框3", 269, 14, 19, 24);
    m_replacementSettings = PlaceButton(this, "内容引擎设置按钮8", "内容替换设置", 289, 14, 90, 24);
    // Under the replacement settings, which hold the same choice: the filter deletes the article's
    // English letters, and the user sees whether it will before pressing "原创".
    m_letterFilter = Place<QCheckBox>(this, "字母过滤选择框", 269, 38, 110, 15);
    m_letterFilter->setText(QStringLiteral("过滤英文字母"));
    m_letterFilter->setToolTip(QStringLiteral("改写后删除文章中的英文字母（保护词除外）\n"
                                              "与“内容替换设置”中的“是否过滤特殊字符”是同一个选项"));
    m_imagesSwitch = Place<QCheckBox>(this, "选择框4", 406, 18, 19, 17);
    m_imageSettings = PlaceButton(this, "图片引擎设置按钮9", "图片设置", 429, 14, 86, 24);
    m_autoPublishSwitch = Place<QCheckBox>(this, "选择框1", 538, 17, 16, 17);
    m_publishSettings = PlaceButton(this, "后台发布设置按钮", "后台发布设置", 563, 14, 88, 24);

    // Right above the title's caption, in the strip the switch row leaves free.
    m_keepTitle = Place<QCheckBox>(this, "保留标题选择框", 149, 38, 110, 15);
    m_keepTitle->setText(QStringLiteral("保留原标题"));
    m_keepTitle->setToolTip(QStringLiteral("选中时改写服务不改写标题，原样返回；不选时标题也会改写\n"
                                           "（任务的关键词和保护词在标题中保持不变）"));
    PlaceLabel(this, "标签19", "标题：", 148, 53, 43, 24);
    m_title = Place<QLineEdit>(this, "标题内容编辑框", 191, 53, 416, 24);
    // Beyond the original row of controls, in space it left free: the task's originality
    // settings, the article's length against the limit, and the side-by-side comparison.
    m_originalitySettings = PlaceButton(this, "原创设置按钮", "原创设置", 660, 14, 80, 24, "保护词与发布原创度下限");
    // Between the originality settings and the posting log's caption, the last free place in the row.
    m_queueSwitch = Place<QCheckBox>(this, "发布队列选择框", 744, 14, 72, 24);
    m_queueSwitch->setText(QStringLiteral("排队发布"));
    m_queueSwitch->setToolTip(QStringLiteral("加入发布队列：自动发布时先把文章加入发布队列，按任务的发布节奏发布\n"
                                             "（队列和节奏在“发布队列”窗口中查看和设置）"));
    m_articleLength = Place<QLabel>(this, "字数标签", 612, 53, 96, 24);
    m_articleLength->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_compare = PlaceButton(this, "对比按钮", "对比", 712, 53, 78, 24, "原文与改写结果对照，改动处高亮");
    m_compare->setCheckable(true);
    m_compare->setEnabled(false);

    auto* group = Place<QGroupBox>(this, "文章", 142, 80, 648, 388);
    group->setTitle(QStringLiteral("文章"));
    m_textEditor = Place<QPlainTextEdit>(this, "超级编辑框1", 150, 100, 632, 360);
    m_webEditor = Place<WebEditor>(this, "互联网浏览器1", 150, 100, 632, 360);
    m_webEditor->hide();
    m_comparison = Place<ComparisonView>(this, "对比视图", 150, 100, 632, 360);
    m_comparison->hide();
    showArticleLength();

    m_progress = Place<QProgressBar>(this, "进度条1", 142, 482, 256, 24);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setTextVisible(false);
    auto* caption = PlaceLabel(this, "透明标签1", "伪原创进度", 138, 487, 262, 17);
    caption->setAlignment(Qt::AlignCenter);
    caption->setAttribute(Qt::WA_TransparentForMouseEvents);
    PlaceLabel(this, "标签3", "由于原创内容采用云端处理可能会延时请耐心等待", 411, 481, 269, 24);
    m_paste = PlaceButton(this, "按钮3", "粘贴内容到编辑器", 680, 476, 112, 32);

    PlaceLabel(this, "标签13", "当前任务名称：", 146, 516, 84, 25);
    m_taskName = PlaceLabel(this, "标签14", "", 230, 516, 128, 25);
    PlaceLabel(this, "标签21", "当前栏目ID：", 360, 516, 78, 25);
    m_categoryId = Place<QLineEdit>(this, "id编辑框3", 438, 516, 104, 25);
    m_rewrite = PlaceButton(this, "原创按钮4", "原创", 557, 513, 112, 31);
    m_back = PlaceButton(this, "按钮1", "返回", 675, 513, 117, 31);

    // A few pixels right of the log's edge, so that the queue switch's caption never runs into it.
    PlaceLabel(this, "标签24", "后台发送信息记录：", 820, 19, 134, 24);
    m_log = Place<QPlainTextEdit>(this, "成功与否编辑框3", 808, 44, 144, 419);
    m_log->setReadOnly(true);
    // The batch rewrite's button, under the posting log: the one free place that moves nothing.
    m_batch = PlaceButton(this, "按钮4", "批量伪原创", 808, 476, 144, 32, "批量改写文本文件或数据库记录（Ctrl+B）");
    m_batch->setShortcut(QKeySequence(QStringLiteral("Ctrl+B")));
    // Under it, the queue window's.
    m_queueWindow = PlaceButton(this, "发布队列按钮", "发布队列", 808, 513, 144, 31, "查看发布队列，设置发布节奏");
    // Beside the status bar, under the queue window's: the rewrite service's settings.
    m_serviceSettings = PlaceButton(this, "服务设置按钮", "改写服务设置", 814, 550, 138, 28,
                                    "改写服务的地址、密钥和改写强度，测试连接");
    m_status = Place<QStatusBar>(this, "状态条1", 0, 561, 812, 20);
    m_status->setSizeGripEnabled(false);

    connect(m_tree, &QTreeWidget::itemSelectionChanged, this, &MainWindow::loadSettings);
    connect(m_tasks, &TaskTree::settingsReloadNeeded, this, &MainWindow::loadSettings);
    for (QCheckBox* box : {m_keywordsSwitch, m_replacementSwitch, m_imagesSwitch, m_autoPublishSwitch}) {
        connect(box, &QCheckBox::toggled, this, &MainWindow::switchToggled);
    }
    connect(m_keywordSettings, &QPushButton::clicked, this, [this] { openSettingsWindow<KeywordSettingsWindow>(); });
    connect(m_replacementSettings, &QPushButton::clicked, this,
            [this] { openSettingsWindow<ReplacementSettingsWindow>(); });
    connect(m_publishSettings, &QPushButton::clicked, this, [this] { openSettingsWindow<SiteSettingsWindow>(); });
    connect(m_batch, &QPushButton::clicked, this, &MainWindow::openBatchWindow);
    connect(m_queueSwitch, &QCheckBox::toggled, this, &MainWindow::queueSwitchToggled);
    connect(m_letterFilter, &QCheckBox::toggled, this, &MainWindow::letterFilterToggled);
    connect(m_keepTitle, &QCheckBox::toggled, this, &MainWindow::keepTitleToggled);
    connect(m_queueWindow, &QPushButton::clicked, this, &MainWindow::openQueueWindow);
    connect(m_serviceSettings, &QPushButton::clicked, this, &MainWindow::openServiceSettingsWindow);
    connect(m_imageSettings, &QPushButton::clicked, this, &MainWindow::openImageEngineWindow);
    connect(m_categoryId, &QLineEdit::textEdited, this, [this](const QString& text) {
        const std::lock_guard lock(m_settingsMutex);
        m_settings.site.categoryId = text.toStdString();
    });
    connect(m_originalitySettings, &QPushButton::clicked, this,
            [this] { openSettingsWindow<OriginalitySettingsWindow>(); });
    connect(m_textEditor, &QPlainTextEdit::textChanged, this, [this] {
        m_rewrite->setEnabled(true);
        showArticleLength();
    });
    connect(m_compare, &QPushButton::toggled, this, &MainWindow::showComparison);
    connect(m_rewrite, &QPushButton::clicked, this, &MainWindow::startRewrite);
    connect(m_back, &QPushButton::clicked, this, &MainWindow::back);
    connect(m_paste, &QPushButton::clicked, this, &MainWindow::paste);
    connect(m_webEditor, &WebEditor::editorPageLoaded, this, &MainWindow::editorPageLoaded);
}

void MainWindow::loadEditorPage()
{
    m_pendingArticle.reset();
    // A page still on its way comes up empty all the same. Loading it again would abort that load,
    // and the aborted load of the same page reports as a failed one: the article would then go to
    // the text box.
    if (m_pageRequested && m_pageState == PageState::Loading) {
        return;
    }
    m_pageRequested = true;
    m_pageState = PageState::Loading;
    m_webEditor->loadEditorPage(m_run.editorPage());
}

void MainWindow::editorPageLoaded(bool ok)
{
    m_pageState = ok ? PageState::Loaded : PageState::Failed;
    if (!ok) {
        showStatus(QStringLiteral("编辑器页面 html.htm 无法载入，改写后的文章将显示在文本框中"));
    }
    if (m_pendingArticle) {
        const QString html = *m_pendingArticle;
        m_pendingArticle.reset();
        showFinishedArticle(html);
        showArticleLength();
    }
}

void MainWindow::showFinishedArticle(const QString& html)
{
    // While the comparison is shown the article goes where it belongs but stays behind it; the
    // editor page may finish loading during that time.
    const bool comparing = m_compare->isChecked();
    switch (m_pageState) {
    case PageState::Loaded:
        m_textEditor->clear();
        m_textEditor->hide();
        m_webEditor->setVisible(!comparing);
        m_webEditor->showHtml(html);
        break;
    case PageState::Loading:
        // The page shows the article as soon as it is there.
        m_textEditor->clear();
        m_textEditor->hide();
        m_webEditor->setVisible(!comparing);
        m_pendingArticle = html;
        break;
    case PageState::Failed: {
        // Without the editor page the finished article stays readable, and nothing is lost.
        const QSignalBlocker blocker(m_textEditor);
        m_textEditor->setPlainText(html);
        m_textEditor->setVisible(!comparing);
        m_webEditor->hide();
        showStatus(QStringLiteral("编辑器页面 html.htm 无法载入，改写后的文章显示在文本框中"));
        break;
    }
    }
}

TaskSettings MainWindow::settings() const
{
    const std::lock_guard lock(m_settingsMutex);
    return m_settings;
}

void MainWindow::loadSettings()
{
    const std::string name = m_tasks->selectedName();
    showSettings(LoadTaskSettings(m_run, name, m_tasks->selectedIndex()));
    if (!name.empty() && !m_run.taskFolder(name)) {
        showStatus(QStringLiteral("任务“%1”：%2").arg(Qs(name), Qs(rewrite_messages::kUnusableTask)));
    }
}

void MainWindow::showSettings(const TaskSettings& loaded)
{
    {
        const std::lock_guard lock(m_settingsMutex);
        m_settings = loaded;
    }
    m_rewrite->setVisible(true);
    m_taskName->setText(Qs(loaded.taskName));
    // Setting the boxes from the record must not write the record back half-loaded.
    for (auto [box, on] :
         {std::pair{m_keywordsSwitch, loaded.keywordsSwitch}, std::pair{m_replacementSwitch, loaded.replacementSwitch},
          std::pair{m_imagesSwitch, loaded.imagesSwitch}, std::pair{m_autoPublishSwitch, loaded.autoPublishSwitch}}) {
        const QSignalBlocker blocker(box);
        box->setChecked(on);
    }
    {
        const QSignalBlocker blocker(m_queueSwitch);
        m_queueSwitch->setChecked(loaded.queueSwitch);
    }
    {
        const QSignalBlocker blocker(m_letterFilter);
        m_letterFilter->setChecked(loaded.letterFilter == kFlagOn);
    }
    {
        const QSignalBlocker blocker(m_keepTitle);
        m_keepTitle->setChecked(loaded.keepTitle);
    }
    // Without a task there is no filter to switch, nor a title choice to keep.
    m_letterFilter->setEnabled(m_run.taskFolder(loaded.taskName).has_value());
    m_keepTitle->setEnabled(m_letterFilter->isEnabled());
    m_categoryId->setText(Qs(loaded.site.categoryId));
    m_rewrite->setEnabled(true);
}

void MainWindow::switchToggled()
{
    const std::lock_guard lock(m_settingsMutex);
    m_settings.keywordsSwitch = m_keywordsSwitch->isChecked();
    m_settings.replacementSwitch = m_replacementSwitch->isChecked();
    m_settings.imagesSwitch = m_imagesSwitch->isChecked();
    m_settings.autoPublishSwitch = m_autoPublishSwitch->isChecked();
}

template <typename Window> void MainWindow::openSettingsWindow()
{
    std::string task;
    {
        const std::lock_guard lock(m_settingsMutex);
        task = m_settings.taskName;
    }
    // Modal to this window without an event loop of its own; it deletes itself when closed.
    auto* window = new Window(m_run, task, this);
    window->setAttribute(Qt::WA_DeleteOnClose);
    connect(window, &Window::reloadRequested, this, &MainWindow::loadSettings);
    window->open();
}

void MainWindow::openBatchWindow()
{
    // The batch works on a copy of the task's settings; the main window reads them again after
    // each run, when the batch has saved what its pictures used.
    auto* window = new BatchWindow(m_run, settings(), m_client, m_connection.settings(), this);
    window->setAttribute(Qt::WA_DeleteOnClose);
    connect(window, &BatchWindow::reloadRequested, this, &MainWindow::loadSettings);
    window->open();
}

void MainWindow::openImageEngineWindow()
{
    std::string task;
    {
        const std::lock_guard lock(m_settingsMutex);
        task = m_settings.taskName;
    }
    auto* window = new ImageEngineWindow(m_run, task, m_imageEngine, this);
    window->setAttribute(Qt::WA_DeleteOnClose);
    connect(window, &ImageEngineWindow::reloadRequested, this, &MainWindow::loadSettings);
    window->open();
}

void MainWindow::openQueueWindow()
{
    std::string task;
    {
        const std::lock_guard lock(m_settingsMutex);
        task = m_settings.taskName;
    }
    auto* window = new PublishQueueWindow(m_run, task, this);
    window->setAttribute(Qt::WA_DeleteOnClose);
    connect(window, &PublishQueueWindow::publishDueRequested, &m_duePosts, &DuePostPoller::publishDue);
    // What the window's own looks at the queue posted shows at once.
    connect(this, &MainWindow::duePostsDone, window, &PublishQueueWindow::duePostsDone);
    window->open();
}

void MainWindow::openServiceSettingsWindow()
{
    auto* window = new ServiceSettingsWindow(m_run, m_connection.localNote(), this);
    window->setAttribute(Qt::WA_DeleteOnClose);
    connect(window, &ServiceSettingsWindow::saved, this,
            [this](const ServiceSettings& saved) { m_connection.useSettings(saved); });
    window->open();
}

void MainWindow::queueSwitchToggled(bool on)
{
    TaskSettings current;
    {
        const std::lock_guard lock(m_settingsMutex);
        m_settings.queueSwitch = on;
        current = m_settings;
    }
    // Kept at once, like a choice made in a settings window: it is the task's, not this rewrite's.
    if (m_run.taskFolder(current.taskName)) {
        if (!WriteQueueSwitch(m_run, current.taskName, on)) {
            showStatus(ui::WriteFailedMessage(std::string(task_files::kQueueSwitch)));
        }
    }
}

void MainWindow::letterFilterToggled(bool on)
{
    TaskSettings current;
    {
        const std::lock_guard lock(m_settingsMutex);
        m_settings.letterFilter = std::string(on ? kFlagOn : kFlagOff);
        current = m_settings;
    }
    if (m_run.taskFolder(current.taskName) && !WriteLetterFilter(m_run, current.taskName, on)) {
        showStatus(ui::WriteFailedMessage(std::string(task_files::kLetterFilter)));
    }
}

void MainWindow::keepTitleToggled(bool on)
{
    TaskSettings current;
    {
        const std::lock_guard lock(m_settingsMutex);
        m_settings.keepTitle = on;
        current = m_settings;
    }
    // The task's choice, kept at once like the queue switch: the batch and zendra-cli read it too.
    if (m_run.taskFolder(current.taskName) && !WriteKeepTitle(m_run, current.taskName, on)) {
        showStatus(ui::WriteFailedMessage(std::string(task_files::kKeepTitle)));
    }
}

void MainWindow::showStatus(const QString& text)
{
    m_status->showMessage(text);
}

void MainWindow::showArticleLength()
{
    // While the editor page shows the finished article, its length: the text box behind it is empty.
    if (!m_articleText.isEmpty() && m_pageState != PageState::Failed) {
        const std::size_t finished = ArticleLength(ArticlePlainText(m_articleText).toStdString());
        m_articleLength->setText(QStringLiteral("成文 %1 字").arg(finished));
        m_articleLength->setStyleSheet(QString());
        return;
    }
    const std::size_t length = ArticleLength(m_textEditor->toPlainText().toStdString());
    m_articleLength->setText(QStringLiteral("%1 / %2").arg(length).arg(kMaxArticleUnits));
    // Past the limit the count turns red before the rewrite refuses the article.
    m_articleLength->setStyleSheet(length > kMaxArticleUnits ? QStringLiteral("color: #c00000;") : QString());
}

void MainWindow::showComparison(bool on)
{
    if (on) {
        m_comparison->showArticle(m_sourceText, m_articleText);
        m_webEditor->hide();
        m_textEditor->hide();
        m_comparison->show();
        return;
    }
    m_comparison->hide();
    // Back to the face the article had, as the user may have edited it there.
    if (m_articleText.isEmpty() || m_pageState == PageState::Failed) {
        m_textEditor->show();
    } else {
        m_webEditor->show();
    }
}

void MainWindow::setRewriteControlsEnabled(bool enabled)
{
    for (QWidget* w :
         std::initializer_list<QWidget*>{m_keywordsSwitch, m_keywordSettings, m_replacementSwitch,
                                         m_replacementSettings, m_imagesSwitch, m_imageSettings, m_tree, m_rewrite,
                                         m_paste, m_autoPublishSwitch, m_publishSettings, m_originalitySettings}) {
        w->setEnabled(enabled);
    }
    // The letter filter waits too: the rewrite's save writes it back as the rewrite began.
    m_letterFilter->setEnabled(enabled && m_run.taskFolder(settings().taskName));
}

void MainWindow::startRewrite()
{
    const TaskSettings used = settings();
    const QString source = m_textEditor->toPlainText();
    // The text box gives LF line breaks; the article travels with CR LF.
    const std::string article = NormaliseLineBreaks(source.toStdString());
    const RewriteCheck check = CheckRewriteStart(m_run, used, article);
    if (check != RewriteCheck::Ready) {
        ui::ShowMessage(this, Qs(RewriteCheckMessage(check)));
        if (check == RewriteCheck::Empty) {
            setRewriteControlsEnabled(true);
        }
        return;
    }
    setRewriteControlsEnabled(false);
    const std::string title = m_title->text().toStdString();
    const std::shared_ptr<RewriteClient> client = m_client;
    const ServiceSettings service = m_connection.settings();
    const RunDirectory run = m_run;
    m_work.start([this, client, service, run, used, title, article, source](std::stop_token stop) {
        // A service started after the window is found here, by the rewrite that needs it.
        if (!client->connected()) {
            ui::PostToUi(this, [this] { showStatus(QStringLiteral("正在连接改写服务……")); });
            const ConnectOutcome outcome = ConnectToService(*client, service);
            ui::PostToUi(this, [this, outcome, service] { reportConnection(outcome, service); });
        }
        RoadHooks hooks;
        hooks.progress = [this](int percent) {
            ui::PostToUi(this, [this, percent] { m_progress->setValue(percent); });
        };
        hooks.shaped = [this, source](const RoadArticle& shaped) {
            ui::PostToUi(this, [this, shaped, source] { completeRewrite(shaped, source); });
        };
        hooks.saved = [this](const TaskSaveOutcome& saved) { ui::PostToUi(this, [this, saved] { showSaved(saved); }); };
        hooks.posting = [this](const TaskSettings& site) {
            // A site may take its time; the user sees that the post is under way.
            ui::PostToUi(this, [this, address = Qs(site.site.siteAddress)] {
                showStatus(QStringLiteral("正在发布文章到 %1 ……").arg(address));
            });
        };
        // The category box may be edited while the service works; its text when the article goes.
        hooks.categoryId = [this] {
            const std::lock_guard lock(m_settingsMutex);
            return m_settings.site.categoryId;
        };
        hooks.limits.stop = stop;
        TaskSettings working = used;
        const ArticleRoadOutcome road =
            RunArticleRoad(run, working, {title, article, false}, ExchangeThrough(*client), hooks);
        TaskSettings site = used;
        site.site.categoryId = hooks.categoryId();
        const FinishedArticle finished{road.article.title, road.article.html, road.article.originality, false};
        ui::PostToUi(this,
                     [this, delivery = road.delivery, site, finished] { showDelivery(delivery, site, finished); });
    });
}

void MainWindow::completeRewrite(const RoadArticle& article, const QString& source)
{
    const RewriteResult& result = article.rewrite;
    if (result.status == RewriteStatus::CallFailed || result.status == RewriteStatus::ProtectedWordLost) {
        // Nothing usable came back: the user's article stays in the text editor for another try.
        const bool lost = result.status == RewriteStatus::ProtectedWordLost;
        m_progress->setValue(0);
        setRewriteControlsEnabled(true);
        const QString why = Qs(CallFailedMessage(result.failure));
        showStatus(lost ? QStringLiteral("改写结果中少了保护词，文章没有改写")
                        : why.section(QStringLiteral("，"), 0, 1));
        ui::ShowMessage(this, lost ? Qs(ProtectedWordLostMessage(result.lostWord)) : why);
        emit rewriteCompleted();
        return;
    }
    if (result.returnedTitle) {
        m_title->setText(Qs(*result.returnedTitle));
    }
    m_articleText = Qs(article.html);
    m_sourceText = source;
    m_originality = article.originality;
    m_progress->setValue(100);

    if (result.status == RewriteStatus::TimeoutReply) {
        showStatus(QStringLiteral("改写服务超时，文章没有发布，请重试"));
    } else {
        // The latest outcome replaces whatever the bar said before, an old failure included.
        showStatus(m_originality ? QStringLiteral("改写完成，") +
                                       Qs(OriginalityFiguresText(m_originality, article.clauseOriginality))
                                 : QStringLiteral("改写完成（文章太短，无法计算原创度）"));
        if (!result.picturesNotTaken.empty()) {
            const QString message =
                ui::WriteFailedMessage(result.picturesNotTaken) + QStringLiteral("，文章没有插入图片");
            showStatus(message);
            appendLog(message + QStringLiteral("\r\n"));
        }
    }
    m_compare->setEnabled(true);
    showFinishedArticle(m_articleText);
    showArticleLength();
    if (m_compare->isChecked()) {
        showComparison(true);
    }
    setRewriteControlsEnabled(true);
    emit rewriteCompleted();
}

void MainWindow::showSaved(const TaskSaveOutcome& saved)
{
    // The saver read the task back itself; the window shows that, unless the user has chosen
    // another task meanwhile.
    const TaskSettings& reloaded = saved.settings;
    if (reloaded.taskName == m_tasks->selectedName() && reloaded.taskItem == m_tasks->selectedIndex()) {
        // After a failed save this is the record as the rewrite left it: the image addresses it
        // used stay used until a save gets them to disk.
        showSettings(reloaded);
    } else {
        loadSettings();
    }
    if (saved.status == TaskSaveOutcome::Status::WriteFailed) {
        const QString message = ui::WriteFailedMessage(saved.failedFile);
        showStatus(message);
        ui::ShowMessage(this, message, {}, ui::Icon::Warning);
    }
    emit settingsSaved();
}

void MainWindow::showDelivery(const DeliveryOutcome& outcome, const TaskSettings& site, const FinishedArticle& article)
{
    const QString log = Qs(outcome.log);
    switch (outcome.delivery) {
    case Delivery::NotAsked:
        return;
    case Delivery::HeldBack:
    case Delivery::Queued:
    case Delivery::NotQueued:
        showStatus(log.trimmed());
        break;
    case Delivery::HeldAsDuplicate:
        // A near-copy of a recent article, as the figure says; the user may know it is not one.
        if (outcome.similar &&
            ui::ShowMessage(this,
                            QStringLiteral("与已发布的《%1》相似度 %2%\n确定照样发布吗？")
                                .arg(Qs(outcome.similar->title))
                                .arg(outcome.similar->similarity),
                            QStringLiteral("相似文章"), ui::Icon::Question, ui::Buttons::OkCancel) == ui::Answer::Ok) {
            publishAgain(site, article);
            return;
        }
        showStatus(log.trimmed());
        break;
    case Delivery::Posted:
        if (outcome.post.alreadyPublished) {
            // The task's publish record has this title as posted: a second post is the user's
            // decision, never the program's.
            if (ui::ShowMessage(this, QStringLiteral("这个标题已经发布过：%1\n确定再次发布吗？").arg(Qs(article.title)),
                                QStringLiteral("重复发布"), ui::Icon::Question,
                                ui::Buttons::OkCancel) == ui::Answer::Ok) {
                publishAgain(site, article);
                return;
            }
            showStatus(log.trimmed());
            break;
        }
        {
            // The rewrite's figure stays in view with the post's outcome.
            const QString figure = m_originality ? QStringLiteral("（原创度 %1%）").arg(*m_originality) : QString();
            showStatus((outcome.post.succeeded ? QStringLiteral("文章已发布")
                        : outcome.post.siteNotSetUp
                            ? QStringLiteral("网站尚未设置，文章没有发布：请先在“后台发布设置”中设置网站")
                            : QStringLiteral("文章发布失败，见右侧记录")) +
                       figure);
        }
        break;
    }
    appendLog(log);
    emit publishLogged(log);
}

void MainWindow::publishAgain(const TaskSettings& site, const FinishedArticle& article)
{
    const RunDirectory run = m_run;
    m_work.start([this, run, site, article](std::stop_token stop) {
        RoadHooks hooks;
        hooks.posting = [this](const TaskSettings& posted) {
            ui::PostToUi(this, [this, address = Qs(posted.site.siteAddress)] {
                showStatus(QStringLiteral("正在发布文章到 %1 ……").arg(address));
            });
        };
        hooks.limits.stop = stop;
        FinishedArticle forced = article;
        forced.force = true;
        const DeliveryOutcome outcome = DeliverArticle(run, site, forced, hooks);
        ui::PostToUi(this, [this, outcome, site, article] { showDelivery(outcome, site, article); });
    });
}

void MainWindow::appendLog(const QString& crlfLines)
{
    // Whole lines, as the publisher made them; the box shows LF.
    QString lines = crlfLines;
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    m_log->moveCursor(QTextCursor::End);
    m_log->insertPlainText(lines);
}

void MainWindow::back()
{
    {
        const QSignalBlocker blocker(m_compare);
        m_compare->setChecked(false);
    }
    m_compare->setEnabled(false);
    m_comparison->hide();
    loadEditorPage();
    m_articleText.clear();
    m_progress->setValue(0);
    m_webEditor->hide();
    m_textEditor->show();
    showArticleLength();
    setRewriteControlsEnabled(true);
}

void MainWindow::paste()
{
    m_textEditor->setPlainText(QApplication::clipboard()->text());
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    m_tasks->saveToFile();
    m_client->close();
    event->accept();
}

} // namespace zendra
