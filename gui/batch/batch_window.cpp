#include "gui/batch/batch_window.h"

#include "gui/widgets/controls.h"
#include "gui/widgets/message_box.h"
#include "publish/publish_queue.h"
#include "store/run_directory.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace zendra {

using ui::Place;
using ui::PlaceButton;
using ui::PlaceLabel;
using ui::Qs;

namespace {

constexpr int kStoppingTickMs = 800;
const char* const kStoppingTwoDots = "正在停止中请等待..";
const char* const kStoppingThreeDots = "正在停止中请等待...";
const char* const kRunningRefusal = "请先关闭正在运行的任务";

constexpr int kReportTickMs = 100;

std::filesystem::path PathFromQt(const QString& path)
{
    return PathFromUtf8(path.toStdString());
}

QString QtFromPath(const std::filesystem::path& path)
{
    return Qs(PathToUtf8(path));
}

// "剩余约 1分05秒" for the time the entries left will take at the pace so far.
QString TimeLeftText(qint64 elapsedMs, std::size_t done, std::size_t total)
{
    if (done == 0 || done >= total) {
        return {};
    }
    const qint64 seconds = elapsedMs * static_cast<qint64>(total - done) / static_cast<qint64>(done) / 1000;
    if (seconds >= 3600) {
        return QStringLiteral("剩余约 %1小时%2分")
            .arg(seconds / 3600)
            .arg(seconds % 3600 / 60, 2, 10, QLatin1Char('0'));
    }
    if (seconds >= 60) {
        return QStringLiteral("剩余约 %1分%2秒").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    }
    return QStringLiteral("剩余约 %1秒").arg(std::max<qint64>(seconds, 1));
}

} // namespace

// Held by the database page's pause button, waited on by its worker between rows.
struct BatchWindow::PauseGate {
    std::mutex mutex;
    std::condition_variable_any resumed;
    bool paused = false;

    void set(bool value)
    {
        {
            const std::lock_guard lock(mutex);
            paused = value;
        }
        resumed.notify_all();
    }
    // A stop ends the pause too: the run stops at the next row.
    void wait(const std::stop_token& stop)
    {
        std::unique_lock lock(mutex);
        resumed.wait(lock, stop, [this] { return !paused; });
    }
};

// What a run's worker has reported and the window not yet shown. The worker only writes here; a
// timer shows it a few times a second, so a fast run costs the window one update per tick
// instead of three queued calls and a repaint per article.
struct BatchWindow::Reports {
    std::mutex mutex;
    std::string log;
    std::optional<std::pair<long long, long long>> counters;
    std::optional<std::pair<std::size_t, std::size_t>> progress;
};

BatchWindow::BatchWindow(RunDirectory run, TaskSettings settings, std::shared_ptr<RewriteClient> client,
                         ServiceSettings service, QWidget* parent)
    : QDialog(parent), m_run(std::move(run)), m_settings(std::move(settings)), m_client(std::move(client)),
      m_service(std::move(service)), m_pause(std::make_shared<PauseGate>()), m_reports(std::make_shared<Reports>())
{
    setObjectName(QStringLiteral("批量伪原创窗口"));
    setWindowTitle(QString::fromUtf8(kBatchWindowTitle));
    setFixedSize(570, 533);
    m_tabs = Place<QTabWidget>(this, "选择夹1", 6, 6, 558, 521);
    auto* textPage = new QWidget;
    textPage->setObjectName(QStringLiteral("文本批量伪原创"));
    auto* databasePage = new QWidget;
    databasePage->setObjectName(QStringLiteral("数据库批量伪原创"));
    m_tabs->addTab(textPage, QStringLiteral("文本批量伪原创"));
    m_tabs->addTab(databasePage, QStringLiteral("数据库批量伪原创"));
    buildTextPage(textPage);
    buildDatabasePage(databasePage);
    // Created: no stop is pending.
    m_stopRequested = false;
    showCounters(ProcessBatchCounters().succeeded.load(), ProcessBatchCounters().failed.load());
    if (const std::optional<DatabaseSettings> saved = LoadDatabaseSettings(DatabaseSettingsFile(m_run))) {
        showDatabaseSettings(*saved);
    }
}

