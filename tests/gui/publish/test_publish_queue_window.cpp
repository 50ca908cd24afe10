// The queue window over a real queue file: what it lists and plans, its actions, the pace it saves
// per task, and a damaged file.

#include "gui/publish/publish_queue_window.h"
#include "publish/publish_queue.h"
#include "store/task_list.h"
#include "support/raw_http_server.h"
#include "support/road_task.h"
#include "support/run_program.h"
#include "support/settings_window_fixture.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableView>
#include <QTest>
#include <QTimeEdit>

#include <fstream>
#include <iterator>
#include <thread>

using namespace zendra;
using test_support::SettingsWindowFixture;

namespace {

const std::string kTask = "站点甲";
const std::string kOther = "站点乙";
// This name is never written to the task list, yet articles are queued under it. That mismatch is
// what makes the window treat it as a deleted task.
const std::string kGone = "旧任务";

// Looks a control up by object name and type at any depth. A miss ends the whole test program
// through qFatal, so callers can use the pointer unchecked; a renamed control shows up by name
// instead of as a null access.
template <typename W> W* child(QWidget* window, const char* name)
{
    W* w = window->findChild<W*>(QString::fromUtf8(name));
    if (w == nullptr) {
        qFatal("no control %s", name);
    }
    return w;
}

// Two tasks of the task list with their folders, and a task that was deleted but left articles.
struct QueueWindowFixture : SettingsWindowFixture {
    // The test's own connection to the queue file. The window is given the run directory and not
    // this object, so whatever passes between the two goes through the file.
    std::unique_ptr<PublishQueue> queue;

    QueueWindowFixture() : SettingsWindowFixture(kTask)
    {
        // The base fixture is given the first task; the second one's folder and the list naming
        // both have to exist before a window reads them.
        std::filesystem::create_directories(*run.taskFolder(kOther));
        WriteTaskList(run.taskListFile(), {kTask, kOther});
        queue = PublishQueue::Open(run);
        PublishPace pace;
        // Equal start and end leave the whole day open, so claims succeed at whatever hour the
        // tests run. A real range here would make them fail at night or by day.
        pace.startMinute = pace.endMinute = 0;
        pace.minGapMinutes = 30;
        // No random spread, so planned times are exact sums of the gap. With a single try allowed,
        // the first failure is final.
        pace.spreadMinutes = 0;
        pace.maxTries = 1;
        queue->setPace(kTask, pace);
    }

    // Queues an article with an empty site and returns its id. The result is dereferenced
    // unchecked, so a refused article is not reported as a normal test failure.
    std::int64_t add(const std::string& task, const std::string& title)
    {
        return *queue->enqueue(task, title, "<p>正文</p>", QueuedSite{}, UnixSecondsNow());
    }

    // Articles added before this call are in the list as soon as it returns; later changes need
    // refresh() or the window's own check of the file.
    std::unique_ptr<PublishQueueWindow> open(const std::string& task = kTask)
    {
        auto window = std::make_unique<PublishQueueWindow>(run, task);
        window->show();
        return window;
    }
};

// Reads the text the table displays. The columns used here are 0 title, 1 state, 2 planned time, 3
// tries made and 4 the site's message.
QString cell(PublishQueueWindow& window, int row, int column)
{
    QAbstractItemModel* model = child<QTableView>(&window, "发布队列列表框")->model();
    return model->data(model->index(row, column)).toString();
}

// Titles from top to bottom, so comparing with a list checks the order as well as the content.
std::vector<std::string> titles(PublishQueueWindow& window)
{
    std::vector<std::string> shown;
    QAbstractItemModel* model = child<QTableView>(&window, "发布队列列表框")->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        shown.push_back(model->data(model->index(row, 0)).toString().toStdString());
    }
    return shown;
}

// Local time cut to the minute, the form of the planned time column.
QString minuteText(UnixSeconds moment)
{
    return QDateTime::fromSecsSinceEpoch(moment).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

} // namespace

