#include "gui/settings/keyword_settings_window.h"

#include "gui/widgets/controls.h"
#include "gui/widgets/message_box.h"
#include "gui/widgets/pair_list_model.h"
#include "settings/related_keywords.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zendra {

namespace {

// The search service is asked a moment after the click, as the button's caption changes.
constexpr std::chrono::milliseconds kHarvestDelay{300};

using ui::Place;
using ui::PlaceButton;
using ui::Qs;

std::string utf8(const QString& text)
{
    return text.toStdString();
}

QLabel* label(QWidget* parent, const char* text, int x, int y, int w, int h)
{
    return ui::PlaceLabel(parent, "", text, x, y, w, h);
}

// Waits unless the window goes first; true when the wait ran its course.
bool pause(std::stop_token stop, std::chrono::milliseconds time)
{
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // Nothing notifies wake and the predicate is always false, so the wait ends only when the time
    // is up or a stop is requested. wait_for() would return false in both cases, which is why the
    // token is asked instead.
    wake.wait_for(lock, stop, time, [] { return false; });
    return !stop.stop_requested();
}

} // namespace

KeywordSettingsWindow::KeywordSettingsWindow(RunDirectory run, std::string taskName, QWidget* parent)
    : PairListSettingsWindow(std::move(run), std::move(taskName), parent)
{
    setWindowTitle(QStringLiteral("关键词设置"));
    // A row taller than the original, for where the links go.
    setFixedSize(508, 362);
    buildControls();
    if (openForTask()) {
        load();
    }
}

void KeywordSettingsWindow::buildControls()
{
    auto* group = Place<QGroupBox>(this, "设置关键词", 6, 4, 496, 352);
    group->setTitle(QStringLiteral("设置关键词"));

    label(group, "关键词：", 8, 22, 48, 24);
    m_keyword = Place<QLineEdit>(group, "关键词编辑框", 56, 22, 150, 24);
    label(group, "网址：", 214, 22, 40, 24);
    m_address = Place<QLineEdit>(group, "网址编辑框1", 254, 22, 150, 24);
    auto* add = PlaceButton(group, "自定义添加关键词5", "点击添加", 410, 21, 78, 26, "点击添加");

    placeList(group, QStringLiteral("网址"), QStringLiteral("关键词"), {8, 52, 480, 192}, 250, 210);

    m_harvest = PlaceButton(group, "网络关键词添加11", "网络获取", 8, 250, 78, 26, "点击获取网络关键词");
    auto* import = PlaceButton(group, "自定义批量导入关键词按钮6", "批量导入", 92, 250, 78, 26,
                               "（格式为：http://***.***.***||关键词）");
    auto* deleteAll = PlaceButton(group, "自定义批量删除按钮2", "删除全部", 176, 250, 78, 26, "全部删除");
    m_count = Place<QLabel>(group, "标签5", 262, 250, 140, 26);
    auto* save = PlaceButton(group, "按钮1", "保存", 410, 250, 78, 26, "保存任务");

    label(group, "关键词插入数量：", 8, 288, 100, 24);
    m_keywordCount = Place<QLineEdit>(group, "编辑框1", 108, 288, 60, 24);
    label(group, "最小字数", 186, 288, 52, 24);
    m_minWords = Place<QLineEdit>(group, "编辑框10", 238, 288, 60, 24);
    label(group, "-", 302, 288, 10, 24);
    m_maxWords = Place<QLineEdit>(group, "编辑框11", 314, 288, 60, 24);
    label(group, "最大字数", 380, 288, 52, 24);
    m_linksInPlace = Place<QCheckBox>(group, "原位链接选择框", 8, 318, 480, 24);
    m_linksInPlace->setText(QStringLiteral("在关键词原处加链接（不勾选：链接插在标记词之后）"));
    m_linksInPlace->setToolTip(QStringLiteral("文章中每个关键词第一次出现的地方变成链接，长的关键词优先；\n"
                                              "文章中没有出现的关键词不加链接"));

    connect(add, &QPushButton::clicked, this, &KeywordSettingsWindow::add);
    connect(m_harvest, &QPushButton::clicked, this, &KeywordSettingsWindow::harvest);
    connect(import, &QPushButton::clicked, this, &KeywordSettingsWindow::chooseImportFile);
    connect(deleteAll, &QPushButton::clicked, this, &KeywordSettingsWindow::deleteAll);
    connect(save, &QPushButton::clicked, this, &KeywordSettingsWindow::save);
    setBusyControls({add, import, deleteAll, save, m_linksInPlace});
    setImportReader(ReadImportedKeywords);
}