BatchWindow::~BatchWindow()
{
    // A run under way ends at its next entry; a call in flight ends when the main window closes
    // the client.
    if (m_stop) {
        m_stop->request_stop();
    }
    m_pause->set(false);
}

void BatchWindow::buildTextPage(QWidget* page)
{
    auto* paths = Place<QGroupBox>(page, "分组框1", 8, 6, 536, 104);
    paths->setTitle(QStringLiteral("文件路径设置"));
    m_chooseFiles = PlaceButton(page, "选择处理文件按钮", "选择处理文件", 18, 28, 100, 28);
    m_sourceFolder = Place<QLineEdit>(page, "文件来源地址编辑框", 126, 30, 300, 24);
    m_sourceFolder->setReadOnly(true);
    m_fileCount = PlaceLabel(page, "处理文件地址标签", "共0篇文章", 434, 30, 104, 24);
    m_chooseOutput = PlaceButton(page, "文件保存地址按钮", "文件保存地址", 18, 68, 100, 28);
    m_outputFolder = Place<QLineEdit>(page, "文件保存地址编辑框", 126, 70, 408, 24);

    auto* content = Place<QGroupBox>(page, "分组框2", 8, 114, 536, 50);
    content->setTitle(QStringLiteral("内容设置"));
    m_links = Place<QCheckBox>(page, "超链接选择框", 24, 134, 110, 22);
    m_links->setText(QStringLiteral("插入超链接"));
    m_replace = Place<QCheckBox>(page, "内容替换选择框", 160, 134, 110, 22);
    m_replace->setText(QStringLiteral("内容替换"));
    m_images = Place<QCheckBox>(page, "插入图片选择框", 296, 134, 110, 22);
    m_images->setText(QStringLiteral("插入图片"));
    m_queueArticles = Place<QCheckBox>(page, "加入发布队列选择框", 420, 134, 118, 22);
    m_queueArticles->setText(QStringLiteral("加入发布队列"));
    m_queueArticles->setToolTip(QStringLiteral("写好的文章同时加入当前任务的发布队列，按发布节奏发布"));

    m_start = PlaceButton(page, "开始批量原创按钮", "开始原创", 18, 172, 100, 30);
    m_stopButton = PlaceButton(page, "停止原创按钮", "停止原创", 126, 172, 100, 30);
    m_stopButton->setEnabled(false);
    PlaceLabel(page, "标签3", "成功：", 250, 176, 40, 22);
    m_succeeded = PlaceLabel(page, "标签1", "0", 290, 176, 80, 22);
    PlaceLabel(page, "标签4", "失败：", 380, 176, 40, 22);
    m_failed = PlaceLabel(page, "失败标签2", "0", 420, 176, 80, 22);

    // Beyond the counters: how far the run is, and how long the rest will take at its pace.
    m_progress = Place<QProgressBar>(page, "批量进度条", 18, 210, 400, 18);
    m_progress->setRange(0, 1);
    m_progress->setValue(0);
    m_progress->setFormat(QStringLiteral("%v / %m"));
    m_timeLeft = PlaceLabel(page, "剩余时间标签", "", 424, 208, 120, 22);

    auto* log = Place<QGroupBox>(page, "分组框3", 8, 234, 536, 248);
    log->setTitle(QStringLiteral("处理记录"));
    m_log = Place<QPlainTextEdit>(page, "处理记录编辑框", 16, 254, 520, 220);
    m_log->setReadOnly(true);
    m_stopping = PlaceLabel(page, "透明标签1", kStoppingTwoDots, 18, 452, 200, 20);
    m_stopping->hide();
    m_stoppingTimer = new QTimer(this);
    m_stoppingTimer->setObjectName(QStringLiteral("时钟1"));
    m_stoppingTimer->setInterval(kStoppingTickMs);
    m_reportTimer = new QTimer(this);
    m_reportTimer->setInterval(kReportTickMs);
    connect(m_reportTimer, &QTimer::timeout, this, &BatchWindow::showReports);

    // The entries, one row each; the worker reads its own copy.
    m_fileList = Place<QTreeWidget>(page, "文件存储超级列表框", 0, 0, 10, 10);
    m_fileList->setHeaderLabels({QStringLiteral("标题"), QStringLiteral("内容")});
    m_fileList->hide();

    connect(m_chooseFiles, &QPushButton::clicked, this, &BatchWindow::chooseFiles);
    connect(m_chooseOutput, &QPushButton::clicked, this, &BatchWindow::chooseOutputFolder);
    connect(m_start, &QPushButton::clicked, this, &BatchWindow::startText);
    connect(m_stopButton, &QPushButton::clicked, this, &BatchWindow::requestStop);
    connect(m_stoppingTimer, &QTimer::timeout, this, &BatchWindow::tickStopping);
}

