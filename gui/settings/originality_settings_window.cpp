#include "gui/settings/originality_settings_window.h"

#include "gui/widgets/controls.h"
#include "gui/widgets/message_box.h"
#include "gui/widgets/no_task_cover.h"
#include "gui/widgets/pair_list_view.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>

#include <initializer_list>

namespace zendra {

namespace {

using ui::Place;
using ui::PlaceButton;
using ui::PlaceLabel;
using ui::Qs;

// A task without a minimum shows this one, ready to be switched on.
constexpr int kSuggestedMinimum = 60;

} // namespace

OriginalitySettingsWindow::OriginalitySettingsWindow(RunDirectory run, std::string taskName, QWidget* parent)
    : QDialog(parent), m_run(std::move(run)), m_taskName(std::move(taskName))
{
    setWindowTitle(QStringLiteral("原创设置"));
    setFixedSize(360, 330);

    auto* gateGroup = Place<QGroupBox>(this, "发布下限分组框", 8, 6, 344, 58);
    gateGroup->setTitle(QStringLiteral("发布原创度下限"));
    m_gate = Place<QCheckBox>(gateGroup, "发布下限选择框", 10, 24, 210, 24);
    m_gate->setText(QStringLiteral("原创度低于下限的文章不发布："));
    m_minimum = Place<QSpinBox>(gateGroup, "发布下限编辑框", 222, 24, 70, 24);
    m_minimum->setRange(1, 100);
    m_minimum->setSuffix(QStringLiteral("%"));
    m_minimum->setToolTip(QStringLiteral("改写结果中不见于原文的五字片段所占的比例"));

    auto* wordsGroup = Place<QGroupBox>(this, "保护词分组框", 8, 70, 344, 220);
    wordsGroup->setTitle(QStringLiteral("保护词（每行一个，改写时保持不变）"));
    m_words = Place<QPlainTextEdit>(wordsGroup, "保护词编辑框", 10, 24, 324, 186);

    m_save = PlaceButton(this, "保存按钮", "保存", 272, 298, 80, 26);

    connect(m_gate, &QCheckBox::toggled, m_minimum, &QSpinBox::setEnabled);
    connect(m_save, &QPushButton::clicked, this, &OriginalitySettingsWindow::save);
    if (m_taskName.empty()) {
        ui::CoverForNoTask(this);
        return;
    }
    load();
}

OriginalitySettingsWindow::~OriginalitySettingsWindow() = default;

void OriginalitySettingsWindow::load()
{
    for (QWidget* control : std::initializer_list<QWidget*>{m_gate, m_minimum, m_words, m_save}) {
        control->setEnabled(false);
    }
    m_work.start([this, run = m_run, task = m_taskName](std::stop_token) {
        OriginalitySettings settings = LoadOriginalitySettings(run, task);
        ui::PostToUi(this, [this, settings = std::move(settings)] { showLoaded(settings); });
    });
}

void OriginalitySettingsWindow::showLoaded(const OriginalitySettings& settings)
{
    m_gate->setChecked(settings.minimumPercent.has_value());
    m_minimum->setValue(settings.minimumPercent.value_or(kSuggestedMinimum));
    QStringList words;
    for (const std::string& word : settings.protectedWords) {
        words << Qs(word);
    }
    m_words->setPlainText(words.join(QLatin1Char('\n')));
    m_gate->setEnabled(true);
    m_minimum->setEnabled(m_gate->isChecked());
    m_words->setEnabled(true);
    m_save->setEnabled(true);
    m_loaded = true;
}

void OriginalitySettingsWindow::save()
{
    if (!m_loaded) {
        return;
    }
    OriginalitySettings settings;
    if (m_gate->isChecked()) {
        settings.minimumPercent = m_minimum->value();
    }
    settings.protectedWords = ParseProtectedWords(m_words->toPlainText().toStdString());
    using Status = SettingsSaveOutcome::Status;
    const SettingsSaveOutcome outcome = SaveOriginalitySettings(m_run, m_taskName, settings);
    switch (outcome.status) {
    case Status::Saved:
        accept();
        emit reloadRequested();
        return;
    case Status::NoTask:
        ui::ShowMessage(this, QStringLiteral("请先选择一个任务后再保存"));
        return;
    case Status::UnusableTask:
        ui::ShowMessage(this, QStringLiteral("这个任务名不能用作文件夹名，无法保存：%1").arg(Qs(m_taskName)), {},
                        ui::Icon::Warning);
        return;
    case Status::MinAboveMax:
    case Status::WriteFailed:
        ui::ShowMessage(this, ui::WriteFailedMessage(outcome.failedFile), {}, ui::Icon::Warning);
        return;
    }
}

} // namespace zendra
