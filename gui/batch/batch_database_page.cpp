/*
 * Gathers the settings for rewriting the rows of a database table, stores or exchanges them as
 * files, and starts, pauses and stops the run. The controls are the only copy of the settings:
 * databaseSettings() reads them into a struct, showDatabaseSettings() writes one back, and saving,
 * exporting, importing and starting all pass through these two. The run itself belongs to the
 * BatchRun given to the constructor; this page hands it a job and listens for counters and the
 * end. m_ownRun marks whether the current run was started here, and setRunning() fits the buttons
 * to the run's state.
 */
#include "gui/batch/batch_database_page.h"

#include "gui/batch/batch_run.h"
#include "gui/widgets/controls.h"
#include "gui/widgets/message_box.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

#include <filesystem>
#include <optional>

namespace zendra {

using ui::Place;
using ui::PlaceButton;
using ui::PlaceLabel;
using ui::Qs;

namespace {

// The page's successes and failures, added up over the program's runs; the text page keeps its own.
BatchCounters& databasePageCounters()
{
    // Created on first use and kept until the program ends, so the totals outlast the page and a
    // job may go on adding to them without depending on a widget.
    static BatchCounters counters;
    return counters;
}

} // namespace

BatchDatabasePage::BatchDatabasePage(BatchRun& run, QWidget* parent) : QWidget(parent), m_batchRun(run)
{
    setObjectName(QStringLiteral("数据库批量伪原创"));
    // The group boxes are frames only: the controls inside them are children of the page and use
    // page coordinates. Each box is created before the controls it surrounds, because later
    // siblings are stacked on top and a box made afterwards would cover them.
    auto* connection = Place<QGroupBox>(this, "数据库连接分组框", 8, 6, 536, 112);
    connection->setTitle(QStringLiteral("数据库连接"));
    PlaceLabel(this, "数据库类型标签", "数据库类型：", 18, 28, 76, 24);
    m_dbKind = Place<QComboBox>(this, "数据库类型框", 96, 28, 110, 24);
    // The order has to match the values of DatabaseKind, as the row index is cast to that type and
    // back without a table between them.
    m_dbKind->addItems(
        {QStringLiteral("Access"), QStringLiteral("SQL Server"), QStringLiteral("MySQL"), QStringLiteral("SQLite")});
    m_dbKindNote = PlaceLabel(this, "数据库类型说明标签", "", 214, 28, 324, 24);
    m_dbKindNote->setStyleSheet(QStringLiteral("color: #b00000;"));
    // The server's rows; SQLite shows a file in their place.
    m_dbHost = Place<QLineEdit>(this, "数据库主机编辑框", 58, 58, 130, 24);
    m_dbPort = Place<QLineEdit>(this, "数据库端口编辑框", 236, 58, 56, 24);
    // The validator limits typing only; text set from code passes unchecked and the box may be
    // left empty, so readers of the port cannot count on 1 to 65535.
    m_dbPort->setValidator(new QIntValidator(1, 65535, m_dbPort));
    m_dbName = Place<QLineEdit>(this, "数据库名编辑框", 352, 58, 184, 24);
    m_dbUser = Place<QLineEdit>(this, "数据库用户名编辑框", 70, 88, 118, 24);
    m_dbPassword = Place<QLineEdit>(this, "数据库密码编辑框", 236, 88, 120, 24);
    m_dbPassword->setEchoMode(QLineEdit::Password);
    // Everything that makes sense for a server but not for a file, labels included, so that
    // databaseKindChosen can show or hide it in one loop.
    m_dbServerControls = {PlaceLabel(this, "主机标签", "主机：", 18, 58, 40, 24),
                          PlaceLabel(this, "端口标签", "端口：", 196, 58, 40, 24),
                          PlaceLabel(this, "数据库名标签", "数据库：", 300, 58, 52, 24),
                          PlaceLabel(this, "数据库用户标签", "用户名：", 18, 88, 52, 24),
                          PlaceLabel(this, "数据库密码标签", "密码：", 196, 88, 40, 24),
                          m_dbHost,
                          m_dbPort,
                          m_dbName,
                          m_dbUser,
                          m_dbPassword};
    // Placed over the host row on purpose: the file controls and the server controls share this
    // space, and only one of the two sets is visible at a time.
    m_dbFileLabel = PlaceLabel(this, "数据库文件标签", "文件：", 18, 58, 40, 24);
    m_dbFile = Place<QLineEdit>(this, "数据库文件编辑框", 58, 58, 400, 24);
    m_dbChooseFile = PlaceButton(this, "选择数据库文件按钮", "选择文件", 464, 58, 72, 24);

    auto* table = Place<QGroupBox>(this, "数据表分组框", 8, 122, 536, 112);
    table->setTitle(QStringLiteral("数据表与字段"));
    PlaceLabel(this, "表名标签", "表名：", 18, 144, 40, 24);
    m_dbTable = Place<QLineEdit>(this, "表名编辑框", 58, 144, 130, 24);
    PlaceLabel(this, "主键字段标签", "主键字段：", 196, 144, 64, 24);
    m_dbKey = Place<QLineEdit>(this, "主键字段编辑框", 260, 144, 96, 24);
    PlaceLabel(this, "标题字段标签", "标题字段：", 18, 174, 64, 24);
    m_dbTitle = Place<QLineEdit>(this, "标题字段编辑框", 82, 174, 106, 24);
    PlaceLabel(this, "内容字段标签", "内容字段：", 196, 174, 64, 24);
    m_dbContent = Place<QLineEdit>(this, "内容字段编辑框", 260, 174, 96, 24);
    // The two radio buttons share the page as parent, which makes them exclusive: checking one
    // unchecks the other. That is why listening to the second one alone is enough further down.
    m_dbSameColumns = Place<QRadioButton>(this, "写回原字段单选框", 370, 144, 170, 24);
    m_dbSameColumns->setText(QStringLiteral("改写结果写回原字段"));
    m_dbSameColumns->setChecked(true);
    m_dbOtherColumns = Place<QRadioButton>(this, "写入其他字段单选框", 370, 174, 170, 24);
    m_dbOtherColumns->setText(QStringLiteral("写入其他字段："));
    PlaceLabel(this, "结果标题字段标签", "结果标题字段：", 18, 204, 88, 24);
    m_dbResultTitle = Place<QLineEdit>(this, "结果标题字段编辑框", 106, 204, 112, 24);
    PlaceLabel(this, "结果内容字段标签", "结果内容字段：", 226, 204, 88, 24);
    m_dbResultContent = Place<QLineEdit>(this, "结果内容字段编辑框", 314, 204, 112, 24);

    m_dbLinks = Place<QCheckBox>(this, "数据库超链接选择框", 18, 240, 100, 22);
    m_dbLinks->setText(QStringLiteral("插入超链接"));
    m_dbReplace = Place<QCheckBox>(this, "数据库内容替换选择框", 122, 240, 90, 22);
    m_dbReplace->setText(QStringLiteral("内容替换"));
    m_dbImages = Place<QCheckBox>(this, "数据库插入图片选择框", 216, 240, 90, 22);
    m_dbImages->setText(QStringLiteral("插入图片"));
    m_dbContinue = Place<QCheckBox>(this, "从上次继续选择框", 316, 240, 200, 22);
    m_dbContinue->setText(QStringLiteral("从上次停止处继续"));
    // This choice is not part of DatabaseSettings, so saving and importing leave it alone and
    // every new page starts with it checked.
    m_dbContinue->setChecked(true);

    m_dbStart = PlaceButton(this, "数据库开始按钮", "开始", 18, 268, 70, 28);
    m_dbPauseButton = PlaceButton(this, "数据库暂停按钮", "暂停", 94, 268, 70, 28);
    m_dbStop = PlaceButton(this, "数据库停止按钮", "停止", 170, 268, 70, 28);
    m_dbPauseButton->setEnabled(false);
    m_dbStop->setEnabled(false);
    auto* save = PlaceButton(this, "保存配置按钮", "保存配置", 306, 268, 74, 28);
    auto* exportButton = PlaceButton(this, "导出配置按钮", "导出配置", 384, 268, 74, 28);
    auto* importButton = PlaceButton(this, "导入配置按钮", "导入配置", 462, 268, 74, 28);
    PlaceLabel(this, "数据库成功标题标签", "成功：", 18, 302, 40, 22);
    m_dbSucceeded = PlaceLabel(this, "数据库成功标签", "0", 58, 302, 80, 22);
    PlaceLabel(this, "数据库失败标题标签", "失败：", 146, 302, 40, 22);
    m_dbFailed = PlaceLabel(this, "数据库失败标签", "0", 186, 302, 80, 22);

    auto* log = Place<QGroupBox>(this, "数据库记录分组框", 8, 326, 536, 156);
    log->setTitle(QStringLiteral("处理记录"));
    m_dbLog = Place<QPlainTextEdit>(this, "数据库记录编辑框", 16, 346, 520, 128);
    m_dbLog->setReadOnly(true);

    // The change signal is not connected yet, so the handler is called by hand on the next line;
    // without that call the server and file rows would both be visible on top of each other.
    m_dbKind->setCurrentIndex(static_cast<int>(DatabaseKind::MySql));
    databaseKindChosen(m_dbKind->currentIndex());
    m_dbHost->setText(QStringLiteral("127.0.0.1"));
    m_dbPort->setText(QStringLiteral("3306"));
    const auto otherColumns = [this](bool other) {
        m_dbResultTitle->setEnabled(other);
        m_dbResultContent->setEnabled(other);
    };
    // The first state is set directly because no toggle has happened since the page was built;
    // from here on the signal keeps the two result boxes in step.
    otherColumns(false);
    connect(m_dbOtherColumns, &QRadioButton::toggled, this, otherColumns);
    connect(m_dbKind, &QComboBox::currentIndexChanged, this, &BatchDatabasePage::databaseKindChosen);
    connect(m_dbChooseFile, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getOpenFileName(window(), QStringLiteral("选择 SQLite 数据库文件"));
        if (!path.isEmpty()) {
            m_dbFile->setText(path);
        }
    });
    connect(m_dbStart, &QPushButton::clicked, this, &BatchDatabasePage::startDatabase);
    connect(m_dbPauseButton, &QPushButton::clicked, this, &BatchDatabasePage::togglePause);
    connect(m_dbStop, &QPushButton::clicked, &m_batchRun, &BatchRun::requestStop);
    connect(save, &QPushButton::clicked, this, &BatchDatabasePage::saveDatabaseSettings);
    connect(exportButton, &QPushButton::clicked, this, [this] {
        const QString path =
            QFileDialog::getSaveFileName(window(), QStringLiteral("导出配置"), {}, QStringLiteral("配置文件 (*.ini)"));
        if (!path.isEmpty()) {
            exportDatabaseSettings(path);
        }
    });
    connect(importButton, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getOpenFileName(window(), QStringLiteral("导入配置"), {},
                                                          QStringLiteral("配置文件 (*.ini);;所有文件 (*)"));
        if (!path.isEmpty()) {
            importDatabaseSettings(path);
        }
    });
    // Counts from a run this page did not start are ignored, otherwise the labels would show
    // another page's totals.
    connect(&m_batchRun, &BatchRun::countersReported, this, [this](long long succeeded, long long failed) {
        if (m_ownRun) {
            showCounters(succeeded, failed);
        }
    });
    connect(&m_batchRun, &BatchRun::finished, this, [this] { m_ownRun = false; });
    // A page built later in the same program session starts from the totals reached so far, not
    // from zero.
    showCounters(databasePageCounters().succeeded.load(), databasePageCounters().failed.load());
    // Comes after the connections, because showing the saved settings relies on the combo box and
    // radio button signals to adjust the rest of the page. When nothing can be loaded, the
    // defaults set above remain.
    if (const std::optional<DatabaseSettings> saved =
            LoadDatabaseSettings(DatabaseSettingsFile(m_batchRun.runDirectory()))) {
        showDatabaseSettings(*saved);
    }
}

