// Every settings window of a task opened with no task chosen: it says why at once, offers nothing
// to edit, closes without a question and writes nothing.

#include "gui/images/image_engine_window.h"
#include "gui/publish/site_settings_window.h"
#include "gui/settings/keyword_settings_window.h"
#include "gui/settings/originality_settings_window.h"
#include "gui/settings/replacement_settings_window.h"
#include "gui/widgets/message_box.h"
#include "gui/widgets/no_task_cover.h"
#include "images/image_engine_state.h"
#include "support/settings_window_fixture.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QtTest>

#include <filesystem>
#include <functional>
#include <memory>

using namespace zendra;
namespace fs = std::filesystem;

class TestSettingsWindowsWithoutTask : public QObject {
    Q_OBJECT

private slots:
    void saysWhyAtOnceAndOffersNothingToEdit_data();
    void saysWhyAtOnceAndOffersNothingToEdit();
};

using MakeWindow = std::function<QDialog*(const RunDirectory&)>;
Q_DECLARE_METATYPE(MakeWindow)

void TestSettingsWindowsWithoutTask::saysWhyAtOnceAndOffersNothingToEdit_data()
{
    QTest::addColumn<MakeWindow>("make");
    QTest::newRow("keywords") << MakeWindow([](const RunDirectory& run) { return new KeywordSettingsWindow(run, ""); });
    QTest::newRow("replacements") << MakeWindow(
        [](const RunDirectory& run) { return new ReplacementSettingsWindow(run, ""); });
    QTest::newRow("originality") << MakeWindow(
        [](const RunDirectory& run) { return new OriginalitySettingsWindow(run, ""); });
    QTest::newRow("site") << MakeWindow([](const RunDirectory& run) { return new SiteSettingsWindow(run, ""); });
    QTest::newRow("images") << MakeWindow(
        [](const RunDirectory& run) { return new ImageEngineWindow(run, "", std::make_shared<ImageEngineState>()); });
}

void TestSettingsWindowsWithoutTask::saysWhyAtOnceAndOffersNothingToEdit()
{
    QFETCH(MakeWindow, make);
    test_support::SettingsWindowFixture fx("任务");
    std::unique_ptr<QDialog> window(make(fx.run));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));

    const QLabel* cover = window->findChild<QLabel*>(QStringLiteral("无任务提示"));
    QVERIFY(cover != nullptr);
    QVERIFY(cover->isVisible());
    QCOMPARE(cover->text(), ui::NoTaskReason());
    QCOMPARE(cover->geometry(), window->rect());
    for (const QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        QVERIFY2(!button->isEnabled(), qPrintable(button->objectName()));
    }
    for (const QLineEdit* box : window->findChildren<QLineEdit*>()) {
        QVERIFY2(!box->isEnabled(), qPrintable(box->objectName()));
    }

    QTest::qWait(50); // a load that started anyway would report by now
    window->close();
    QTRY_VERIFY(!window->isVisible());
    QVERIFY(fx.boxes.takeShown().isEmpty());
    QVERIFY(fs::is_empty(*fx.run.taskFolder("任务")));
    QVERIFY(!fs::exists(fx.run.moduleNameList()));
}

QTEST_MAIN(TestSettingsWindowsWithoutTask)
#include "test_settings_windows_without_task.moc"
