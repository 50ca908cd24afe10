/*
 * Shows a task's replacement rules and filter switch for editing, with the rows held in a model
 * until Save writes them. Loading and saving run as background work on copies of the run directory
 * and task name, and their results are posted back to the UI thread, where the widgets are
 * changed. The buttons are disabled while such work runs, and nothing can be saved before loading
 * has finished. Save and a confirmed close both end in one reloadRequested signal.
 */
#include "settings/replacement_settings_window.h"

#include "ui/controls.h"
#include "ui/message_box.h"
#include "ui/pair_list_model.h"
#include "ui/pair_list_view.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>

namespace zendra {

namespace {

using ui::Place;
using ui::PlaceButton;
using ui::PlaceLabel;
using ui::Qs;

} // namespace

ReplacementSettingsWindow::ReplacementSettingsWindow(RunDirectory run, std::string taskName, QWidget* parent)
    : QDialog(parent), m_run(std::move(run)), m_taskName(std::move(taskName))
{
    setWindowTitle(QStringLiteral("预替换的内容"));
    setFixedSize(551, 260);
    buildControls();
    // Has to follow buildControls, because it disables the buttons and later fills the model and
    // the check box.
    load();
}

ReplacementSettingsWindow::~ReplacementSettingsWindow() = default;

const PairList& ReplacementSettingsWindow::replacements() const
{
    return m_model->pairs();
}

void ReplacementSettingsWindow::buildControls()
{
    PlaceLabel(this, "", "要替换的内容：", 10, 10, 90, 24);
    m_find = Place<QLineEdit>(this, "编辑框1", 100, 10, 150, 24);
    PlaceLabel(this, "", "用作替换的内容：", 258, 10, 100, 24);
    m_replacement = Place<QLineEdit>(this, "编辑框2", 358, 10, 110, 24);
    m_add = PlaceButton(this, "按钮2", "添加", 474, 9, 68, 26, "点击添加");

    m_model = new ui::PairListModel({QStringLiteral("要替换的内容"), QStringLiteral("用作替换的内容")}, this);
    m_list = ui::PlacePairList(this, "超级列表框1", m_model, {10, 42, 440, 180}, 200, 200,
                               [this](int row) { deleteRow(row); });

    m_import = PlaceButton(this, "按钮3", "导入", 458, 42, 84, 26, "（格式为：预替换内容||用作替换的内容）");
    m_deleteAll = PlaceButton(this, "按钮4", "删除全部", 458, 74, 84, 26, "删除全部任务");
    m_filter = Place<QCheckBox>(this, "选择框1", 10, 228, 200, 24);
    m_filter->setText(QStringLiteral("是否过滤特殊字符"));
    m_save = PlaceButton(this, "按钮1", "保存", 458, 226, 84, 26, "保存任务");

    connect(m_add, &QPushButton::clicked, this, &ReplacementSettingsWindow::add);
    connect(m_import, &QPushButton::clicked, this, &ReplacementSettingsWindow::chooseImportFile);
    connect(m_deleteAll, &QPushButton::clicked, this, &ReplacementSettingsWindow::deleteAll);
    connect(m_save, &QPushButton::clicked, this, &ReplacementSettingsWindow::save);
}

// Covers the four buttons that change the list or save it, so a load, an import and a save started
// from them cannot overlap.
void ReplacementSettingsWindow::setBusy(bool busy)
{
    for (QWidget* w : std::initializer_list<QWidget*>{m_import, m_deleteAll, m_save, m_add}) {
        w->setEnabled(!busy);
    }
}

void ReplacementSettingsWindow::load()
{
    setBusy(true);
    // The worker gets its own copies of the directory and task name, so it reads no members of the
    // window while the UI thread uses them.
    m_work.start([this, run = m_run, task = m_taskName](std::stop_token) {
        ReplacementSettings settings = LoadReplacementSettings(run, task);
        ui::PostToUi(this, [this, settings = std::move(settings)]() mutable {
            m_filter->setChecked(settings.filterSpecialCharacters);
            m_model->append(std::move(settings.replacements));
            // Set only once the model holds the stored rules; a save before that would replace the
            // task's list with an empty one.
            m_loaded = true;
            setBusy(false);
        });
    });
}

void ReplacementSettingsWindow::add()
{
    // Both sides are needed: a rule with an empty side could not be kept in the list file.
    if (!CanAddReplacement(m_find->text().toStdString(), m_replacement->text().toStdString())) {
        ui::ShowMessage(this, QStringLiteral("空内容不能添加"));
        return;
    }
    // The text is kept exactly as typed, with no trimming, so blanks at either end are part of the
    // rule.
    m_model->append({m_find->text().toStdString(), m_replacement->text().toStdString()});
}

void ReplacementSettingsWindow::chooseImportFile()
{
    const QString path = QFileDialog::getOpenFileName(this);
    if (!path.isEmpty()) {
        importFile(path);
    }
}

void ReplacementSettingsWindow::importFile(const QString& path)
{
    setBusy(true);
    ui::ImportPairsFile(m_work, this, path, [this, path](std::optional<PairList> rows) {
        // Comes before the check of the result, so the buttons work again after a failed import
        // too.
        setBusy(false);
        if (!rows) {
            ui::ShowMessage(this, QStringLiteral("无法读取文件：%1").arg(path), {}, ui::Icon::Warning);
            return;
        }
        // Imported rows go behind the ones already in the list; nothing is replaced, and the file
        // on disk changes only on Save.
        m_model->append(std::move(*rows));
        ui::ShowMessage(this, QStringLiteral("导入完成"));
    });
}

void ReplacementSettingsWindow::deleteRow(int row)
{
    // The negative case is tested first, because the cast would turn -1 into a huge unsigned
    // number.
    if (row < 0 || static_cast<std::size_t>(row) >= m_model->size()) {
        return;
    }
    const QString find = Qs(m_model->pairs()[static_cast<std::size_t>(row)].first);
    if (ui::ShowMessage(this, QStringLiteral("确认删除此项：\r\n") + find, {}, ui::Icon::Question,
                        ui::Buttons::OkCancel) == ui::Answer::Ok) {
        m_model->removeAt(row);
    }
}

void ReplacementSettingsWindow::deleteAll()
{
    if (ui::ShowMessage(this, QStringLiteral("确认删除所有内容？"), {}, ui::Icon::Question, ui::Buttons::OkCancel) ==
        ui::Answer::Ok) {
        m_model->clear();
    }
}

void ReplacementSettingsWindow::save()
{
    if (!m_loaded) {
        return;
    }
    // A snapshot taken on the UI thread: the worker writes these values, whatever happens to the
    // model or the check box meanwhile.
    ReplacementSettings settings{m_model->pairs(), m_filter->isChecked()};
    setBusy(true);
    m_work.start([this, run = m_run, task = m_taskName, settings = std::move(settings)](std::stop_token) {
        const SettingsSaveOutcome outcome = SaveReplacementSettings(run, task, settings);
        ui::PostToUi(this, [this, outcome] {
            setBusy(false);
            using Status = SettingsSaveOutcome::Status;
            switch (outcome.status) {
            case Status::Saved:
                // Must be set before close(), which runs closeEvent at once; otherwise the user
                // would be asked about closing without saving just after a save.
                m_closingAfterSave = true;
                close();
                // Emitted here because closeEvent returns early after a save and does not emit it
                // itself.
                emit reloadRequested();
                return;
            case Status::NoTask:
                ui::ShowMessage(this, QStringLiteral("请先选择任务后在添加"));
                return;
            case Status::UnusableTask:
                ui::ShowMessage(this, QStringLiteral("这个任务名不能用作文件夹名，无法保存：%1").arg(Qs(m_taskName)),
                                {}, ui::Icon::Warning);
                return;
            // This window has no minimum or maximum; the case is listed because the status type is
            // shared with the keyword settings.
            case Status::MinAboveMax:
                return;
            case Status::WriteFailed:
                ui::ShowMessage(this, ui::WriteFailedMessage(outcome.failedFile), {}, ui::Icon::Warning);
                return;
            }
        });
    });
}

void ReplacementSettingsWindow::closeEvent(QCloseEvent* event)
{
    if (m_closingAfterSave) {
        event->accept();
        return;
    }
    // A refused close leaves the window open with its edits and sends no signal.
    if (!ui::ConfirmCloseWithoutSaving(this)) {
        event->ignore();
        return;
    }
    emit reloadRequested();
    event->accept();
}

// QDialog's own reject would hide the window without a close event, skipping the question and the
// reload signal. The closeEvent above does not call the base version, which would call reject
// again.
void ReplacementSettingsWindow::reject()
{
    // Escape closes the way the close box does, with its question.
    close();
}

} // namespace zendra
