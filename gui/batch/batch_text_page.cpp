/*
 * Builds the batch window's text page and drives a run over text files. Chosen files are read on a
 * background worker and arrive as entries on the window's thread, which alone changes the entry
 * list, so the list needs no lock. Starting a run checks the folder and the optional publish
 * queue, saves the choices, then hands the shared BatchRun a job holding its own copies. Reports
 * come back as BatchRun's signals, and the page shows counters and progress only while the run is
 * its own. A stop made on either page shows the stopping notice here until the run has ended.
 */
#include "gui/batch/batch_text_page.h"

#include "gui/batch/batch_run.h"
#include "gui/widgets/controls.h"
#include "gui/widgets/message_box.h"
#include "publish/publish_queue.h"
#include "store/batch_choices.h"
#include "store/run_directory.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <filesystem>
#include <memory>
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

// The page's successes and failures, added up over the program's runs; the database page keeps its own.
BatchCounters& textPageCounters()
{
    // Built at the first call and kept until the program exits, so the totals outlive the page.
    // The run's worker is handed this same object, while the page reads it with load().
    static BatchCounters counters;
    return counters;
}

// "剩余约 1分05秒" for the time the entries left will take at the pace so far.
QString TimeLeftText(qint64 elapsedMs, std::size_t done, std::size_t total)
{
    // Nothing done means no pace to measure and would divide by zero below. With done at or past
    // total there is nothing left, and the unsigned total - done would wrap if done were larger.
    if (done == 0 || done >= total) {
        return {};
    }
    // Multiplied before it is divided, so the integer arithmetic keeps its precision. With 2 of 12
    // entries done in 13000 ms: 13000 * 10 / 2 / 1000 = 65 seconds, shown as 1分05秒.
    const qint64 seconds = elapsedMs * static_cast<qint64>(total - done) / static_cast<qint64>(done) / 1000;
    // From an hour up the seconds are dropped and the minutes padded to two digits: 3725 seconds
    // gives 1小时02分.
    if (seconds >= 3600) {
        return QStringLiteral("剩余约 %1小时%2分")
            .arg(seconds / 3600)
            .arg(seconds % 3600 / 60, 2, 10, QLatin1Char('0'));
    }
    if (seconds >= 60) {
        return QStringLiteral("剩余约 %1分%2秒").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    }
    // The division rounds down, so less than a second left would read 0 while entries are still
    // waiting; it is shown as 1.
    return QStringLiteral("剩余约 %1秒").arg(std::max<qint64>(seconds, 1));
}

} // namespace

