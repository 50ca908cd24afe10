// The keyword settings window with real widgets on the offscreen platform, real files in a
// temporary run directory and a real local search-result server. Message boxes are answered by
// a recorder.

#include "gui/settings/keyword_settings_window.h"
#include "gui/widgets/message_box.h"
#include "settings/related_keywords.h"
#include "store/profile.h"
#include "support/raw_http_server.h"
#include "support/settings_window_fixture.h"
#include "support/temp_dir.h"
#include "text/encoding.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <filesystem>
#include <memory>

using namespace zendra;
using zendra::test_support::httpAnswer;
using zendra::test_support::RawExchange;
using zendra::test_support::RawHttpServer;
using zendra::test_support::readBytes;
using zendra::test_support::TempDir;
using zendra::test_support::writeBytes;
namespace fs = std::filesystem;

namespace {

// Works the keyword settings window by its buttons and edit boxes and compares the keyword list,
// the count label, the message boxes and the task's files. Each test gets a fixture of its own and
// puts any files it needs in place before opening the window. Answers to questions are queued
// before the action that asks, since a box is answered the moment it comes up. Import and harvest
// finish after the call that starts them, so their results are polled for.
constexpr std::string_view kTask = "站点甲";

// Keeps the texts and drops icon, title and buttons. Tests that care about those read the recorded
// messages directly.
QStringList texts(const QList<ui::ShownMessage>& shown)
{
    QStringList list;
    for (const ui::ShownMessage& message : shown) {
        list << message.text;
    }
    return list;
}

} // namespace

class TestKeywordSettingsWindow : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void loadsTheTaskAndShowsTheLoadedCount();
    void addCompletesOnlyAddressesWithoutAScheme();
    void importDeleteAndDeleteAllUseTheChangedCount();
    void saveChecksTheLimitsWritesAndAsksTheMainWindowToReload();
    void closingWithoutEditsAsksNothing();
    void closingWithEditsAsksAndEachAnswerDoesWhatItSays();
    void closingWithASaveThatFailsStaysOpen();
    void harvestAddsRelatedSearchesWithTheTypedAddress();
    void closingDuringAHarvestTouchesNothing();

private:
    // Holds the run directory and the recorder. The windows are locals of the tests, so they end
    // before cleanup resets this.
    std::unique_ptr<test_support::SettingsWindowFixture> m_fx;
};

void TestKeywordSettingsWindow::init()
{
    m_fx = std::make_unique<test_support::SettingsWindowFixture>(kTask);
}

void TestKeywordSettingsWindow::cleanup()
{
    m_fx.reset();
}

void TestKeywordSettingsWindow::loadsTheTaskAndShowsTheLoadedCount()
{
    writeBytes(m_fx->file("关键词.txt"), "a||b\r\n\r\nc||\r\nd||e||f\r\ng||h\r\n");
    writeBytes(m_fx->file("插入关键词.txt"), "3");
    writeBytes(m_fx->file("关键词原位链接.txt"), Utf8ToGb18030("真"));
    writeBytes(m_fx->file("字数限制.ini"), Utf8ToGb18030("[最小]\r\n最小=100\r\n[最大]\r\n最大=900\r\n"));
    auto w = m_fx->open<KeywordSettingsWindow>();
    QCOMPARE(w->windowTitle(), QStringLiteral("关键词设置"));
    QCOMPARE(w->size(), QSize(508, 362));
    auto* inPlace = test_support::Child<QCheckBox>(*w, "原位链接选择框");
    QVERIFY(inPlace->isChecked());
    QCOMPARE(inPlace->geometry(), QRect(8, 318, 480, 24));
    QCOMPARE(w->keywords(), (PairList{{"a", "b"}, {"g", "h"}}));
    QCOMPARE(test_support::Child<QLabel>(*w, "标签5")->text(), QStringLiteral("共2关键词"));
    QCOMPARE(test_support::Child<QLineEdit>(*w, "编辑框1")->text(), QStringLiteral("3"));
    QCOMPARE(test_support::Child<QLineEdit>(*w, "编辑框10")->text(), QStringLiteral("100"));
    QCOMPARE(test_support::Child<QLineEdit>(*w, "编辑框11")->text(), QStringLiteral("900"));
    QCOMPARE(test_support::Child<QPushButton>(*w, "自定义批量导入关键词按钮6")->toolTip(),
             QStringLiteral("（格式为：http://***.***.***||关键词）"));
    QCOMPARE(test_support::Child<QPushButton>(*w, "网络关键词添加11")->toolTip(), QStringLiteral("点击获取网络关键词"));
    QCOMPARE(test_support::Child<QPushButton>(*w, "按钮1")->toolTip(), QStringLiteral("保存任务"));
}