class TestPublishQueueWindow : public QObject {
    Q_OBJECT
private slots:
    // Covers the read side: three articles in one task, one in a second, and one whose task is
    // gone.
    void listsTheQueueWithItsPlanAndTellsOrphanedTasks()
    {
        QueueWindowFixture f;
        for (const char* title : {"a1", "a2", "a3"}) {
            f.add(kTask, title);
        }
        f.add(kOther, "b1");
        f.add(kGone, "o1");
        const UnixSeconds now = UnixSecondsNow();
        // The callback stands in for the random choice and picks the lower bound, which keeps the
        // plan predictable.
        f.queue->claimDue(kTask, now, [](int low, int) { return low; }); // a1 is being posted
        const auto window = f.open();
        // The window has already drawn itself with the real clock. Fixing the clock at the moment
        // of the claim and drawing again keeps a minute change from shifting the expected times.
        window->setClock([now] { return now; });
        window->refresh();

        auto* tasks = child<QComboBox>(window.get(), "任务选择框");
        QCOMPARE(tasks->count(), 3);
        QCOMPARE(tasks->currentText(), QString::fromStdString(kTask));
        QCOMPARE(tasks->itemText(2), QStringLiteral("旧任务（任务已删除）"));

        QCOMPARE(titles(*window), (std::vector<std::string>{"a1", "a2", "a3"}));
        QCOMPARE(cell(*window, 0, 1), QStringLiteral("正在发布"));
        QCOMPARE(cell(*window, 1, 1), QStringLiteral("等待发布"));
        // The claim took the slot: the next two follow one gap apart.
        QCOMPARE(cell(*window, 1, 2), minuteText(now + 30 * 60));
        // Two gaps of 30 minutes after the claim: with the claim at 12:00, a2 is planned for 12:30
        // and a3 for 13:00.
        QCOMPARE(cell(*window, 2, 2), minuteText(now + 60 * 60));
        QCOMPARE(cell(*window, 2, 3), QStringLiteral("0"));
        QVERIFY(
            child<QLabel>(window.get(), "队列统计标签")->text().startsWith(QStringLiteral("等待 2 篇 · 正在发布 1")));

        window->showTask(kOther);
        QCOMPARE(titles(*window), std::vector<std::string>{"b1"});
        window->showTask(kGone);
        QCOMPARE(titles(*window), std::vector<std::string>{"o1"});
        QVERIFY(child<QLabel>(window.get(), "状态标签")->text().contains(QStringLiteral("不会发布到别的网站")));
        QVERIFY(f.seen().isEmpty());
    }

    // One queue goes through move, remove, retry and post now in turn, so each step depends on the
    // order the previous one left.
    void theActionsChangeTheQueue()
    {
        QueueWindowFixture f;
        std::vector<std::int64_t> ids;
        for (const char* title : {"a1", "a2", "a3", "a4"}) {
            ids.push_back(f.add(kTask, title));
        }
        const auto window = f.open();
        // Nothing is connected to this signal but the spy, so a request is counted and no article
        // is posted by it.
        QSignalSpy asked(window.get(), &PublishQueueWindow::publishDueRequested);

        // Moving several rows keeps their order among themselves: a3 and a4 go ahead of a1 and a2,
        // with a3 still first.
        window->selectIds({ids[2], ids[3]});
        child<QPushButton>(window.get(), "移到最前按钮")->click();
        QCOMPARE(titles(*window), (std::vector<std::string>{"a3", "a4", "a1", "a2"}));

        window->selectIds({ids[0]});
        // The queued answer serves the first question alone. Cancel must leave all four rows; the
        // second press finds no queued answer and the removal goes through.
        f.boxes.queueAnswers({ui::Answer::Cancel});
        child<QPushButton>(window.get(), "移出队列按钮")->click();
        QCOMPARE(window->shownIds().size(), 4u);
        QCOMPARE(f.seen().size(), 1);
        window->selectIds({ids[0]});
        child<QPushButton>(window.get(), "移出队列按钮")->click();
        QCOMPARE(titles(*window), (std::vector<std::string>{"a3", "a4", "a2"}));

        // A post that failed (one try allowed) goes back into the queue with its tries from zero.
        const UnixSeconds now = UnixSecondsNow();
        // The claim takes the first waiting article, which is a3 after the move above.
        const auto claimed = f.queue->claimDue(kTask, now, [](int low, int) { return low; });
        QCOMPARE(claimed->title, std::string("a3"));
        QCOMPARE(f.queue->finishFailed(claimed->id, "网站说：不行", now), std::optional(QueueState::Failed));
        window->refresh();
        // The failed article drops below the waiting ones although it was first when claimed.
        QCOMPARE(titles(*window), (std::vector<std::string>{"a4", "a2", "a3"}));
        QCOMPARE(cell(*window, 2, 1), QStringLiteral("发布失败"));
        QCOMPARE(cell(*window, 2, 3), QStringLiteral("1"));
        QCOMPARE(cell(*window, 2, 4), QStringLiteral("网站说：不行"));
        window->selectIds({claimed->id});
        child<QPushButton>(window.get(), "重新发布按钮")->click();
        // Retrying puts a3 back at the front, not at its place in the original order.
        QCOMPARE(titles(*window), (std::vector<std::string>{"a3", "a4", "a2"}));
        QCOMPARE(cell(*window, 0, 1), QStringLiteral("等待发布"));
        QCOMPARE(cell(*window, 0, 3), QStringLiteral("0"));

        // "立即发布" puts it first and asks for a look at once: the gap the failed try left is
        // waived, the window of the day is not.
        QVERIFY(f.queue->nextSlot(kTask, now) > now);
        window->selectIds({ids[1]});
        child<QPushButton>(window.get(), "立即发布按钮")->click();
        QCOMPARE(titles(*window).front(), std::string("a2"));
        QCOMPARE(asked.count(), 1);
        // Zero lies before any current time, so no gap holds the article back. Before the press
        // the slot was later than now because of the 30 minute gap.
        QCOMPARE(f.queue->nextSlot(kTask, now), UnixSeconds{0});

        // A one hour range starting three hours from now cannot contain the present. The remainder
        // handles midnight: at 20:30 the start is 23:30, minute 1410, and the end is 1470 % 1440 =
        // 30, or 00:30.
        const QTime outside = QTime::currentTime().addSecs(3 * 60 * 60);
        PublishPace closed = f.queue->pace(kTask);
        closed.startMinute = outside.hour() * 60 + outside.minute();
        closed.endMinute = (closed.startMinute + 60) % (24 * 60);
        f.queue->setPace(kTask, closed);
        window->selectIds({ids[3]});
        child<QPushButton>(window.get(), "立即发布按钮")->click();
        // Outside the hours the article still moves to the front, but no second request is sent;
        // the status names the opening time instead.
        QCOMPARE(asked.count(), 1);
        QCOMPARE(titles(*window).front(), std::string("a4"));
        const QString status = child<QLabel>(window.get(), "状态标签")->text();
        QVERIFY2(status.contains(outside.toString(QStringLiteral("HH:mm"))), qPrintable(status));
        QCOMPARE(f.seen().size(), 2); // the two questions of the removal, nothing else
    }