void BatchWindow::buildDatabasePage(QWidget* page)
{
    auto* connection = Place<QGroupBox>(page, "数据库连接分组框", 8, 6, 536, 112);
    connection->setTitle(QStringLiteral("数据库连接"));
    PlaceLabel(page, "数据库类型标签", "数据库类型：", 18, 28, 76, 24);
    m_dbKind = Place<QComboBox>(page, "数据库类型框", 96, 28, 110, 24);
    m_dbKind->addItems(
        {QStringLiteral("Access"), QStringLiteral("SQL Server"), QStringLiteral("MySQL"), QStringLiteral("SQLite")});
    m_dbKindNote = PlaceLabel(page, "数据库类型说明标签", "", 214, 28, 324, 24);
    m_dbKindNote->setStyleSheet(QStringLiteral("color: #b00000;"));
    // The server's rows; SQLite shows a file in their place.
    m_dbHost = Place<QLineEdit>(page, "数据库主机编辑框", 58, 58, 130, 24);
    m_dbPort = Place<QLineEdit>(page, "数据库端口编辑框", 236, 58, 56, 24);
    m_dbPort->setValidator(new QIntValidator(1, 65535, m_dbPort));
    m_dbName = Place<QLineEdit>(page, "数据库名编辑框", 352, 58, 184, 24);
    m_dbUser = Place<QLineEdit>(page, "数据库用户名编辑框", 70, 88, 118, 24);
    m_dbPassword = Place<QLineEdit>(page, "数据库密码编辑框", 236, 88, 120, 24);
    m_dbPassword->setEchoMode(QLineEdit::Password);
    m_dbServerControls = {PlaceLabel(page, "主机标签", "主机：", 18, 58, 40, 24),
                          PlaceLabel(page, "端口标签", "端口：", 196, 58, 40, 24),
                          PlaceLabel(page, "数据库名标签", "数据库：", 300, 58, 52, 24),
                          PlaceLabel(page, "数据库用户标签", "用户名：", 18, 88, 52, 24),
                          PlaceLabel(page, "数据库密码标签", "密码：", 196, 88, 40, 24),
                          m_dbHost,
                          m_dbPort,
                          m_dbName,
                          m_dbUser,
                          m_dbPassword};
    m_dbFileLabel = PlaceLabel(page, "数据库文件标签", "文件：", 18, 58, 40, 24);
    m_dbFile = Place<QLineEdit>(page, "数据库文件编辑框", 58, 58, 400, 24);
    m_dbChooseFile = PlaceButton(page, "选择数据库文件按钮", "选择文件", 464, 58, 72, 24);

    auto* table = Place<QGroupBox>(page, "数据表分组框", 8, 122, 536, 112);
    table->setTitle(QStringLiteral("数据表与字段"));
    PlaceLabel(page, "表名标签", "表名：", 18, 144, 40, 24);
    m_dbTable = Place<QLineEdit>(page, "表名编辑框", 58, 144, 130, 24);
    PlaceLabel(page, "主键字段标签", "主键字段：", 196, 144, 64, 24);
    m_dbKey = Place<QLineEdit>(page, "主键字段编辑框", 260, 144, 96, 24);
    PlaceLabel(page, "标题字段标签", "标题字段：", 18, 174, 64, 24);
    m_dbTitle = Place<QLineEdit>(page, "标题字段编辑框", 82, 174, 106, 24);
    PlaceLabel(page, "内容字段标签", "内容字段：", 196, 174, 64, 24);
    m_dbContent = Place<QLineEdit>(page, "内容字段编辑框", 260, 174, 96, 24);
    m_dbSameColumns = Place<QRadioButton>(page, "写回原字段单选框", 370, 144, 170, 24);
    m_dbSameColumns->setText(QStringLiteral("改写结果写回原字段"));
    m_dbSameColumns->setChecked(true);
    m_dbOtherColumns = Place<QRadioButton>(page, "写入其他字段单选框", 370, 174, 170, 24);
    m_dbOtherColumns->setText(QStringLiteral("写入其他字段："));
    PlaceLabel(page, "结果标题字段标签", "结果标题字段：", 18, 204, 88, 24);
    m_dbResultTitle = Place<QLineEdit>(page, "结果标题字段编辑框", 106, 204, 112, 24);
    PlaceLabel(page, "结果内容字段标签", "结果内容字段：", 226, 204, 88, 24);
    m_dbResultContent = Place<QLineEdit>(page, "结果内容字段编辑框", 314, 204, 112, 24);

    m_dbLinks = Place<QCheckBox>(page, "数据库超链接选择框", 18, 240, 100, 22);
    m_dbLinks->setText(QStringLiteral("插入超链接"));
    m_dbReplace = Place<QCheckBox>(page, "数据库内容替换选择框", 122, 240, 90, 22);
    m_dbReplace->setText(QStringLiteral("内容替换"));
    m_dbImages = Place<QCheckBox>(page, "数据库插入图片选择框", 216, 240, 90, 22);
    m_dbImages->setText(QStringLiteral("插入图片"));
    m_dbContinue = Place<QCheckBox>(page, "从上次继续选择框", 316, 240, 200, 22);
    m_dbContinue->setText(QStringLiteral("从上次停止处继续"));
    m_dbContinue->setChecked(true);

    m_dbStart = PlaceButton(page, "数据库开始按钮", "开始", 18, 268, 70, 28);
    m_dbPauseButton = PlaceButton(page, "数据库暂停按钮", "暂停", 94, 268, 70, 28);
    m_dbStop = PlaceButton(page, "数据库停止按钮", "停止", 170, 268, 70, 28);
    m_dbPauseButton->setEnabled(false);
    m_dbStop->setEnabled(false);
    auto* save = PlaceButton(page, "保存配置按钮", "保存配置", 306, 268, 74, 28);
    auto* exportButton = PlaceButton(page, "导出配置按钮", "导出配置", 384, 268, 74, 28);
    auto* importButton = PlaceButton(page, "导入配置按钮", "导入配置", 462, 268, 74, 28);
    PlaceLabel(page, "数据库成功标题标签", "成功：", 18, 302, 40, 22);
    m_dbSucceeded = PlaceLabel(page, "数据库成功标签", "0", 58, 302, 80, 22);
    PlaceLabel(page, "数据库失败标题标签", "失败：", 146, 302, 40, 22);
    m_dbFailed = PlaceLabel(page, "数据库失败标签", "0", 186, 302, 80, 22);

    auto* log = Place<QGroupBox>(page, "数据库记录分组框", 8, 326, 536, 156);
    log->setTitle(QStringLiteral("处理记录"));
    m_dbLog = Place<QPlainTextEdit>(page, "数据库记录编辑框", 16, 346, 520, 128);
    m_dbLog->setReadOnly(true);

    m_dbKind->setCurrentIndex(static_cast<int>(DatabaseKind::MySql));
    databaseKindChosen(m_dbKind->currentIndex());
    m_dbHost->setText(QStringLiteral("127.0.0.1"));
    m_dbPort->setText(QStringLiteral("3306"));
    const auto otherColumns = [this](bool other) {
        m_dbResultTitle->setEnabled(other);
        m_dbResultContent->setEnabled(other);
    };
    otherColumns(false);
    connect(m_dbOtherColumns, &QRadioButton::toggled, this, otherColumns);
    connect(m_dbKind, &QComboBox::currentIndexChanged, this, &BatchWindow::databaseKindChosen);
    connect(m_dbChooseFile, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("选择 SQLite 数据库文件"));
        if (!path.isEmpty()) {
            m_dbFile->setText(path);
        }
    });
    connect(m_dbStart, &QPushButton::clicked, this, &BatchWindow::startDatabase);
    connect(m_dbPauseButton, &QPushButton::clicked, this, &BatchWindow::togglePause);
    connect(m_dbStop, &QPushButton::clicked, this, &BatchWindow::requestStop);
    connect(save, &QPushButton::clicked, this, &BatchWindow::saveDatabaseSettings);
    connect(exportButton, &QPushButton::clicked, this, [this] {
        const QString path =
            QFileDialog::getSaveFileName(this, QStringLiteral("导出配置"), {}, QStringLiteral("配置文件 (*.ini)"));
        if (!path.isEmpty()) {
            exportDatabaseSettings(path);
        }
    });
    connect(importButton, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("导入配置"), {},
                                                          QStringLiteral("配置文件 (*.ini);;所有文件 (*)"));
        if (!path.isEmpty()) {
            importDatabaseSettings(path);
        }
    });
}