void KeywordSettingsWindow::load()
{
    setBusy(true);
    m_count->setText(QStringLiteral("正在读取……"));
    m_work.start([this, run = m_run, task = m_taskName](std::stop_token) {
        KeywordSettings settings = LoadKeywordSettings(run, task);
        ui::PostToUi(this, [this, settings = std::move(settings)]() mutable {
            m_keywordCount->setText(Qs(settings.keywordCount));
            m_minWords->setText(Qs(settings.minWords));
            m_maxWords->setText(Qs(settings.maxWords));
            m_linksInPlace->setChecked(settings.linksInPlace);
            finishLoading(std::move(settings.keywords), {m_keyword, m_address});
            showCount(CountWording::AfterLoadOrAdd);
        });
    });
}

void KeywordSettingsWindow::listChanged()
{
    showCount(CountWording::AfterChange);
}

// The caller picks the wording: loading and add() pass AfterLoadOrAdd, while listChanged(),
// deleteAll() and harvest() pass AfterChange.
void KeywordSettingsWindow::showCount(CountWording wording)
{
    m_count->setText(Qs(KeywordCountLabel(m_model->size(), wording)));
}

void KeywordSettingsWindow::add()
{
    if (m_address->text().isEmpty() || m_keyword->text().isEmpty()) {
        ui::ShowMessage(this, QStringLiteral("请输入网址或关键词"), {}, ui::Icon::Error);
        return;
    }
    // Only the address goes through LinkAddressForAdd(); the keyword is appended as typed.
    m_model->append({LinkAddressForAdd(utf8(m_address->text())), utf8(m_keyword->text())});
    showCount(CountWording::AfterLoadOrAdd);
}

void KeywordSettingsWindow::deleteAll()
{
    if (ui::ShowMessage(this, QStringLiteral("确认删除所有关键词？"), QStringLiteral("删除所有关键词"),
                        ui::Icon::Question, ui::Buttons::OkCancel) == ui::Answer::Ok) {
        // Empties the list in memory; storing the empty list is left to save().
        m_model->clear();
        showCount(CountWording::AfterChange);
    }
}

void KeywordSettingsWindow::harvest()
{
    // Only the keyword is searched for, but the address is needed too: it becomes the first half
    // of each harvested row.
    if (m_address->text().isEmpty() || m_keyword->text().isEmpty()) {
        ui::ShowMessage(this, QStringLiteral("请输入网址或关键词"), {}, ui::Icon::Error);
        return;
    }
    // Set at the click, not when the button greys out 300 ms later: a second click in between
    // starts nothing.
    if (m_harvesting) {
        return;
    }
    m_harvesting = true;
    // Both texts are copied on the UI thread before the worker starts, so typing during the search
    // changes neither the query nor the rows.
    const std::string keyword = utf8(m_keyword->text());
    const std::string address = utf8(m_address->text());
    m_work.start([this, run = m_run, keyword, address](std::stop_token stop) {
        // Stopped during the wait: the search service is not asked, and nothing is posted to a
        // window that is going away.
        if (!pause(stop, kHarvestDelay)) {
            return;
        }
        ui::PostToUi(this, [this] {
            m_harvest->setEnabled(false);
            m_harvest->setText(QStringLiteral("正在采集中"));
        });
        HttpLimits limits;
        limits.stop = stop;
        std::vector<std::string> found = HarvestRelatedSearches(ReadWebSearchEndpoint(run), keyword, limits);
        // Three words found for address A become three rows, each with A first and one of the
        // words second; no words give an empty list.
        PairList rows;
        rows.reserve(found.size());
        for (std::string& word : found) {
            // The typed address as it is: harvested links are not completed like added ones.
            rows.emplace_back(address, std::move(word));
        }
        ui::PostToUi(this, [this, rows = std::move(rows)]() mutable {
            // Runs when nothing was found as well, so the button and the flag are restored in that
            // case too. m_harvesting is set and reset on the UI thread only and therefore needs no
            // lock.
            m_model->append(std::move(rows));
            showCount(CountWording::AfterChange);
            m_harvest->setEnabled(true);
            m_harvest->setText(QStringLiteral("网络获取"));
            m_harvesting = false;
        });
    });
}

void KeywordSettingsWindow::save()
{
    if (!loaded()) {
        return;
    }
    KeywordSettings settings{m_model->pairs(), utf8(m_keywordCount->text()), utf8(m_minWords->text()),
                             utf8(m_maxWords->text()), m_linksInPlace->isChecked()};
    setBusy(true);
    m_work.start([this, run = m_run, task = m_taskName, settings = std::move(settings)](std::stop_token) {
        const SettingsSaveOutcome outcome = SaveKeywordSettings(run, task, settings);
        ui::PostToUi(this, [this, outcome] { finishSaving(outcome, QStringLiteral("请先选择一个任务后再添加")); });
    });
}

} // namespace zendra
