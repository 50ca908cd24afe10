// The replacement settings window with real widgets on the offscreen platform and real files in
// a temporary run directory. Message boxes are answered by a recorder.

#include "gui/settings/replacement_settings_window.h"
#include "gui/widgets/message_box.h"
#include "support/settings_window_fixture.h"
#include "support/temp_dir.h"
#include "text/encoding.h"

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

// The fixture takes this name, so each window opens with it as its task. The last test passes an
// empty name instead.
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

private:
    std::unique_ptr<test_support::SettingsWindowFixture> m_fx;
};

void TestReplacementSettingsWindow::init()
{
    m_fx = std::make_unique<test_support::SettingsWindowFixture>(kTask);
}

void TestReplacementSettingsWindow::cleanup()
{
    // Dropped here because init builds the new fixture before its assignment frees the old one.
    // Without this reset two fixtures would exist at once.
    m_fx.reset();
}

void TestReplacementSettingsWindow::switchFileSetsTheCheckBox()
{
    // No switch file has been written yet, and the box then starts out checked.
    auto missing = m_fx->open<ReplacementSettingsWindow>();
    QCOMPARE(missing->windowTitle(), QStringLiteral("预替换的内容"));
    QCOMPARE(missing->size(), QSize(551, 260));
    QVERIFY(test_support::Child<QCheckBox>(*missing, "选择框1")->isChecked());
    QCOMPARE(test_support::Child<QPushButton>(*missing, "按钮3")->toolTip(),
             QStringLiteral("（格式为：预替换内容||用作替换的内容）"));

    // The file is written before the second window opens. The line break after the word is enough
    // to leave the box unchecked.
    writeBytes(m_fx->file("记录特殊字符.txt"), "\xD5\xE6\r\n"); // 真 and a line break
    auto withBreak = m_fx->open<ReplacementSettingsWindow>();
    QVERIFY(!test_support::Child<QCheckBox>(*withBreak, "选择框1")->isChecked());
}

void TestReplacementSettingsWindow::oneSidedRulesAreRefused()
{
    auto w = m_fx->open<ReplacementSettingsWindow>();
    auto* find = test_support::Child<QLineEdit>(*w, "编辑框1");
    auto* replacement = test_support::Child<QLineEdit>(*w, "编辑框2");
    auto* add = test_support::Child<QPushButton>(*w, "按钮2");
    // Each pair lacks at least one side, so the three clicks must give three refusals and add no
    // rule.
    for (const auto& [f, r] : {std::pair{"", ""}, std::pair{"旧", ""}, std::pair{"", "新"}}) {
        find->setText(QString::fromUtf8(f));
        replacement->setText(QString::fromUtf8(r));
        add->click();
    }
    QCOMPARE(m_fx->seen(), (QStringList{3, QStringLiteral("空内容不能添加")}));
    QVERIFY(w->replacements().empty());
    find->setText(QStringLiteral("旧"));
    replacement->setText(QStringLiteral("新"));
    add->click();
    QCOMPARE(w->replacements(), (PairList{{"旧", "新"}}));
}

void TestReplacementSettingsWindow::importDeleteAndSave()
{
    auto w = m_fx->open<ReplacementSettingsWindow>();
    QSignalSpy reloads(w.get(), &ReplacementSettingsWindow::reloadRequested);
    const fs::path list = m_fx->dir.path() / "rules.txt";
    // The middle line splits into three parts and is left out, while the good lines on either side
    // are kept and the import still reports that it completed.
    writeBytes(list, Utf8ToGb18030("甲||乙\r\na||b||c\r\n丙||丁\r\n"));
    w->importFile(QString::fromStdU16String(list.u16string()));
    QTRY_COMPARE(m_fx->seen(), QStringList{QStringLiteral("导入完成")});
    QCOMPARE(w->replacements(), (PairList{{"甲", "乙"}, {"丙", "丁"}}));

    // The answer has to be queued before deleteRow, which asks for confirmation during the call.
    // The text checked below names the find side of row 0.
    m_fx->boxes.queueAnswers({ui::Answer::Ok});
    w->deleteRow(0);
    QCOMPARE(m_fx->boxes.takeShown().at(0).text, QStringLiteral("确认删除此项：\r\n甲"));
    test_support::Child<QCheckBox>(*w, "选择框1")->setChecked(false);
    test_support::Child<QPushButton>(*w, "按钮1")->click();
    // A successful save hides the window, possibly after the click has returned, so the files are
    // read once it is gone.
    QTRY_VERIFY(!w->isVisible());
    QCOMPARE(reloads.count(), 1);
    QCOMPARE(readBytes(m_fx->file("替换内容.txt")), Utf8ToGb18030("丙||丁\r\n"));
    QCOMPARE(readBytes(m_fx->file("记录特殊字符.txt")), Utf8ToGb18030("假"));
}

QTEST_MAIN(TestReplacementSettingsWindow)
#include "test_replacement_settings_window.moc"