void BatchWindow::databaseKindChosen(int index)
{
    const auto kind = static_cast<DatabaseKind>(std::max(index, 0));
    m_dbKindNote->setText(Qs(DatabaseKindRefusal(kind)));
    const bool sqlite = kind == DatabaseKind::Sqlite;
    for (QWidget* w : m_dbServerControls) {
        w->setVisible(!sqlite);
    }
    for (QWidget* w : {static_cast<QWidget*>(m_dbFileLabel), static_cast<QWidget*>(m_dbFile),
                       static_cast<QWidget*>(m_dbChooseFile)}) {
        w->setVisible(sqlite);
    }
    m_dbStart->setEnabled(!m_running && DatabaseKindSupported(kind));
}

void BatchWindow::chooseFiles()
{
    const QStringList paths =
        QFileDialog::getOpenFileNames(this, QStringLiteral("请选择要添加的文件..."), {}, QStringLiteral("*.txt"));
    if (!paths.isEmpty()) {
        addFiles(paths);
    }
}

void BatchWindow::addFiles(const QStringList& paths)
{
    if (paths.isEmpty()) {
        return;
    }
    m_sourceFolder->setText(QDir::toNativeSeparators(QFileInfo(paths.first()).absolutePath() + QLatin1Char('/')));
    m_chooseFiles->setEnabled(false);
    std::vector<std::filesystem::path> files;
    files.reserve(static_cast<std::size_t>(paths.size()));
    for (const QString& path : paths) {
        files.push_back(PathFromQt(path));
    }
    // Hundreds of files are read away from the window, which stays responsive meanwhile.
    m_work.start([this, files = std::move(files)](std::stop_token stop) {
        std::vector<BatchEntry> read;
        std::vector<std::filesystem::path> unreadable;
        for (const std::filesystem::path& file : files) {
            if (stop.stop_requested()) {
                return;
            }
            if (std::optional<BatchEntry> entry = ReadBatchEntry(file)) {
                read.push_back(std::move(*entry));
            } else {
                unreadable.push_back(file);
            }
        }
        ui::PostToUi(this, [this, read = std::move(read), unreadable = std::move(unreadable)]() mutable {
            QList<QTreeWidgetItem*> rows;
            rows.reserve(static_cast<qsizetype>(read.size()));
            for (BatchEntry& entry : read) {
                rows.append(new QTreeWidgetItem(QStringList{Qs(entry.title), Qs(entry.content)}));
                m_entries.push_back(std::move(entry));
            }
            m_fileList->addTopLevelItems(rows);
            for (const std::filesystem::path& file : unreadable) {
                appendLog(m_log, "无法读取文件：" + PathToUtf8(file) + "\r\n");
            }
            m_fileCount->setText(QStringLiteral("共%1篇文章").arg(m_entries.size()));
            m_chooseFiles->setEnabled(true);
            emit entriesAdded();
        });
    });
}