void TestKeywordSettingsWindow::addCompletesOnlyAddressesWithoutAScheme()
{
    auto w = m_fx->open<KeywordSettingsWindow>();
    auto* keyword = test_support::Child<QLineEdit>(*w, "关键词编辑框");
    auto* address = test_support::Child<QLineEdit>(*w, "网址编辑框1");
    auto* add = test_support::Child<QPushButton>(*w, "自定义添加关键词5");

    add->click();
    // takeShown hands over the recorded boxes and empties the record, which is why the last check
    // of this test can expect none.
    QCOMPARE(m_fx->boxes.takeShown().at(0).icon, ui::Icon::Error);
    keyword->setText(QStringLiteral("优化"));
    for (const char* typed : {"abc", "https://x", "HTTP://X"}) {
        address->setText(QString::fromUtf8(typed));
        add->click();
    }
    QCOMPARE(w->keywords(), (PairList{{"http://abc", "优化"}, {"https://x", "优化"}, {"HTTP://X", "优化"}}));
    QCOMPARE(test_support::Child<QLabel>(*w, "标签5")->text(), QStringLiteral("共3关键词"));
    QCOMPARE(address->text(), QStringLiteral("HTTP://X")); // the boxes are not cleared
    QVERIFY(texts(m_fx->boxes.takeShown()).isEmpty());
}

void TestKeywordSettingsWindow::importDeleteAndDeleteAllUseTheChangedCount()
{
    writeBytes(m_fx->file("关键词.txt"), "a||b\r\n");
    auto w = m_fx->open<KeywordSettingsWindow>();
    const fs::path list = m_fx->dir.path() / "import.txt";
    // Addresses as Add stores them: "http://" only before one without a scheme.
    writeBytes(list, "x.com||中文\nno pair\nhttps://y.com||键\n");
    w->importFile(QString::fromStdU16String(list.u16string()));
    QTRY_COMPARE(w->keywords().size(), std::size_t{3});
    QTRY_COMPARE(m_fx->seen(), QStringList{QStringLiteral("导入完成")});
    m_fx->forget();
    QCOMPARE(test_support::Child<QLabel>(*w, "标签5")->text(), QStringLiteral("共3个关键词"));
    QCOMPARE(w->keywords(), (PairList{{"a", "b"}, {"http://x.com", "中文"}, {"https://y.com", "键"}}));

    writeBytes(list, "only lines without pairs\r\n");
    w->importFile(QString::fromStdU16String(list.u16string()));
    QTRY_COMPARE(m_fx->seen(), QStringList{QStringLiteral("导入完成")});
    m_fx->forget();
    QCOMPARE(w->keywords().size(), std::size_t{3});

    w->importFile(QString::fromStdU16String((m_fx->dir.path() / "missing.txt").u16string()));
    QTRY_COMPARE(m_fx->seen().size(), qsizetype{1});
    m_fx->forget();
    QCOMPARE(w->keywords().size(), std::size_t{3}); // nothing already in the list is lost

    m_fx->boxes.queueAnswers({ui::Answer::Cancel, ui::Answer::Ok});
    w->deleteRow(1);
    w->deleteRow(1);
    const QList<ui::ShownMessage> asked = m_fx->boxes.takeShown();
    QCOMPARE(asked.at(0).text, QStringLiteral("确认删除此项：\r\nhttp://x.com"));
    QCOMPARE(asked.at(0).buttons, ui::Buttons::OkCancel);
    QCOMPARE(w->keywords(), (PairList{{"a", "b"}, {"https://y.com", "键"}}));
    QCOMPARE(test_support::Child<QLabel>(*w, "标签5")->text(), QStringLiteral("共2个关键词"));

    m_fx->boxes.queueAnswers({ui::Answer::Ok});
    test_support::Child<QPushButton>(*w, "自定义批量删除按钮2")->click();
    const ui::ShownMessage all = m_fx->boxes.takeShown().at(0);
    QCOMPARE(all.text, QStringLiteral("确认删除所有关键词？"));
    QCOMPARE(all.title, QStringLiteral("删除所有关键词"));
    QVERIFY(w->keywords().empty());
    QCOMPARE(test_support::Child<QLabel>(*w, "标签5")->text(), QStringLiteral("共0个关键词"));
    QCOMPARE(readBytes(m_fx->file("关键词.txt")), std::string("a||b\r\n")); // deleting writes nothing
}

