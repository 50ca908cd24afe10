#include "gui/settings/replacement_settings_window.h"

#include "gui/widgets/controls.h"
#include "gui/widgets/message_box.h"
#include "gui/widgets/pair_list_model.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

namespace zendra {

namespace {

using ui::Place;
using ui::PlaceButton;
using ui::PlaceLabel;

} // namespace

ReplacementSettingsWindow::ReplacementSettingsWindow(RunDirectory run, std::string taskName, QWidget* parent)
    : PairListSettingsWindow(std::move(run), std::move(taskName), parent)
{
    setWindowTitle(QStringLiteral("预替换的内容"));
    setFixedSize(551, 260);
    buildControls();
    if (openForTask()) {
        load();
    }
}

void ReplacementSettingsWindow::buildControls()
{
    PlaceLabel(this, "", "要替换的内容：", 10, 10, 90, 24);
    m_find = Place<QLineEdit>(this, "编辑框1", 100, 10, 150, 24);
    PlaceLabel(this, "", "用作替换的内容：", 258, 10, 100, 24);
    m_replacement = Place<QLineEdit>(this, "编辑框2", 358, 10, 110, 24);
    auto* add = PlaceButton(this, "按钮2", "添加", 474, 9, 68, 26, "点击添加");

    placeList(this, QStringLiteral("要替换的内容"), QStringLiteral("用作替换的内容"), {10, 42, 440, 180}, 200, 200);

    auto* import = PlaceButton(this, "按钮3", "导入", 458, 42, 84, 26, "（格式为：预替换内容||用作替换的内容）");
    auto* deleteAll = PlaceButton(this, "按钮4", "删除全部", 458, 74, 84, 26, "删除全部任务");
    m_filter = Place<QCheckBox>(this, "选择框1", 10, 228, 200, 24);
    m_filter->setText(QStringLiteral("是否过滤特殊字符"));
    auto* save = PlaceButton(this, "按钮1", "保存", 458, 226, 84, 26, "保存任务");

    connect(add, &QPushButton::clicked, this, &ReplacementSettingsWindow::add);
    connect(import, &QPushButton::clicked, this, &ReplacementSettingsWindow::chooseImportFile);
    connect(deleteAll, &QPushButton::clicked, this, &ReplacementSettingsWindow::deleteAll);
    connect(save, &QPushButton::clicked, this, &ReplacementSettingsWindow::save);
    // Only the buttons wait; the two text boxes still take typing while files are read or written.
    setBusyControls({add, import, deleteAll, save});
}

void ReplacementSettingsWindow::load()
{
    setBusy(true);
    m_work.start([this, run = m_run, task = m_taskName](std::stop_token) {
        ReplacementSettings settings = LoadReplacementSettings(run, task);
        ui::PostToUi(this, [this, settings = std::move(settings)]() mutable {
            m_filter->setChecked(settings.filterSpecialCharacters);
            finishLoading(std::move(settings.replacements), {m_find, m_replacement});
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
    // The new pair is not compared with the rows already there, so adding the same pair twice
    // gives two rows.
    m_model->append({m_find->text().toStdString(), m_replacement->text().toStdString()});
}

void ReplacementSettingsWindow::deleteAll()
{
    if (ui::ShowMessage(this, QStringLiteral("确认删除所有内容？"), {}, ui::Icon::Question, ui::Buttons::OkCancel) ==
        ui::Answer::Ok) {
        // Empties the list on screen only; the stored rules stay as they are until save().
        m_model->clear();
    }
}

void ReplacementSettingsWindow::save()
{
    // Before loading has finished the model does not yet hold the stored rules, and saving would
    // pass on a list without them.
    if (!loaded()) {
        return;
    }
    // pairs() is a reference to the live list, so it is copied here on the user-interface thread;
    // later edits cannot reach what the worker writes.
    ReplacementSettings settings{m_model->pairs(), m_filter->isChecked()};
    setBusy(true);
    m_work.start([this, run = m_run, task = m_taskName, settings = std::move(settings)](std::stop_token) {
        const SettingsSaveOutcome outcome = SaveReplacementSettings(run, task, settings);
        ui::PostToUi(this, [this, outcome] { finishSaving(outcome, QStringLiteral("请先选择任务后在添加")); });
    });
}

} // namespace zendra