BatchTextPage::BatchTextPage(BatchRun& run, QWidget* parent) : QWidget(parent), m_batchRun(run)
{
    setObjectName(QStringLiteral("文本批量伪原创"));
    // The group boxes are placed on the page beside the controls they frame, not around them as
    // parents. Each is made before its controls so that these stack above it, and all the
    // coordinates are the page's own.
    auto* paths = Place<QGroupBox>(this, "分组框1", 8, 6, 536, 104);
    paths->setTitle(QStringLiteral("文件路径设置"));
    m_chooseFiles = PlaceButton(this, "选择处理文件按钮", "选择处理文件", 18, 28, 100, 28);
    m_sourceFolder = Place<QLineEdit>(this, "文件来源地址编辑框", 126, 30, 300, 24);
    m_sourceFolder->setReadOnly(true);
    m_fileCount = PlaceLabel(this, "处理文件地址标签", "共0篇文章", 434, 30, 104, 24);
    m_chooseOutput = PlaceButton(this, "文件保存地址按钮", "文件保存地址", 18, 68, 100, 28);
    m_outputFolder = Place<QLineEdit>(this, "文件保存地址编辑框", 126, 70, 408, 24);

    auto* content = Place<QGroupBox>(this, "分组框2", 8, 114, 536, 50);
    content->setTitle(QStringLiteral("内容设置"));
    m_links = Place<QCheckBox>(this, "超链接选择框", 24, 134, 110, 22);
    m_links->setText(QStringLiteral("插入超链接"));
    m_replace = Place<QCheckBox>(this, "内容替换选择框", 160, 134, 110, 22);
    m_replace->setText(QStringLiteral("内容替换"));
    m_images = Place<QCheckBox>(this, "插入图片选择框", 296, 134, 110, 22);
    m_images->setText(QStringLiteral("插入图片"));
    m_queueArticles = Place<QCheckBox>(this, "加入发布队列选择框", 420, 134, 118, 22);
    m_queueArticles->setText(QStringLiteral("加入发布队列"));
    m_queueArticles->setToolTip(QStringLiteral("写好的文章同时加入当前任务的发布队列，按发布节奏发布"));

    m_start = PlaceButton(this, "开始批量原创按钮", "开始原创", 18, 172, 100, 30);
    m_stopButton = PlaceButton(this, "停止原创按钮", "停止原创", 126, 172, 100, 30);
    m_stopButton->setEnabled(false);
    PlaceLabel(this, "标签3", "成功：", 250, 176, 40, 22);
    m_succeeded = PlaceLabel(this, "标签1", "0", 290, 176, 80, 22);
    PlaceLabel(this, "标签4", "失败：", 380, 176, 40, 22);
    m_failed = PlaceLabel(this, "失败标签2", "0", 420, 176, 80, 22);

    // Beyond the counters: how far the run is, and how long the rest will take at its pace.
    m_progress = Place<QProgressBar>(this, "批量进度条", 18, 210, 400, 18);
    m_progress->setRange(0, 1);
    m_progress->setValue(0);
    m_progress->setFormat(QStringLiteral("%v / %m"));
    // Empty until a run has entries to count: "0 / 1" before any file would tell nothing.
    m_progress->setTextVisible(false);
    m_timeLeft = PlaceLabel(this, "剩余时间标签", "", 424, 208, 120, 22);

    auto* log = Place<QGroupBox>(this, "分组框3", 8, 234, 536, 248);
    log->setTitle(QStringLiteral("处理记录"));
    m_log = Place<QPlainTextEdit>(this, "处理记录编辑框", 16, 254, 520, 220);
    m_log->setReadOnly(true);
    // Lies over the bottom of the log box, so it has to be made after the box to be drawn on top
    // of it.
    m_stopping = PlaceLabel(this, "透明标签1", kStoppingTwoDots, 18, 452, 200, 20);
    m_stopping->hide();
    m_stoppingTimer = new QTimer(this);
    m_stoppingTimer->setObjectName(QStringLiteral("时钟1"));
    m_stoppingTimer->setInterval(kStoppingTickMs);

    // The entries, one row each; the worker reads its own copy.
    m_fileList = Place<QTreeWidget>(this, "文件存储超级列表框", 0, 0, 10, 10);
    m_fileList->setHeaderLabels({QStringLiteral("标题"), QStringLiteral("内容")});
    m_fileList->hide();

    connect(m_chooseFiles, &QPushButton::clicked, this, &BatchTextPage::chooseFiles);
    connect(m_chooseOutput, &QPushButton::clicked, this, &BatchTextPage::chooseOutputFolder);
    connect(m_start, &QPushButton::clicked, this, &BatchTextPage::startText);
    connect(m_stopButton, &QPushButton::clicked, &m_batchRun, &BatchRun::requestStop);
    connect(m_stoppingTimer, &QTimer::timeout, this, &BatchTextPage::tickStopping);
    // Either page's stop shows here.
    connect(&m_batchRun, &BatchRun::stopRequested, this, &BatchTextPage::showStopping);
    // BatchRun is shared with the other page and its signals reach this one during that page's
    // runs too. Without the m_ownRun test the other page's figures would show up here.
    connect(&m_batchRun, &BatchRun::progressReported, this, [this](std::size_t done, std::size_t total) {
        if (m_ownRun) {
            showProgress(done, total);
        }
    });
    connect(&m_batchRun, &BatchRun::countersReported, this, [this](long long succeeded, long long failed) {
        if (m_ownRun) {
            showCounters(succeeded, failed);
        }
    });
    // Connected before restoreChoices, whose reading ends in entriesAdded. The choices are saved
    // at that point and again when a run starts; ticking a box saves nothing by itself.
    connect(this, &BatchTextPage::entriesAdded, this, &BatchTextPage::rememberChoices);
    // Shows the totals of earlier runs at once, as no report comes until a run is under way.
    showCounters(textPageCounters().succeeded.load(), textPageCounters().failed.load());
    // Comes last, since it fills controls made above and starts a reading that ends in the signal
    // connected above.
    restoreChoices();
}

void BatchTextPage::restoreChoices()
{
    const BatchChoices choices = ReadBatchChoices(m_batchRun.runDirectory(), m_batchRun.settings().taskName);
    setOutputFolder(Qs(choices.outputFolder));
    m_links->setChecked(choices.links);
    m_replace->setChecked(choices.replace);
    m_images->setChecked(choices.images);
    m_queueArticles->setChecked(choices.queue);
    // Read again: the files may have changed since, or be gone (the log names those).
    QStringList files;
    for (const std::string& file : choices.files) {
        files.append(Qs(file));
    }
    addFiles(files);
}