void TestKeywordSettingsWindow::saveChecksTheLimitsWritesAndAsksTheMainWindowToReload()
{
    auto w = m_fx->open<KeywordSettingsWindow>();
    QSignalSpy reloads(w.get(), &KeywordSettingsWindow::reloadRequested);
    test_support::Child<QLineEdit>(*w, "关键词编辑框")->setText(QStringLiteral("优化"));
    test_support::Child<QLineEdit>(*w, "网址编辑框1")->setText(QStringLiteral("abc"));
    test_support::Child<QPushButton>(*w, "自定义添加关键词5")->click();
    test_support::Child<QLineEdit>(*w, "编辑框1")->setText(QStringLiteral("2"));
    test_support::Child<QLineEdit>(*w, "编辑框10")->setText(QStringLiteral("10"));
    test_support::Child<QLineEdit>(*w, "编辑框11")->setText(QStringLiteral("9"));
    test_support::Child<QPushButton>(*w, "按钮1")->click();
    QTRY_COMPARE(m_fx->seen(), QStringList{QStringLiteral("最小值不能大于最大值")});
    m_fx->forget();
    QVERIFY(!fs::exists(m_fx->file("关键词.txt")));
    QVERIFY(w->isVisible());

    test_support::Child<QLineEdit>(*w, "编辑框10")->setText(QStringLiteral("abc"));
    auto* inPlace = test_support::Child<QCheckBox>(*w, "原位链接选择框");
    QVERIFY(!inPlace->isChecked()); // a folder without the file keeps the links after marked words
    inPlace->setChecked(true);
    test_support::Child<QPushButton>(*w, "按钮1")->click();
    QTRY_VERIFY(!w->isVisible());
    QCOMPARE(reloads.count(), 1);
    QVERIFY(m_fx->boxes.takeShown().isEmpty()); // saving closes without asking
    QCOMPARE(readBytes(m_fx->file("关键词.txt")), Utf8ToGb18030("http://abc||优化\r\n"));
    const KeywordSettings saved = LoadKeywordSettings(m_fx->run, kTask);
    QCOMPARE(saved.keywordCount, std::string("2"));
    QCOMPARE(saved.minWords, std::string("abc"));
    QVERIFY(saved.linksInPlace);
    QCOMPARE(readBytes(m_fx->file("关键词原位链接.txt")), Utf8ToGb18030("真"));
}

void TestKeywordSettingsWindow::closingWithoutEditsAsksNothing()
{
    // Reading the task fills every box and the list: that is no edit. Neither is typing into the
    // boxes that only feed "点击添加".
    writeBytes(m_fx->file("关键词.txt"), "http://a||甲\r\n");
    writeBytes(m_fx->file("插入关键词.txt"), "3");
    auto w = m_fx->open<KeywordSettingsWindow>();
    QSignalSpy reloads(w.get(), &KeywordSettingsWindow::reloadRequested);
    test_support::Child<QLineEdit>(*w, "关键词编辑框")->setText(QStringLiteral("优化"));
    test_support::Child<QLineEdit>(*w, "网址编辑框1")->setText(QStringLiteral("abc"));
    QVERIFY(!w->hasUnsavedEdits());
    w->close();
    QVERIFY(!w->isVisible());
    QVERIFY(m_fx->boxes.takeShown().isEmpty());
    QCOMPARE(reloads.count(), 1);
}