    // Another program (here another connection to the file, as zendra-cli has) removes, posts and
    // adds: the open window shows it without a click, and says what came of its own "立即发布".
    void followsOtherProgramsAndSaysWhatCameOfAPostNow()
    {
        QueueWindowFixture f;
        const std::int64_t first = f.add(kTask, "b1");
        const std::int64_t second = f.add(kTask, "b2");
        const auto window = f.open();
        QCOMPARE(titles(*window), (std::vector<std::string>{"b1", "b2"}));

        QVERIFY(f.queue->remove(first));
        f.add(kTask, "b3");
        // No refresh() here on purpose: the wait runs the event loop until the window notices the
        // change by itself, for at most five seconds.
        QTRY_COMPARE_WITH_TIMEOUT(titles(*window), (std::vector<std::string>{"b2", "b3"}), 5000);

        window->selectIds({second});
        child<QPushButton>(window.get(), "立即发布按钮")->click();
        QCOMPARE(child<QLabel>(window.get(), "状态标签")->text(), QStringLiteral("正在发布……"));
        // The main window's look for due posts, made by the other connection here.
        const UnixSeconds now = UnixSecondsNow();
        const auto claimed = f.queue->claimDue(kTask, now, [](int low, int) { return low; });
        QCOMPARE(claimed->id, second);
        QVERIFY(f.queue->finishPublished(claimed->id, "发布成功", now));
        // Tells the window that the round of posting is over; it then reports the outcome of the
        // article it had asked for.
        window->duePostsDone();
        QCOMPARE(child<QLabel>(window.get(), "状态标签")->text(), QStringLiteral("已发布 1 篇"));
        // Row 1, because b3 is still waiting and the published article is listed below it.
        QCOMPARE(cell(*window, 1, 1), QStringLiteral("已发布"));
    }

    // zendra-cli, a program of its own, posts the first item to a site on loopback: the open window
    // shows it published without a click, and keeps it under "全部" and "已完成" but not "等待中". An
    // item queued meanwhile for a task the window did not list joins the task box.
    void followsZendraCliAndKeepsFinishedRowsUnderTheFilter()
    {
        QueueWindowFixture f;
        test_support::RawHttpServer site(
            [](test_support::RawExchange& e) { e.send(test_support::SiteAnswer("<p>发布成功</p>")); });
        test_support::WriteRoadTask(f.run, kTask, site.origin());
        const QueuedSite queued = QueuedSiteOf(LoadTaskSettings(f.run, kTask));
        for (const char* title : {"c1", "c2"}) {
            QVERIFY(f.queue->enqueue(kTask, title, "<p>正文</p>", queued, UnixSecondsNow()));
        }
        const auto window = f.open();
        auto* filter = child<QComboBox>(window.get(), "显示选择框");
        QCOMPARE(filter->currentIndex(), 0);
        QCOMPARE(titles(*window), (std::vector<std::string>{"c1", "c2"}));

        test_support::ProgramResult due;
        std::thread cli([&] {
            due = test_support::RunProgram({ZENDRA_CLI_PATH, "--run-dir", f.run.root().string(), "publish-due"});
        });
        QTRY_COMPARE_WITH_TIMEOUT(cell(*window, 1, 1), QStringLiteral("已发布"), 10000);
        cli.join();
        QCOMPARE(due.exitCode, 0);
        QCOMPARE(titles(*window), (std::vector<std::string>{"c2", "c1"})); // waiting first, then what went out

        filter->setCurrentIndex(1);
        QCOMPARE(titles(*window), std::vector<std::string>{"c2"});
        filter->setCurrentIndex(2);
        QCOMPARE(titles(*window), std::vector<std::string>{"c1"});
        QCOMPARE(cell(*window, 0, 1), QStringLiteral("已发布"));

        f.add("新任务", "n1");
        auto* tasks = child<QComboBox>(window.get(), "任务选择框");
        QTRY_VERIFY_WITH_TIMEOUT(tasks->findData(QStringLiteral("新任务")) >= 0, 5000);
        QCOMPARE(window->shownTask(), kTask);
    }

