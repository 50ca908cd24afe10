/*
 * Hosts the text page and the database page as two tabs of a fixed-size dialog and gives both the
 * same BatchRun. Calls about files, the output folder or database settings go straight to the page
 * concerned; the run's signals come back through setRunning and runEnded. While a run is on, the
 * other tab is locked and a request to close is answered with a message.
 */
#include "gui/batch/batch_window.h"

#include "gui/batch/batch_database_page.h"
#include "gui/batch/batch_text_page.h"
#include "gui/widgets/controls.h"
#include "gui/widgets/message_box.h"

#include <QCloseEvent>
#include <QTabWidget>

#include <utility>

namespace zendra {

using ui::Place;

namespace {

const char* const kRunningRefusal = "请先关闭正在运行的任务";

} // namespace

BatchWindow::BatchWindow(RunDirectory run, TaskSettings settings, std::shared_ptr<RewriteClient> client,
                         ServiceSettings service, QWidget* parent)
    : QDialog(parent), m_batchRun(std::move(run), std::move(settings), std::move(client), std::move(service))
{
    setObjectName(QStringLiteral("批量伪原创窗口"));
    setWindowTitle(QString::fromUtf8(kBatchWindowTitle));
    setFixedSize(570, 533);
    m_tabs = Place<QTabWidget>(this, "选择夹1", 6, 6, 558, 521);
    m_textPage = new BatchTextPage(m_batchRun);
    m_databasePage = new BatchDatabasePage(m_batchRun);
    m_tabs->addTab(m_textPage, QStringLiteral("文本批量伪原创"));
    m_tabs->addTab(m_databasePage, QStringLiteral("数据库批量伪原创"));

    connect(m_textPage, &BatchTextPage::entriesAdded, this, &BatchWindow::entriesAdded);
    connect(&m_batchRun, &BatchRun::runningChanged, this, &BatchWindow::setRunning);
    connect(&m_batchRun, &BatchRun::finished, this, &BatchWindow::runEnded);
}

void BatchWindow::addFiles(const QStringList& paths)
{
    m_textPage->addFiles(paths);
}

void BatchWindow::setOutputFolder(const QString& folder)
{
    m_textPage->setOutputFolder(folder);
}

std::size_t BatchWindow::entryCount() const
{
    return m_textPage->entryCount();
}

DatabaseSettings BatchWindow::databaseSettings() const
{
    return m_databasePage->databaseSettings();
}

void BatchWindow::showDatabaseSettings(const DatabaseSettings& settings)
{
    m_databasePage->showDatabaseSettings(settings);
}

bool BatchWindow::exportDatabaseSettings(const QString& path)
{
    return m_databasePage->exportDatabaseSettings(path);
}

bool BatchWindow::importDatabaseSettings(const QString& path)
{
    return m_databasePage->importDatabaseSettings(path);
}

void BatchWindow::setRunning(bool running)
{
    m_textPage->setRunning(running);
    // The tab in front decides which page counts as the run's owner: index 0 is text, 1 is
    // database, in the order of the addTab calls. The other tab stays disabled until the run
    // stops, so the index read at the end is the one read at the start.
    m_databasePage->setRunning(running, m_tabs->currentIndex() == 1);
    // One run at a time: the other page waits for it.
    m_tabs->setTabEnabled(m_tabs->currentIndex() == 0 ? 1 : 0, !running);
}

void BatchWindow::runEnded()
{
    m_textPage->runEnded();
    emit reloadRequested();
    emit runFinished();
}

bool BatchWindow::refuseWhileRunning()
{
    if (!m_batchRun.running()) {
        return false;
    }
    ui::ShowMessage(this, QString::fromUtf8(kRunningRefusal));
    return true;
}

void BatchWindow::done(int result)
{
    // QDialog::reject ends in done, and QDialog::closeEvent gets there through reject, so saving
    // the choices here covers Esc and the title bar alike. A refused close returns earlier and
    // saves nothing.
    m_textPage->rememberChoices();
    QDialog::done(result);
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