void TestKeywordSettingsWindow::closingWithEditsAsksAndEachAnswerDoesWhatItSays()
{
    const auto edit = [](KeywordSettingsWindow& w, int how) {
        switch (how) {
        case 0: // typed into a kept box
            QTest::keyClicks(test_support::Child<QLineEdit>(w, "编辑框1"), QStringLiteral("5"));
            break;
        case 1: // a row added
            test_support::Child<QLineEdit>(w, "关键词编辑框")->setText(QStringLiteral("优化"));
            test_support::Child<QLineEdit>(w, "网址编辑框1")->setText(QStringLiteral("abc"));
            test_support::Child<QPushButton>(w, "自定义添加关键词5")->click();
            break;
        }
    };
    for (const int how : {0, 1}) {
        for (const ui::Answer answer : {ui::Answer::Cancel, ui::Answer::Discard, ui::Answer::Save}) {
            fs::remove(m_fx->file("关键词.txt"));
            fs::remove(m_fx->file("插入关键词.txt"));
            auto w = m_fx->open<KeywordSettingsWindow>();
            QSignalSpy reloads(w.get(), &KeywordSettingsWindow::reloadRequested);
            edit(*w, how);
            QVERIFY(w->hasUnsavedEdits());
            m_fx->boxes.queueAnswers({answer});
            w->close();
            const QList<ui::ShownMessage> asked = m_fx->boxes.takeShown();
            QCOMPARE(asked.size(), qsizetype{1});
            QCOMPARE(asked.at(0).text, QStringLiteral("设置已修改，关闭前是否保存？"));
            QCOMPARE(asked.at(0).title, QStringLiteral("关闭任务配置"));
            QCOMPARE(asked.at(0).buttons, ui::Buttons::SaveDiscardCancel);
            switch (answer) {
            case ui::Answer::Cancel:
                QVERIFY(w->isVisible());
                QCOMPARE(reloads.count(), 0);
                QVERIFY(!fs::exists(m_fx->file("关键词.txt")));
                break;
            case ui::Answer::Discard:
                QVERIFY(!w->isVisible());
                QCOMPARE(reloads.count(), 1);
                QVERIFY(!fs::exists(m_fx->file("关键词.txt")));
                break;
            default: // Save: written on a worker, then closed
                QTRY_VERIFY(!w->isVisible());
                QCOMPARE(reloads.count(), 1);
                QVERIFY(m_fx->boxes.takeShown().isEmpty());
                QCOMPARE(LoadKeywordSettings(m_fx->run, kTask).keywordCount, std::string(how == 0 ? "5" : ""));
                QCOMPARE(LoadKeywordSettings(m_fx->run, kTask).keywords.size(), std::size_t(how == 1 ? 1 : 0));
                break;
            }
        }
    }
}

void TestKeywordSettingsWindow::closingWithASaveThatFailsStaysOpen()
{
    auto w = m_fx->open<KeywordSettingsWindow>();
    test_support::Child<QLineEdit>(*w, "编辑框10")->setText(QStringLiteral("10"));
    test_support::Child<QLineEdit>(*w, "编辑框11")->setText(QStringLiteral("9"));
    m_fx->boxes.queueAnswers({ui::Answer::Save});
    w->close();
    QTRY_COMPARE(m_fx->seen(),
                 (QStringList{QStringLiteral("设置已修改，关闭前是否保存？"), QStringLiteral("最小值不能大于最大值")}));
    QVERIFY(w->isVisible());
}