void BatchDatabasePage::databaseKindChosen(int index)
{
    // An index of -1, which the combo box reports when nothing is selected, is treated as the
    // first kind; the other places that read the box do the same.
    const auto kind = static_cast<DatabaseKind>(std::max(index, 0));
    m_dbKindNote->setText(Qs(DatabaseKindRefusal(kind)));
    const bool sqlite = kind == DatabaseKind::Sqlite;
    // Hiding does not clear: a host typed for MySQL is still there after a switch to SQLite and
    // back.
    for (QWidget* w : m_dbServerControls) {
        w->setVisible(!sqlite);
    }
    for (QWidget* w : {static_cast<QWidget*>(m_dbFileLabel), static_cast<QWidget*>(m_dbFile),
                       static_cast<QWidget*>(m_dbChooseFile)}) {
        w->setVisible(sqlite);
    }
    // The kind can be changed during a run, so the running state has to be asked here too;
    // otherwise picking a supported kind would bring the start button back too early.
    m_dbStart->setEnabled(!m_batchRun.running() && DatabaseKindSupported(kind));
}

// Reads every field, including hidden and disabled ones, so a saved file keeps the server details
// while SQLite is chosen and the result columns while the original ones are written. Names, host
// and file are trimmed, but user and password are taken exactly as typed, since a blank may belong
// to them.
DatabaseSettings BatchDatabasePage::databaseSettings() const
{
    DatabaseSettings s;
    s.kind = static_cast<DatabaseKind>(std::max(m_dbKind->currentIndex(), 0));
    s.host = m_dbHost->text().trimmed().toStdString();
    // An empty box, or text that is no number, gives 0.
    s.port = m_dbPort->text().toInt();
    s.user = m_dbUser->text().toStdString();
    s.password = m_dbPassword->text().toStdString();
    s.database = m_dbName->text().trimmed().toStdString();
    // A blank box becomes an empty path without going through the conversion; showDatabaseSettings
    // makes the same exception in the other direction.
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

void BatchDatabasePage::showDatabaseSettings(const DatabaseSettings& s)
{
    // A different row triggers databaseKindChosen, which swaps the visible controls and updates
    // the note and start button. The same row sends no signal, and then the page already fits.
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
    // The radio button checked just above has already enabled or disabled these two; their text is
    // set either way, so it is there if the user switches the target.
    m_dbResultTitle->setText(Qs(s.resultTitleColumn));
    m_dbResultContent->setText(Qs(s.resultContentColumn));
    m_dbLinks->setChecked(s.links);
    m_dbReplace->setChecked(s.replace);
    m_dbImages->setChecked(s.images);
}

void BatchDatabasePage::saveDatabaseSettings()
{
    const std::filesystem::path file = DatabaseSettingsFile(m_batchRun.runDirectory());
    if (SaveDatabaseSettings(file, databaseSettings())) {
        ui::ShowMessage(window(), QStringLiteral("配置已保存"));
    } else {
        ui::ShowMessage(window(), QStringLiteral("无法保存配置文件：%1").arg(QtFromPath(file)), {}, ui::Icon::Warning);
    }
}

// Writes what the controls show now, saved or not, to the chosen path; the page's own settings
// file is not touched. The result tells the caller whether the file was written, after the user
// has been told.
bool BatchDatabasePage::exportDatabaseSettings(const QString& path)
{
    if (SaveDatabaseSettings(PathFromQt(path), databaseSettings())) {
        ui::ShowMessage(window(), QStringLiteral("配置已导出"));
        return true;
    }
    ui::ShowMessage(window(), QStringLiteral("无法写入文件：%1").arg(path), {}, ui::Icon::Warning);
    return false;
}

// Replaces the contents of the controls only after the whole file has loaded, so a failed import
// leaves them as they were. The imported values are not written to the page's own settings file
// until the user saves them.
bool BatchDatabasePage::importDatabaseSettings(const QString& path)
{
    const std::optional<DatabaseSettings> imported = LoadDatabaseSettings(PathFromQt(path));
    if (!imported) {
        ui::ShowMessage(window(), QStringLiteral("无法读取配置文件：%1").arg(path), {}, ui::Icon::Warning);
        return false;
    }
    showDatabaseSettings(*imported);
    ui::ShowMessage(window(), QStringLiteral("配置已导入"));
    return true;
}

void BatchDatabasePage::startDatabase()
{
    if (m_batchRun.running()) {
        return;
    }
    // A snapshot for the whole run: the job gets this copy, so fields edited while it works take
    // effect at the next start.
    const DatabaseSettings database = databaseSettings();
    // The start button is disabled for such kinds, yet the check is repeated here so that a start
    // by any other path ends in the same refusal text.
    if (!DatabaseKindSupported(database.kind)) {
        ui::ShowMessage(window(), Qs(DatabaseKindRefusal(database.kind)), {}, ui::Icon::Warning);
        return;
    }
    const bool resume = m_dbContinue->isChecked();
    // Clears a pause left over from an earlier run, which would otherwise hold the new one at its
    // first wait.
    m_batchRun.setPaused(false);
    // Set before the start, so that even the first counter report is recognised as this page's.
    m_ownRun = true;
    // The job captures values and not the page, so it reads no widget while it runs; log lines and
    // counts leave it through the functions the run supplies.
    m_batchRun.start(m_dbLog, [database, resume](const BatchRun::RunContext& run, TaskSettings& settings) {
        DatabaseHooks hooks;
        hooks.log = run.log;
        hooks.counters = run.counters;
        // Pausing takes effect at this hook, between rows, so the row in progress is finished
        // first, as the pause message in the log says.
        hooks.betweenRows = run.waitWhilePaused;
        RunDatabaseBatch(run.runDirectory, settings, database, resume, run.exchange, databasePageCounters(), hooks,
                         run.stop);
    });
}

void BatchDatabasePage::togglePause()
{
    // The caption is the page's record of the state. While it reads "暂停" a click pauses and
    // changes it to "继续"; the next click finds that text, resumes and changes it back. Rewording
    // the button therefore means changing this comparison and setRunning() as well.
    const bool pausing = m_dbPauseButton->text() == QStringLiteral("暂停");
    m_batchRun.setPaused(pausing);
    m_dbPauseButton->setText(pausing ? QStringLiteral("继续") : QStringLiteral("暂停"));
    AppendBatchLog(m_dbLog, pausing ? "已暂停，当前这一条完成后不再继续\r\n" : "继续处理\r\n");
}

// Start depends on whether anything runs at all, pause and stop also on active. With running true
// and active false all three are disabled, while with running false only start can be enabled,
// provided the kind is supported.
void BatchDatabasePage::setRunning(bool running, bool active)
{
    const auto kind = static_cast<DatabaseKind>(std::max(m_dbKind->currentIndex(), 0));
    m_dbStart->setEnabled(!running && DatabaseKindSupported(kind));
    m_dbPauseButton->setEnabled(running && active);
    m_dbStop->setEnabled(running && active);
    // Reset in every case, so the first click in a new run pauses. The run's own pause state is
    // not changed here, so a call in the middle of a pause would leave caption and run out of
    // step.
    m_dbPauseButton->setText(QStringLiteral("暂停"));
}

// Takes totals and not increments: each call replaces what the labels showed.
void BatchDatabasePage::showCounters(long long succeeded, long long failed)
{
    m_dbSucceeded->setText(QString::number(succeeded));
    m_dbFailed->setText(QString::number(failed));
}

} // namespace zendra