void BatchWindow::chooseOutputFolder()
{
    setOutputFolder(QFileDialog::getExistingDirectory(this, QStringLiteral("选择保存文章的文件夹")));
}

void BatchWindow::setOutputFolder(const QString& folder)
{
    m_outputFolder->setText(QDir::toNativeSeparators(folder));
}

void BatchWindow::setRunning(bool running)
{
    m_running = running;
    m_start->setEnabled(!running);
    m_stopButton->setEnabled(running);
    m_chooseFiles->setEnabled(!running);
    const auto kind = static_cast<DatabaseKind>(std::max(m_dbKind->currentIndex(), 0));
    m_dbStart->setEnabled(!running && DatabaseKindSupported(kind));
    m_dbPauseButton->setEnabled(running && m_tabs->currentIndex() == 1);
    m_dbStop->setEnabled(running && m_tabs->currentIndex() == 1);
    m_dbPauseButton->setText(QStringLiteral("暂停"));
    // One run at a time: the other page waits for it.
    m_tabs->setTabEnabled(m_tabs->currentIndex() == 0 ? 1 : 0, !running);
}

void BatchWindow::startText()
{
    if (m_running) {
        return;
    }
    std::vector<BatchEntry> entries = m_entries; // the entries at this moment
    BatchOptions options;
    options.links = m_links->isChecked();
    options.replace = m_replace->isChecked();
    options.images = m_images->isChecked();
    options.outputFolder = m_outputFolder->text().trimmed().isEmpty() ? std::filesystem::path()
                                                                      : PathFromQt(m_outputFolder->text().trimmed());
    // Opened before anything is rewritten: articles that could not go into the queue would be
    // written and never published.
    std::shared_ptr<PublishQueue> queue;
    if (m_queueArticles->isChecked()) {
        if (m_settings.taskName.empty()) {
            ui::ShowMessage(this, QStringLiteral("加入发布队列需要先在主窗口选择任务"), {}, ui::Icon::Warning);
            return;
        }
        std::string error;
        queue = PublishQueue::Open(m_run, &error);
        if (!queue) {
            ui::ShowMessage(this, Qs(error), {}, ui::Icon::Error);
            return;
        }
    }
    m_progress->setRange(0, std::max<int>(1, static_cast<int>(entries.size())));
    m_progress->setValue(0);
    m_timeLeft->clear();
    m_runClock.start();
    startRun(m_log, [entries = std::move(entries), options, queue](const RunContext& run, TaskSettings& settings) {
        BatchHooks hooks;
        hooks.log = run.log;
        hooks.counters = run.counters;
        hooks.article = [progress = run.progress](const BatchArticleReport& report) {
            progress(report.number, report.total);
        };
        BatchOptions withQueue = options;
        withQueue.queue = queue.get();
        RunBatch(run.runDirectory, settings, entries, withQueue, run.exchange, ProcessBatchCounters(), hooks, run.stop);
    });
}