void BatchTextPage::rememberChoices() const
{
    const std::string& task = m_batchRun.settings().taskName;
    if (task.empty()) {
        return;
    }
    BatchChoices choices;
    // Taken from the entries that were read, not from the paths chosen: a file that could not be
    // read is not remembered, and neither is an entry without a source.
    for (const BatchEntry& entry : m_entries) {
        if (!entry.source.empty()) {
            choices.files.push_back(PathToUtf8(entry.source));
        }
    }
    choices.outputFolder = m_outputFolder->text().trimmed().toStdString();
    choices.links = m_links->isChecked();
    choices.replace = m_replace->isChecked();
    choices.images = m_images->isChecked();
    choices.queue = m_queueArticles->isChecked();
    // Only a convenience: a task folder that cannot take it costs the next opening its choices.
    WriteBatchChoices(m_batchRun.runDirectory(), task, choices);
}

void BatchTextPage::chooseFiles()
{
    const QStringList paths =
        QFileDialog::getOpenFileNames(window(), QStringLiteral("请选择要添加的文件..."), {}, QStringLiteral("*.txt"));
    if (!paths.isEmpty()) {
        addFiles(paths);
    }
}

void BatchTextPage::addFiles(const QStringList& paths)
{
    if (paths.isEmpty()) {
        return;
    }
    // Only the first file's folder is shown, even when entries from other folders are already in
    // the list.
    m_sourceFolder->setText(QDir::toNativeSeparators(QFileInfo(paths.first()).absolutePath() + QLatin1Char('/')));
    // Stays off while the files are being read, so the button cannot begin a second reading on top
    // of this one.
    m_chooseFiles->setEnabled(false);
    std::vector<std::filesystem::path> files;
    files.reserve(static_cast<std::size_t>(paths.size()));
    for (const QString& path : paths) {
        files.push_back(PathFromQt(path));
    }
    // Hundreds of files are read away from the window, which stays responsive meanwhile.
    m_reading.start([this, files = std::move(files)](std::stop_token stop) {
        std::vector<BatchEntry> read;
        std::vector<std::filesystem::path> unreadable;
        for (const std::filesystem::path& file : files) {
            if (stop.stop_requested()) {
                // Leaves before anything is posted, so an interrupted reading adds none of its
                // files rather than some of them.
                return;
            }
            if (std::optional<BatchEntry> entry = ReadBatchEntry(file)) {
                read.push_back(std::move(*entry));
            } else {
                unreadable.push_back(file);
            }
        }
        // Back on the window's thread, where the widgets and m_entries may be touched. New entries
        // go after those already there and duplicates are not looked for: choosing a file twice
        // makes two entries.
        ui::PostToUi(this, [this, read = std::move(read), unreadable = std::move(unreadable)]() mutable {
            QList<QTreeWidgetItem*> rows;
            rows.reserve(static_cast<qsizetype>(read.size()));
            for (BatchEntry& entry : read) {
                // The row copies the title and content before the next statement moves the entry
                // away; the two cannot change places.
                rows.append(new QTreeWidgetItem(QStringList{Qs(entry.title), Qs(entry.content)}));
                m_entries.push_back(std::move(entry));
            }
            m_fileList->addTopLevelItems(rows);
            for (const std::filesystem::path& file : unreadable) {
                AppendBatchLog(m_log, "无法读取文件：" + PathToUtf8(file) + "\r\n");
            }
            // Counts the whole list, not this reading: with 3 entries present and 2 of 3 new files
            // readable it shows 5.
            m_fileCount->setText(QStringLiteral("共%1篇文章").arg(m_entries.size()));
            m_chooseFiles->setEnabled(true);
            emit entriesAdded();
        });
    });
}

void BatchTextPage::chooseOutputFolder()
{
    setOutputFolder(QFileDialog::getExistingDirectory(window(), QStringLiteral("选择保存文章的文件夹")));
}

void BatchTextPage::setOutputFolder(const QString& folder)
{
    m_outputFolder->setText(QDir::toNativeSeparators(folder));
}

// The stop button is enabled for whichever run is under way, as requestStop acts on the shared
// BatchRun and not on this page's job.
void BatchTextPage::setRunning(bool running)
{
    m_start->setEnabled(!running);
    m_stopButton->setEnabled(running);
    m_chooseFiles->setEnabled(!running);
}