    // Every field gets a value other than the fixture's, so a control wired to the wrong field
    // shows up in the comparison.
    void thePaceIsSavedPerTask()
    {
        QueueWindowFixture f;
        const auto window = f.open();
        child<QSpinBox>(window.get(), "每天篇数编辑框")->setValue(7);
        child<QTimeEdit>(window.get(), "开始时间编辑框")->setTime(QTime(22, 30));
        child<QTimeEdit>(window.get(), "结束时间编辑框")->setTime(QTime(6, 0));
        child<QSpinBox>(window.get(), "间隔分钟编辑框")->setValue(45);
        child<QSpinBox>(window.get(), "随机分钟编辑框")->setValue(15);
        child<QComboBox>(window.get(), "发布顺序选择框")->setCurrentIndex(1);
        child<QSpinBox>(window.get(), "重试次数编辑框")->setValue(3);
        child<QSpinBox>(window.get(), "重试等待编辑框")->setValue(25);
        child<QPushButton>(window.get(), "保存节奏按钮")->click();
        // Times are minutes of the day: 22:30 is 1350 and 6:00 is 360. An end before the start is
        // kept as an overnight range. The true value is the second entry of the order box.
        const PublishPace expected{7, 22 * 60 + 30, 6 * 60, 45, 15, true, 3, 25};
        QCOMPARE(f.queue->pace(kTask), expected);

        // The other task keeps its own; going back shows the saved one.
        window->showTask(kOther);
        QCOMPARE(child<QSpinBox>(window.get(), "每天篇数编辑框")->value(), PublishPace{}.postsPerDay);
        // Showing another task must not write the first one's values into it; it still has the
        // defaults.
        QCOMPARE(f.queue->pace(kOther), PublishPace{});
        window->showTask(kTask);
        QCOMPARE(child<QSpinBox>(window.get(), "间隔分钟编辑框")->value(), 45);
        QCOMPARE(child<QTimeEdit>(window.get(), "开始时间编辑框")->time(), QTime(22, 30));

        // Zero articles a day is accepted and means paused, not unlimited.
        child<QSpinBox>(window.get(), "每天篇数编辑框")->setValue(0);
        child<QPushButton>(window.get(), "保存节奏按钮")->click();
        QVERIFY(child<QLabel>(window.get(), "队列统计标签")->text().endsWith(QStringLiteral("已暂停")));
    }

    // Uses the base fixture, since the queue fixture would create a valid file in the same place
    // first.
    void aDamagedQueueFileIsNamedAndLeftAlone()
    {
        SettingsWindowFixture f(kTask);
        const std::filesystem::path file = f.run.root() / std::filesystem::u8path("发布队列.db");
        const std::string garbage(4096, 'x');
        // The unnamed stream is closed at the end of this statement, so all bytes are on disk
        // before the window opens the file.
        std::ofstream(file, std::ios::binary) << garbage;
        PublishQueueWindow window(f.run, kTask);
        window.show();
        const QString status = child<QLabel>(&window, "状态标签")->text();
        QVERIFY2(status.startsWith(QStringLiteral("发布队列文件无法使用：")), qPrintable(status));
        QVERIFY(status.contains(QString::fromStdString(file.string())));
        // With no usable queue behind them, the buttons that would write to it are disabled.
        QVERIFY(!child<QPushButton>(&window, "立即发布按钮")->isEnabled());
        QVERIFY(!child<QPushButton>(&window, "保存节奏按钮")->isEnabled());
        std::ifstream in(file, std::ios::binary);
        // A byte for byte comparison proves that opening neither repaired nor replaced the file.
        QCOMPARE(std::string(std::istreambuf_iterator<char>(in), {}), garbage);
    }
};

// Provides main() with an application object and runs the private slots as tests. The moc include
// below is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestPublishQueueWindow)
#include "test_publish_queue_window.moc"