void BatchWindow::startRun(QPlainTextEdit* log, std::function<void(const RunContext&, TaskSettings&)> work)
{
    m_stop.emplace();
    m_stopRequested = false;
    m_runLog = log;
    setRunning(true);
    m_reportTimer->start();
    m_work.start([this, work = std::move(work), reports = m_reports, client = m_client, service = m_service,
                  run = m_run, settings = m_settings, stop = m_stop->get_token()](std::stop_token closing) mutable {
        // The page's stop and the window's end both stop the run.
        std::stop_source both;
        const std::stop_callback onStop(stop, [&] { both.request_stop(); });
        const std::stop_callback onClose(closing, [&] { both.request_stop(); });
        RunContext context;
        context.runDirectory = run;
        context.exchange = ExchangeReconnecting(*client, service);
        context.stop = both.get_token();
        context.log = [reports](std::string_view text) {
            const std::lock_guard lock(reports->mutex);
            reports->log += text;
        };
        context.counters = [reports](long long succeeded, long long failed) {
            const std::lock_guard lock(reports->mutex);
            reports->counters.emplace(succeeded, failed);
        };
        context.progress = [reports](std::size_t done, std::size_t total) {
            const std::lock_guard lock(reports->mutex);
            reports->progress.emplace(done, total);
        };
        work(context, settings);
        ui::PostToUi(this, [this, settings] {
            m_settings = settings;
            runEnded();
        });
    });
}

