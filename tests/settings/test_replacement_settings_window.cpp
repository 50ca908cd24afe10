// The replacement settings window with real widgets on the offscreen platform and real files in
// a temporary run directory. Message boxes are answered by a recorder.

#include "settings/replacement_settings_window.h"
#include "support/temp_dir.h"
#include "text/encoding.h"
#include "ui/message_box.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <filesystem>
#include <memory>

using namespace zendra;
using zendra::test_support::readBytes;
using zendra::test_support::TempDir;
using zendra::test_support::writeBytes;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTask = "站点乙";

} // namespace

class TestReplacementSettingsWindow : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void switchFileSetsTheCheckBox();
    void oneSidedRulesAreRefused();
    void importDeleteAndSave();
    void saveWithoutATaskWritesNothing();

private:
    std::unique_ptr<ReplacementSettingsWindow> open(std::string task = std::string(kTask));
    template <typename W> W* child(ReplacementSettingsWindow& w, const char* name)
    {
        W* found = w.findChild<W*>(QString::fromUtf8(name));
        if (found == nullptr) {
            qFatal("no control %s", name);
        }
        return found;
    }
    fs::path file(std::string_view name) const { return m_run->taskFile(kTask, name); }
    QStringList seen()
    {
        for (const ui::ShownMessage& message : m_boxes->takeShown()) {
            m_seen << message.text;
        }
        return m_seen;
    }

    std::unique_ptr<TempDir> m_dir;
    std::unique_ptr<RunDirectory> m_run;
    std::unique_ptr<ui::MessageBoxRecorder> m_boxes;
    QStringList m_seen;
};

void TestReplacementSettingsWindow::init()
{
    m_dir = std::make_unique<TempDir>();
    m_run = std::make_unique<RunDirectory>(m_dir->path());
    fs::create_directories(m_run->taskFolder(kTask));
    m_boxes = std::make_unique<ui::MessageBoxRecorder>();
    m_seen.clear();
}

void TestReplacementSettingsWindow::cleanup()
{
    m_boxes.reset();
    m_run.reset();
    m_dir.reset();
}

std::unique_ptr<ReplacementSettingsWindow> TestReplacementSettingsWindow::open(std::string task)
{
    auto window = std::make_unique<ReplacementSettingsWindow>(*m_run, std::move(task));
    window->show();
    if (!QTest::qWaitFor([&] { return window->loaded(); }, 10000)) {
        qFatal("the window never loaded");
    }
    return window;
}

void TestReplacementSettingsWindow::switchFileSetsTheCheckBox()
{
    auto missing = open();
    QCOMPARE(missing->windowTitle(), QStringLiteral("预替换的内容"));
    QCOMPARE(missing->size(), QSize(551, 260));
    QVERIFY(child<QCheckBox>(*missing, "选择框1")->isChecked());
    QCOMPARE(child<QPushButton>(*missing, "按钮3")->toolTip(),
             QStringLiteral("（格式为：预替换内容||用作替换的内容）"));

    writeBytes(file("记录特殊字符.txt"), "\xD5\xE6\r\n"); // 真 and a line break
    auto withBreak = open();
    QVERIFY(!child<QCheckBox>(*withBreak, "选择框1")->isChecked());
}

void TestReplacementSettingsWindow::oneSidedRulesAreRefused()
{
    auto w = open();
    auto* find = child<QLineEdit>(*w, "编辑框1");
    auto* replacement = child<QLineEdit>(*w, "编辑框2");
    auto* add = child<QPushButton>(*w, "按钮2");
    for (const auto& [f, r] : {std::pair{"", ""}, std::pair{"旧", ""}, std::pair{"", "新"}}) {
        find->setText(QString::fromUtf8(f));
        replacement->setText(QString::fromUtf8(r));
        add->click();
    }
    QCOMPARE(seen(), (QStringList{3, QStringLiteral("空内容不能添加")}));
    QVERIFY(w->replacements().empty());
    find->setText(QStringLiteral("旧"));
    replacement->setText(QStringLiteral("新"));
    add->click();
    QCOMPARE(w->replacements(), (PairList{{"旧", "新"}}));
}

void TestReplacementSettingsWindow::importDeleteAndSave()
{
    auto w = open();
    QSignalSpy reloads(w.get(), &ReplacementSettingsWindow::reloadRequested);
    const fs::path list = m_dir->path() / "rules.txt";
    writeBytes(list, Utf8ToGb18030("甲||乙\r\na||b||c\r\n丙||丁\r\n"));
    w->importFile(QString::fromStdU16String(list.u16string()));
    QTRY_COMPARE(seen(), QStringList{QStringLiteral("导入完成")});
    QCOMPARE(w->replacements(), (PairList{{"甲", "乙"}, {"丙", "丁"}}));

    m_boxes->queueAnswers({ui::Answer::Ok});
    w->deleteRow(0);
    QCOMPARE(m_boxes->takeShown().at(0).text, QStringLiteral("确认删除此项：\r\n甲"));
    child<QCheckBox>(*w, "选择框1")->setChecked(false);
    child<QPushButton>(*w, "按钮1")->click();
    QTRY_VERIFY(!w->isVisible());
    QCOMPARE(reloads.count(), 1);
    QCOMPARE(readBytes(file("替换内容.txt")), Utf8ToGb18030("丙||丁\r\n"));
    QCOMPARE(readBytes(file("记录特殊字符.txt")), Utf8ToGb18030("假"));
}

void TestReplacementSettingsWindow::saveWithoutATaskWritesNothing()
{
    auto w = open("");
    child<QPushButton>(*w, "按钮1")->click();
    QTRY_COMPARE(seen(), QStringList{QStringLiteral("请先选择任务后在添加")});
    QVERIFY(w->isVisible());
    QVERIFY(!fs::exists(m_run->taskFile("", "记录特殊字符.txt")));
}

QTEST_MAIN(TestReplacementSettingsWindow)
#include "test_replacement_settings_window.moc"