// Harvests twice from a local search page. The keyword box supplies the search words, and the
// address box supplies the address that is paired with each result.
void TestKeywordSettingsWindow::harvestAddsRelatedSearchesWithTheTypedAddress()
{
    const std::string page = "<table><tr><th>相关搜索</th><th><a href=\"1\">alpha</a><a href=\"2\">be<em>ta</em></a>"
                             "</th></tr></table>";
    RawHttpServer site([&](RawExchange& e) { e.send(httpAnswer("HTTP/1.1 200 OK", "", Utf8ToGb18030(page))); });
    // The window takes the search address from this file in the run directory, so the entry must
    // be there before a harvest starts.
    QVERIFY(WriteProfileValue(m_fx->run.root() / PathFromUtf8(kSearchServicesFileName), kWebSearchKey, site.origin()));
    auto w = m_fx->open<KeywordSettingsWindow>();
    auto* harvest = test_support::Child<QPushButton>(*w, "网络关键词添加11");
    harvest->click();
    QCOMPARE(m_fx->boxes.takeShown().at(0).text, QStringLiteral("请输入网址或关键词"));

    test_support::Child<QLineEdit>(*w, "关键词编辑框")->setText(QStringLiteral("网站 优化"));
    test_support::Child<QLineEdit>(*w, "网址编辑框1")->setText(QStringLiteral("abc"));
    harvest->click();
    harvest->click(); // within the first 300 ms: no second harvest
    QTRY_VERIFY(!harvest->isEnabled() || !w->harvesting());
    QTRY_VERIFY(!w->harvesting());
    QCOMPARE(w->keywords(), (PairList{{"abc", "alpha"}, {"abc", "be<em>ta</em>"}}));
    QCOMPARE(harvest->text(), QStringLiteral("网络获取"));
    QVERIFY(harvest->isEnabled());
    QCOMPARE(test_support::Child<QLabel>(*w, "标签5")->text(), QStringLiteral("共2个关键词"));
    // One request for two clicks shows that the second click was ignored and not merely queued.
    QCOMPARE(site.requests().size(), std::size_t{1});
    // The search words go out as percent-encoded UTF-8, with the space as %20 and not as a plus
    // sign.
    QVERIFY(site.requests().at(0).starts_with("GET /s?wd=%E7%BD%91%E7%AB%99%20%E4%BC%98%E5%8C%96&rsv_bp=0"));

    harvest->click();
    QTRY_VERIFY(!w->harvesting());
    QCOMPARE(w->keywords().size(), std::size_t{4}); // repeats are added again
}

// Destroys the window while its worker is still waiting for a site that does not answer.
void TestKeywordSettingsWindow::closingDuringAHarvestTouchesNothing()
{
    RawHttpServer stalled([](RawExchange& e) { e.stall(); });
    QVERIFY(
        WriteProfileValue(m_fx->run.root() / PathFromUtf8(kSearchServicesFileName), kWebSearchKey, stalled.origin()));
    auto w = m_fx->open<KeywordSettingsWindow>();
    test_support::Child<QLineEdit>(*w, "关键词编辑框")->setText(QStringLiteral("优化"));
    test_support::Child<QLineEdit>(*w, "网址编辑框1")->setText(QStringLiteral("abc"));
    auto* harvest = test_support::Child<QPushButton>(*w, "网络关键词添加11");
    harvest->click();
    QTRY_COMPARE(harvest->text(), QStringLiteral("正在采集中"));
    // The request must have arrived before the window goes, so that the worker is stopped in the
    // middle of it.
    QTRY_COMPARE(stalled.requests().size(), std::size_t{1});
    // Destroying the window stops and joins the worker; what it would post goes nowhere.
    w.reset();
    // Running the event loop for a while delivers anything still queued, so a late call into the
    // destroyed window would show up inside this test.
    QTest::qWait(50);
    QCoreApplication::processEvents();
}

// As the class is defined in this .cpp, its moc output must follow the definition here.
QTEST_MAIN(TestKeywordSettingsWindow)
#include "test_keyword_settings_window.moc"