void BatchWindow::showReports()
{
    Reports shown;
    {
        const std::lock_guard lock(m_reports->mutex);
        std::swap(shown.log, m_reports->log);
        std::swap(shown.counters, m_reports->counters);
        std::swap(shown.progress, m_reports->progress);
    }
    if (!shown.log.empty() && m_runLog != nullptr) {
        appendLog(m_runLog, shown.log);
    }
    if (shown.counters) {
        showCounters(shown.counters->first, shown.counters->second);
    }
    if (shown.progress) {
        showProgress(shown.progress->first, shown.progress->second);
    }
}

DatabaseSettings BatchWindow::databaseSettings() const
{
    DatabaseSettings s;
    s.kind = static_cast<DatabaseKind>(std::max(m_dbKind->currentIndex(), 0));
    s.host = m_dbHost->text().trimmed().toStdString();
    s.port = m_dbPort->text().toInt();
    s.user = m_dbUser->text().toStdString();
    s.password = m_dbPassword->text().toStdString();
    s.database = m_dbName->text().trimmed().toStdString();
    s.file = m_dbFile->text().trimmed().isEmpty() ? std::filesystem::path() : PathFromQt(m_dbFile->text().trimmed());
    s.table = m_dbTable->text().trimmed().toStdString();
    s.keyColumn = m_dbKey->text().trimmed().toStdString();
    s.titleColumn = m_dbTitle->text().trimmed().toStdString();
    s.contentColumn = m_dbContent->text().trimmed().toStdString();
    s.target = m_dbOtherColumns->isChecked() ? DatabaseTarget::OtherColumns : DatabaseTarget::SameColumns;
    s.resultTitleColumn = m_dbResultTitle->text().trimmed().toStdString();
    s.resultContentColumn = m_dbResultContent->text().trimmed().toStdString();
    s.links = m_dbLinks->isChecked();
    s.replace = m_dbReplace->isChecked();
    s.images = m_dbImages->isChecked();
    return s;
}

void BatchWindow::showDatabaseSettings(const DatabaseSettings& s)
{
    m_dbKind->setCurrentIndex(static_cast<int>(s.kind));
    m_dbHost->setText(Qs(s.host));
    m_dbPort->setText(QString::number(s.port));
    m_dbUser->setText(Qs(s.user));
    m_dbPassword->setText(Qs(s.password));
    m_dbName->setText(Qs(s.database));
    m_dbFile->setText(s.file.empty() ? QString() : QtFromPath(s.file));
    m_dbTable->setText(Qs(s.table));
    m_dbKey->setText(Qs(s.keyColumn));
    m_dbTitle->setText(Qs(s.titleColumn));
    m_dbContent->setText(Qs(s.contentColumn));
    (s.target == DatabaseTarget::OtherColumns ? m_dbOtherColumns : m_dbSameColumns)->setChecked(true);
    m_dbResultTitle->setText(Qs(s.resultTitleColumn));
    m_dbResultContent->setText(Qs(s.resultContentColumn));
    m_dbLinks->setChecked(s.links);
    m_dbReplace->setChecked(s.replace);
    m_dbImages->setChecked(s.images);
}

void BatchWindow::saveDatabaseSettings()
{
    const std::filesystem::path file = DatabaseSettingsFile(m_run);
    if (SaveDatabaseSettings(file, databaseSettings())) {
        ui::ShowMessage(this, QStringLiteral("配置已保存"));
    } else {
        ui::ShowMessage(this, QStringLiteral("无法保存配置文件：%1").arg(QtFromPath(file)), {}, ui::Icon::Warning);
    }
}

bool BatchWindow::exportDatabaseSettings(const QString& path)
{
    if (SaveDatabaseSettings(PathFromQt(path), databaseSettings())) {
        ui::ShowMessage(this, QStringLiteral("配置已导出"));
        return true;
    }
    ui::ShowMessage(this, QStringLiteral("无法写入文件：%1").arg(path), {}, ui::Icon::Warning);
    return false;
}

