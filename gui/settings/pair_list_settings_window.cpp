#include "gui/settings/pair_list_settings_window.h"

#include "gui/widgets/controls.h"
#include "gui/widgets/message_box.h"
#include "gui/widgets/no_task_cover.h"
#include "gui/widgets/pair_list_model.h"
#include "gui/widgets/pair_list_view.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QTableView>

namespace zendra {

PairListSettingsWindow::PairListSettingsWindow(RunDirectory run, std::string taskName, QWidget* parent)
    : QDialog(parent), m_run(std::move(run)), m_taskName(std::move(taskName))
{
}

// Members go before the QDialog base deletes its children, so m_work joins its threads while the
// model and the controls still exist.
PairListSettingsWindow::~PairListSettingsWindow() = default;

const PairList& PairListSettingsWindow::rows() const
{
    // This is the model's own list, not a snapshot: it changes with each append or removal, so a
    // worker needs a copy.
    return m_model->pairs();
}

void PairListSettingsWindow::placeList(QWidget* parent, const QString& firstHeader, const QString& secondHeader,
                                       const QRect& geometry, int firstWidth, int secondWidth)
{
    m_model = new ui::PairListModel({firstHeader, secondHeader}, this);
    m_list = ui::PlacePairList(parent, "超级列表框1", m_model, geometry, firstWidth, secondWidth,
                               [this](int row) { deleteRow(row); });
}

void PairListSettingsWindow::setBusy(bool busy)
{
    m_busy = busy;
    for (QWidget* control : m_busyControls) {
        control->setEnabled(!busy);
    }
}

bool PairListSettingsWindow::openForTask()
{
    if (!m_taskName.empty()) {
        return true;
    }
    ui::CoverForNoTask(this);
    return false;
}

void PairListSettingsWindow::finishLoading(PairList rows, std::initializer_list<const QWidget*> notSettings)
{
    m_model->append(std::move(rows));
    m_loaded = true;
    setBusy(false);
    m_edits.watchControls(this, notSettings);
    m_edits.watchModel(m_model);
}

void PairListSettingsWindow::chooseImportFile()
{
    const QString path = QFileDialog::getOpenFileName(this);
    // The path is empty when the user cancels the file dialog.
    if (!path.isEmpty()) {
        importFile(path);
    }
}

void PairListSettingsWindow::importFile(const QString& path)
{
    setBusy(true);
    ui::ImportPairsFile(m_work, this, path, m_importReader, [this, path](std::optional<PairList> imported) {
        setBusy(false);
        if (!imported) {
            ui::ShowMessage(this, QStringLiteral("无法读取文件：%1").arg(path), {}, ui::Icon::Warning);
            return;
        }
        m_model->append(std::move(*imported));
        listChanged();
        ui::ShowMessage(this, QStringLiteral("导入完成"));
    });
}

void PairListSettingsWindow::deleteRow(int row)
{
    // Rows outside the list, such as the -1 of an invalid index, are ignored without a question.
    if (row < 0 || static_cast<std::size_t>(row) >= m_model->size()) {
        return;
    }
    const QString first = ui::Qs(m_model->pairs()[static_cast<std::size_t>(row)].first);
    if (ui::ShowMessage(this, QStringLiteral("确认删除此项：\r\n") + first, {}, ui::Icon::Question,
                        ui::Buttons::OkCancel) == ui::Answer::Ok) {
        m_model->removeAt(row);
        listChanged();
    }
}

void PairListSettingsWindow::finishSaving(const SettingsSaveOutcome& outcome, const QString& noTaskMessage)
{
    // Comes before the outcome is looked at, so that after a failed save the window stays open
    // with working buttons.
    setBusy(false);
    using Status = SettingsSaveOutcome::Status;
    switch (outcome.status) {
    case Status::Saved:
        emit reloadRequested();
        // Set before close(), which runs closeEvent at once and would otherwise ask about unsaved
        // changes.
        m_closingAfterSave = true;
        close();
        return;
    case Status::NoTask:
        ui::ShowMessage(this, noTaskMessage);
        return;
    case Status::UnusableTask:
        ui::ShowMessage(this, QStringLiteral("这个任务名不能用作文件夹名，无法保存：%1").arg(ui::Qs(m_taskName)), {},
                        ui::Icon::Warning);
        return;
    case Status::MinAboveMax:
        ui::ShowMessage(this, QStringLiteral("最小值不能大于最大值"));
        return;
    case Status::WriteFailed:
        ui::ShowMessage(this, ui::WriteFailedMessage(outcome.failedFile), {}, ui::Icon::Warning);
        return;
    }
}

void PairListSettingsWindow::closeEvent(QCloseEvent* event)
{
    if (m_closingAfterSave) {
        event->accept();
        return;
    }
    if (m_edits.any()) {
        event->ignore();
        switch (ui::AskToSaveBeforeClosing(this)) {
        case ui::Answer::Save:
            // Save closes the window once the files are written, and keeps it open when they were not.
            if (m_busy) {
                ui::ShowMessage(this, QStringLiteral("正在读写文件，请稍候再保存"));
            } else {
                save();
            }
            return;
        case ui::Answer::Discard:
            break;
        default:
            return;
        }
    }
    emit reloadRequested();
    event->accept();
}

void PairListSettingsWindow::reject()
{
    // Escape closes the way the close box does, with its question.
    close();
}

} // namespace zendra