void BatchTextPage::startText()
{
    // True for a run of either page, since both share one BatchRun.
    if (m_batchRun.running()) {
        return;
    }
    std::vector<BatchEntry> entries = m_entries; // the entries at this moment
    BatchOptions options;
    options.links = m_links->isChecked();
    options.replace = m_replace->isChecked();
    options.images = m_images->isChecked();
    const QString folder = m_outputFolder->text().trimmed();
    // Every entry would fail for want of a place to go: the user is told once, before anything runs.
    if (folder.isEmpty()) {
        ui::ShowMessage(window(), QStringLiteral("请先选择文件保存地址"), {}, ui::Icon::Warning);
        return;
    }
    options.outputFolder = PathFromQt(folder);
    // With the error code passed in, a path that cannot be examined gives false instead of
    // throwing, and is reported like a missing folder.
    std::error_code notThere;
    if (!std::filesystem::is_directory(options.outputFolder, notThere)) {
        ui::ShowMessage(window(), QStringLiteral("文件保存地址不存在：%1").arg(folder), {}, ui::Icon::Warning);
        return;
    }
    // Opened before anything is rewritten: articles that could not go into the queue would be
    // written and never published.
    std::shared_ptr<PublishQueue> queue;
    if (m_queueArticles->isChecked()) {
        if (m_batchRun.settings().taskName.empty()) {
            ui::ShowMessage(window(), QStringLiteral("加入发布队列需要先在主窗口选择任务"), {}, ui::Icon::Warning);
            return;
        }
        std::string error;
        queue = PublishQueue::Open(m_batchRun.runDirectory(), &error);
        if (!queue) {
            ui::ShowMessage(window(), Qs(error), {}, ui::Icon::Error);
            return;
        }
    }
    // Reached only when every check has passed, so a refused start leaves the saved choices as
    // they were.
    rememberChoices();
    // A range of 0 to 0 would turn the bar into a busy indicator, so an empty list gets a maximum
    // of 1 and its text stays hidden.
    m_progress->setRange(0, std::max<int>(1, static_cast<int>(entries.size())));
    m_progress->setValue(0);
    m_progress->setTextVisible(!entries.empty());
    m_timeLeft->clear();
    // The time left is reckoned from here, so the clock starts afresh with each run.
    m_runClock.start();
    // Set before the start so that the run's first report already finds the page listening;
    // runEnded clears it.
    m_ownRun = true;
    // The job runs on the worker and touches no widget: it holds copies of the entries and options
    // and reports through the context's functions, which BatchRun's timer later shows.
    m_batchRun.start(
        m_log, [entries = std::move(entries), options, queue](const BatchRun::RunContext& run, TaskSettings& settings) {
            BatchHooks hooks;
            hooks.log = run.log;
            hooks.counters = run.counters;
            hooks.article = [progress = run.progress](const BatchArticleReport& report) {
                progress(report.number, report.total);
            };
            BatchOptions withQueue = options;
            // The options carry a plain pointer, null when the queue box is not ticked. The job's
            // captured shared_ptr keeps the queue open for as long as the run needs it.
            withQueue.queue = queue.get();
            RunBatch(run.runDirectory, settings, entries, withQueue, run.exchange, textPageCounters(), hooks, run.stop);
        });
}

void BatchTextPage::showStopping()
{
    m_stopping->setText(QString::fromUtf8(kStoppingTwoDots));
    m_stopping->show();
    m_stoppingTimer->start();
}

void BatchTextPage::tickStopping()
{
    // The third dot comes with the first tick and stays. The end of the run is noticed only on a
    // tick, so the notice lasts at least one interval: a run ending 1000 ms after the stop clears
    // it at 1600 ms.
    m_stopping->setText(QString::fromUtf8(kStoppingThreeDots));
    if (!m_batchRun.stopPending()) {
        m_stoppingTimer->stop();
        m_stopping->hide();
    }
}

void BatchTextPage::showCounters(long long succeeded, long long failed)
{
    m_succeeded->setText(QString::number(succeeded));
    m_failed->setText(QString::number(failed));
}

void BatchTextPage::showProgress(std::size_t done, std::size_t total)
{
    // The total is set again with each report, with the same minimum of 1 as at the start. Once
    // done reaches total, the time left goes blank.
    m_progress->setRange(0, std::max(1, static_cast<int>(total)));
    m_progress->setValue(static_cast<int>(done));
    m_timeLeft->setText(TimeLeftText(m_runClock.elapsed(), done, total));
}

void BatchTextPage::runEnded()
{
    // From here on reports are ignored, so this must follow the run's last ones; BatchRun delivers
    // those before it emits finished.
    m_ownRun = false;
    m_timeLeft->clear();
}

} // namespace zendra