bool BatchWindow::importDatabaseSettings(const QString& path)
{
    const std::optional<DatabaseSettings> imported = LoadDatabaseSettings(PathFromQt(path));
    if (!imported) {
        ui::ShowMessage(this, QStringLiteral("无法读取配置文件：%1").arg(path), {}, ui::Icon::Warning);
        return false;
    }
    showDatabaseSettings(*imported);
    ui::ShowMessage(this, QStringLiteral("配置已导入"));
    return true;
}

void BatchWindow::startDatabase()
{
    if (m_running) {
        return;
    }
    const DatabaseSettings database = databaseSettings();
    if (!DatabaseKindSupported(database.kind)) {
        ui::ShowMessage(this, Qs(DatabaseKindRefusal(database.kind)), {}, ui::Icon::Warning);
        return;
    }
    const bool resume = m_dbContinue->isChecked();
    m_pause->set(false);
    startRun(m_dbLog, [database, resume, pause = m_pause](const RunContext& run, TaskSettings& settings) {
        DatabaseHooks hooks;
        hooks.log = run.log;
        hooks.counters = run.counters;
        hooks.betweenRows = [pause, stop = run.stop] { pause->wait(stop); };
        RunDatabaseBatch(run.runDirectory, settings, database, resume, run.exchange, ProcessBatchCounters(), hooks,
                         run.stop);
    });
}

void BatchWindow::togglePause()
{
    const bool pausing = m_dbPauseButton->text() == QStringLiteral("暂停");
    m_pause->set(pausing);
    m_dbPauseButton->setText(pausing ? QStringLiteral("继续") : QStringLiteral("暂停"));
    appendLog(m_dbLog, pausing ? "已暂停，当前这一条完成后不再继续\r\n" : "继续处理\r\n");
}

void BatchWindow::requestStop()
{
    if (!m_running || !m_stop) {
        return;
    }
    m_stopRequested = true;
    m_stop->request_stop();
    m_pause->set(false);
    m_stopping->setText(QString::fromUtf8(kStoppingTwoDots));
    m_stopping->show();
    m_stoppingTimer->start();
}

void BatchWindow::tickStopping()
{
    m_stopping->setText(QString::fromUtf8(kStoppingThreeDots));
    if (!m_stopRequested) {
        m_stoppingTimer->stop();
        m_stopping->hide();
    }
}

void BatchWindow::runEnded()
{
    // The worker has reported everything: what the last tick did not show is shown now.
    m_reportTimer->stop();
    showReports();
    m_stopRequested = false;
    m_stop.reset();
    setRunning(false);
    m_timeLeft->clear();
    emit reloadRequested();
    emit runFinished();
}

void BatchWindow::appendLog(QPlainTextEdit* box, std::string_view text)
{
    // The log's lines end in CR LF, as the files the task keeps; the box shows plain lines.
    QString shown = Qs(text);
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    box->moveCursor(QTextCursor::End);
    box->insertPlainText(shown);
    box->moveCursor(QTextCursor::End);
}

void BatchWindow::showCounters(long long succeeded, long long failed)
{
    for (QLabel* label : {m_succeeded, m_dbSucceeded}) {
        label->setText(QString::number(succeeded));
    }
    for (QLabel* label : {m_failed, m_dbFailed}) {
        label->setText(QString::number(failed));
    }
}

void BatchWindow::showProgress(std::size_t done, std::size_t total)
{
    m_progress->setRange(0, std::max(1, static_cast<int>(total)));
    m_progress->setValue(static_cast<int>(done));
    m_timeLeft->setText(TimeLeftText(m_runClock.elapsed(), done, total));
}

bool BatchWindow::refuseWhileRunning()
{
    if (!m_running) {
        return false;
    }
    ui::ShowMessage(this, QString::fromUtf8(kRunningRefusal));
    return true;
}

void BatchWindow::reject()
{
    // Esc and the title-bar close both come here or to closeEvent; a run keeps the window.
    if (refuseWhileRunning()) {
        return;
    }
    QDialog::reject();
}

void BatchWindow::closeEvent(QCloseEvent* event)
{
    if (refuseWhileRunning()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

} // namespace zendra
