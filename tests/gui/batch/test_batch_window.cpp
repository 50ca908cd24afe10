// The batch window on the offscreen platform: choosing files, a run against a stand-in service,
// stopping in the middle, closing refused while it runs, and the way in from the main window.

#include "batch/batch_worker.h"
#include "gui/app/main_window.h"
#include "gui/batch/batch_window.h"
#include "gui/widgets/application_setup.h"
#include "gui/widgets/message_box.h"
#include "publish/publish_queue.h"
#include "service/service_process.h"
#include "store/file_kinds.h"
#include "store/task_list.h"
#include "support/road_task.h"
#include "support/stand_in_service.h"
#include "text/encoding.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTreeWidget>

#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <fstream>

using namespace zendra;
namespace fs = std::filesystem;

namespace {

// The task that Fixture creates and that the tests load unless they name another. Its name lies
// outside ASCII, so every use of it as a folder name also exercises the conversion between UTF-8
// and file system paths.
const std::string kTask = "批量站";

// Looks a control up by object name and by type, through all levels below the window. A wrong
// name, or a right name on another widget class, ends the whole program through qFatal, so callers
// use the result without testing it. The window keeps ownership of the control.
template <typename W> W* child(QWidget* window, const char* name)
{
    W* w = window->findChild<W*>(QString::fromUtf8(name));
    if (w == nullptr) {
        qFatal("no control %s", name);
    }
    return w;
}

// Goes through UTF-16, which both sides hold without loss, so Chinese file names don't depend on
// the narrow encoding of the locale.
QString qtPath(const fs::path& path)
{
    return QString::fromStdU16String(path.u16string());
}

// Replaces a file that already exists. The stream is a temporary, so it is flushed and closed
// before the function returns and the window can read the file straight away. Binary mode keeps
// the bytes as given.
void writeFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// Returns the raw bytes without decoding, so a caller that expects text must convert them itself.
// A file that cannot be opened gives an empty string.
std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Directory iteration has no defined order, so the names are sorted to make them comparable. The
// order is that of the UTF-8 bytes, not of the numbers the characters mean: 三 (E4 B8 89) comes
// before 二 (E4 BA 8C).
std::vector<std::string> filesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(PathToUtf8(entry.path().filename()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Both ports lead to the same listener, so a request arrives there whichever of the two is used.
// The tests that pass port 1 never start a run.
ServiceSettings serviceAt(int port)
{
    ServiceSettings service;
    service.primaryPort = port;
    service.secondaryPort = port;
    return service;
}

// A run directory with one task, a folder of source files and an output folder.
struct Fixture {
    // Must stay the first member: run, sources and output are initialised from its path in
    // declaration order, and members are destroyed in reverse, so the directory is removed after
    // everything that was built on it.
    QTemporaryDir dir;
    RunDirectory run{fs::path(dir.path().toStdString()) / "run"};
    fs::path sources = fs::path(dir.path().toStdString()) / "来源";
    fs::path output = fs::path(dir.path().toStdString()) / "输出";

    Fixture()
    {
        // The result of taskFolder is dereferenced unchecked, so kTask has to be a name for which
        // it yields a folder.
        fs::create_directories(*run.taskFolder(kTask));
        fs::create_directories(sources);
        fs::create_directories(output);
    }
    // Writes one file per name and returns the paths in the order given, which later decides the
    // order of the entries. The content carries the name, so "a.txt" holds 这是a.txt的内容。 and a test
    // can tell which file an entry came from. Calling it again with the same names rewrites the
    // same files.
    QStringList sourceFiles(const std::vector<std::string>& names)
    {
        QStringList paths;
        for (const std::string& name : names) {
            const fs::path file = sources / PathFromUtf8(name);
            writeFile(file, "这是" + name + "的内容。");
            paths << qtPath(file);
        }
        return paths;
    }
    // Loads the task's settings from disk again and makes a new client on each call, so two
    // windows made from one fixture have nothing but the run directory in common. That is what
    // lets a test check what was really stored.
    std::unique_ptr<BatchWindow> window(int port)
    {
        return std::make_unique<BatchWindow>(run, LoadTaskSettings(run, kTask, 0), std::make_shared<RewriteClient>(),
                                             serviceAt(port));
    }
};

// The entries' titles in list order.
QStringList listedTitles(BatchWindow& window)
{
    auto* list = child<QTreeWidget>(&window, "文件存储超级列表框");
    QStringList titles;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        titles << list->topLevelItem(i)->text(0);
    }
    return titles;
}

// Entries arrive after addFiles through the entriesAdded signal, so a caller that looked at the
// list at once could find it empty. The spy is created before the call so that a signal sent
// during it is counted too, and a new spy each time makes 1 the right count for every batch.
void addAndWait(BatchWindow& window, const QStringList& paths)
{
    QSignalSpy added(&window, &BatchWindow::entriesAdded);
    window.addFiles(paths);
    QTRY_COMPARE_WITH_TIMEOUT(added.count(), 1, 30000);
}

QString logText(BatchWindow& window)
{
    return child<QPlainTextEdit>(&window, "处理记录编辑框")->toPlainText();
}

} // namespace

class BatchWindowTest : public QObject {
    Q_OBJECT

private slots:
    void choosingFilesAppendsEntriesWithTheirTitles()
    {
        Fixture fx;
        const auto window = fx.window(1);
        QCOMPARE(window->windowTitle(), QStringLiteral("批量伪原创"));
        QCOMPARE(window->size(), QSize(570, 533));
        QVERIFY(!child<QPushButton>(window.get(), "停止原创按钮")->isEnabled());
        const QStringList paths = fx.sourceFiles({"a.txt", "notes.TXT", "a.txt.txt"});
        addAndWait(*window, paths);
        // The same three paths are added a second time, and the list grows from 3 to 6: a path
        // that is already listed is neither skipped nor replaced.
        addAndWait(*window, paths);
        // The ending .txt is cut from a title in lower case only, so notes.TXT keeps its own,
        // while a.txt.txt loses both and becomes a.
        QCOMPARE(listedTitles(*window), (QStringList{"a", "notes.TXT", "a", "a", "notes.TXT", "a"}));
        QCOMPARE(child<QLabel>(window.get(), "处理文件地址标签")->text(), QStringLiteral("共6篇文章"));
        QCOMPARE(child<QLineEdit>(window.get(), "文件来源地址编辑框")->text(), qtPath(fx.sources) + "/");
        auto* list = child<QTreeWidget>(window.get(), "文件存储超级列表框");
        QCOMPARE(list->topLevelItem(1)->text(1), QStringLiteral("这是notes.TXT的内容。"));
        // A cancelled folder browser empties the box.
        window->setOutputFolder(qtPath(fx.output));
        window->setOutputFolder({});
        QVERIFY(child<QLineEdit>(window.get(), "文件保存地址编辑框")->text().isEmpty());
    }

    // The service holds the third request back until the test lets it go. That pins the run at a
    // known point, with two entries written, one in flight and two not yet sent, while stop and
    // close are tried.
    void stopDuringTheThirdOfFiveFinishesItAndSendsNoMore()
    {
        Fixture fx;
        // Atomic because the handler runs on another thread than the test: it waits in a loop for
        // a value that the test thread sets later.
        std::atomic<int> calls{0};
        std::atomic<bool> release{false};
        test_support::StandInService service([&](const std::string& request) -> std::optional<std::string> {
            if (++calls == 3) {
                while (!release) {
                    QThread::msleep(10);
                }
            }
            // The title is what stands before the upper-case marker in the request; the reply puts
            // the lower-case marker in full-width brackets between title and article. For the
            // third file the title is 三, so the reply is 三（asasasasa）改写后的三。 and the output file
            // must hold what follows the marker.
            const std::string title = request.substr(0, request.find("(ASASASASA)"));
            return title + "（asasasasa）改写后的" + title + "。";
        });
        const auto window = fx.window(service.port());
        window->show();
        addAndWait(*window, fx.sourceFiles({"一.txt", "二.txt", "三.txt", "四.txt", "五.txt"}));
        window->setOutputFolder(qtPath(fx.output));
        QSignalSpy finished(window.get(), &BatchWindow::runFinished);
        // The totals need not start at zero, so they are read before the run and the later checks
        // are made against these values.
        const long long before = child<QLabel>(window.get(), "标签1")->text().toLongLong();
        const QString databaseBefore = child<QLabel>(window.get(), "数据库成功标签")->text();

        child<QPushButton>(window.get(), "开始批量原创按钮")->click();
        QVERIFY(!child<QPushButton>(window.get(), "开始批量原创按钮")->isEnabled());
        // Three calls mean that the third request has reached the service and is being held, so
        // the stop that follows falls in the middle of an entry rather than between two.
        QTRY_COMPARE_WITH_TIMEOUT(calls.load(), 3, 30000);
        child<QPushButton>(window.get(), "停止原创按钮")->click();
        auto* stopping = child<QLabel>(window.get(), "透明标签1");
        QVERIFY(stopping->isVisible());
        QCOMPARE(stopping->text(), QStringLiteral("正在停止中请等待.."));

        // Closing is refused while the run goes on.
        {
            // Recorders are kept in a block of their own, so this one takes the box shown by the
            // refused close and is gone before the run ends.
            ui::MessageBoxRecorder boxes;
            QVERIFY(!window->close());
            const QList<ui::ShownMessage> shown = boxes.takeShown();
            QCOMPARE(shown.size(), 1);
            QCOMPARE(shown[0].text, QStringLiteral("请先关闭正在运行的任务"));
            QCOMPARE(shown[0].icon, ui::Icon::None);
            QVERIFY(window->isVisible());
        }

        // Has to come before the wait: until it is set the handler keeps looping, the third entry
        // cannot finish and no runFinished arrives.
        release = true;
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
        // Still 3 after the run has ended, so the entry in flight was finished and the fourth and
        // fifth were never sent.
        QCOMPARE(calls.load(), 3);
        QCOMPARE(filesIn(fx.output), (std::vector<std::string>{"一.txt", "三.txt", "二.txt"}));
        // Results are written as GB18030 although the sources were UTF-8, so the bytes are
        // converted before they are compared.
        QCOMPARE(Gb18030ToUtf8(readFile(fx.output / PathFromUtf8("三.txt"))), std::string("改写后的三。"));
        QCOMPARE(child<QLabel>(window.get(), "标签1")->text(), QString::number(before + 3));
        // The database page keeps its own counters.
        QCOMPARE(child<QLabel>(window.get(), "数据库成功标签")->text(), databaseBefore);
        QVERIFY(logText(*window).startsWith(QStringLiteral("一   成功")));
        QVERIFY(logText(*window).endsWith(QStringLiteral("个 ！\n")));
        QCOMPARE(child<QProgressBar>(window.get(), "批量进度条")->value(), 3);
        QVERIFY(child<QPushButton>(window.get(), "开始批量原创按钮")->isEnabled());
        QVERIFY(!child<QPushButton>(window.get(), "停止原创按钮")->isEnabled());
        // The next tick shows three dots and, the run being over, hides the label.
        QTRY_VERIFY_WITH_TIMEOUT(!stopping->isVisible(), 5000);
        QVERIFY(window->close());
    }

    void anEmptyListEndsAtOnceAndNoOutputFolderIsRefused()
    {
        Fixture fx;
        std::atomic<int> calls{0};
        test_support::StandInService service([&](const std::string&) -> std::optional<std::string> {
            ++calls;
            return std::string("标题（asasasasa）正文。");
        });
        const auto window = fx.window(service.port());
        auto* progress = child<QProgressBar>(window.get(), "批量进度条");
        QVERIFY(!progress->isTextVisible());
        window->setOutputFolder(qtPath(fx.output));
        QSignalSpy finished(window.get(), &BatchWindow::runFinished);
        // The closing line of the log reports successes and failures together, as running totals
        // and not as the count of this run. An empty run adds nothing, so the sum read beforehand
        // is the number that the line must show.
        const long long sum = child<QLabel>(window.get(), "标签1")->text().toLongLong() +
                              child<QLabel>(window.get(), "失败标签2")->text().toLongLong();
        child<QPushButton>(window.get(), "开始批量原创按钮")->click();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
        QCOMPARE(logText(*window), QStringLiteral("共完成%1个 ！\n").arg(sum));
        QVERIFY(child<QPushButton>(window.get(), "开始批量原创按钮")->isEnabled());
        // Nothing to count: the bar says nothing rather than "0 / 1".
        QVERIFY(!progress->isTextVisible());

        // Two entries and no output folder, or one that is not there: the run does not start.
        addAndWait(*window, fx.sourceFiles({"甲.txt", "乙.txt"}));
        // The two cases give different messages: an empty path means that nothing was chosen,
        // while the second names a folder that doesn't exist below the output folder. Each pass
        // has its own recorder, so one box per click is expected.
        for (const QString& folder : {QString(), qtPath(fx.output / "不存在")}) {
            window->setOutputFolder(folder);
            ui::MessageBoxRecorder boxes;
            child<QPushButton>(window.get(), "开始批量原创按钮")->click();
            const QList<ui::ShownMessage> shown = boxes.takeShown();
            QCOMPARE(shown.size(), 1);
            QVERIFY2(shown[0].text.startsWith(folder.isEmpty() ? QStringLiteral("请先选择文件保存地址")
                                                               : QStringLiteral("文件保存地址不存在：")),
                     qPrintable(shown[0].text));
            QVERIFY(!window->running());
        }
        // The one finished run is the empty one from above. Neither refused start emitted the
        // signal, called the service or wrote a file.
        QCOMPARE(finished.count(), 1);
        QCOMPARE(calls.load(), 0);
        QVERIFY(filesIn(fx.output).empty());
    }

    // A failed entry names why in the page's log: the service's error, and its lost key after it.
    void aFailedEntrySaysWhy()
    {
        Fixture fx;
        test_support::StandInService service([&](const std::string& request) -> std::optional<std::string> {
            // The two entries fail in different ways. The first gets an HTTP error and is logged
            // with a general reason; the second gets an answer without the marker that separates
            // title and article, and the text of that answer becomes the reason.
            if (request.starts_with("坏")) {
                return std::nullopt; // answered 500
            }
            return std::string("网络超时请重试");
        });
        const auto window = fx.window(service.port());
        addAndWait(*window, fx.sourceFiles({"坏.txt", "慢.txt"}));
        window->setOutputFolder(qtPath(fx.output));
        QSignalSpy finished(window.get(), &BatchWindow::runFinished);
        child<QPushButton>(window.get(), "开始批量原创按钮")->click();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
        QVERIFY2(
            logText(*window).startsWith(QStringLiteral("坏   失败（改写服务出错）\n慢   失败（网络超时请重试）\n")),
            qPrintable(logText(*window)));
        // The bar counts entries that were dealt with, not those that succeeded, so two failures
        // out of two still fill it.
        QCOMPARE(child<QProgressBar>(window.get(), "批量进度条")->text(), QStringLiteral("2 / 2"));
    }

    // The text page opens as it was left for the task: the files read again as they are now, the
    // output folder and the switches.
    void theTextPageRemembersItsChoicesPerTask()
    {
        Fixture fx;
        const QStringList files = fx.sourceFiles({"留.txt", "删.txt"});
        {
            const auto window = fx.window(1);
            addAndWait(*window, files);
            window->setOutputFolder(qtPath(fx.output));
            child<QCheckBox>(window.get(), "超链接选择框")->setChecked(true);
            child<QCheckBox>(window.get(), "加入发布队列选择框")->setChecked(true);
            window->show();
            QVERIFY(window->close());
        }
        writeFile(fx.sources / PathFromUtf8("留.txt"), "改过的内容。");
        fs::remove(fx.sources / PathFromUtf8("删.txt"));

        auto window = std::make_unique<BatchWindow>(fx.run, LoadTaskSettings(fx.run, kTask, 0),
                                                    std::make_shared<RewriteClient>(), serviceAt(1));
        // The remembered files are loaded from the constructor on, before a spy could be attached,
        // so the list itself is polled. The deleted file drops out of it and is reported in the
        // log instead.
        QTRY_COMPARE_WITH_TIMEOUT(listedTitles(*window), QStringList{"留"}, 30000);
        QCOMPARE(child<QTreeWidget>(window.get(), "文件存储超级列表框")->topLevelItem(0)->text(1),
                 QStringLiteral("改过的内容。"));
        QVERIFY(logText(*window).contains(QStringLiteral("无法读取文件：")));
        QCOMPARE(child<QLineEdit>(window.get(), "文件保存地址编辑框")->text(), qtPath(fx.output));
        QVERIFY(child<QCheckBox>(window.get(), "超链接选择框")->isChecked());
        // This switch was left alone in the first window, which shows that the switches are stored
        // one by one and do not all come back checked.
        QVERIFY(!child<QCheckBox>(window.get(), "内容替换选择框")->isChecked());
        QVERIFY(child<QCheckBox>(window.get(), "加入发布队列选择框")->isChecked());

        // Another task starts with nothing chosen.
        fs::create_directories(*fx.run.taskFolder("另一个"));
        const BatchWindow other(fx.run, LoadTaskSettings(fx.run, "另一个", 0), std::make_shared<RewriteClient>(),
                                serviceAt(1));
        QCOMPARE(other.entryCount(), std::size_t{0});
        QVERIFY(child<QLineEdit>(const_cast<BatchWindow*>(&other), "文件保存地址编辑框")->text().isEmpty());
    }

    void writtenArticlesGoIntoTheTasksPublishingQueue()
    {
        Fixture fx;
        std::atomic<int> calls{0};
        test_support::StandInService service([&](const std::string& request) -> std::optional<std::string> {
            ++calls;
            const std::string title = request.substr(0, request.find("(ASASASASA)"));
            // Two different articles: the near-duplicate guard would hold a copy back.
            return "新" + title + "（asasasasa）" + (title == "一" ? "春天来了，花都开了。" : "夜里下雨，路上很滑。");
        });
        const auto window = fx.window(service.port());
        window->show();
        addAndWait(*window, fx.sourceFiles({"一.txt", "二.txt"}));
        window->setOutputFolder(qtPath(fx.output));
        child<QCheckBox>(window.get(), "加入发布队列选择框")->setChecked(true);

        // A queue file that cannot be used is said before anything is rewritten.
        const fs::path queueFile = fx.run.root() / PathFromUtf8("发布队列.db");
        // 4096 bytes of the letter x are no valid queue database, so opening it must fail. The
        // call count of 0 below shows that the queue is opened before the first request goes out.
        writeFile(queueFile, std::string(4096, 'x'));
        {
            ui::MessageBoxRecorder boxes;
            child<QPushButton>(window.get(), "开始批量原创按钮")->click();
            const QList<ui::ShownMessage> shown = boxes.takeShown();
            QCOMPARE(shown.size(), 1);
            QVERIFY(shown[0].text.startsWith(QStringLiteral("发布队列文件无法使用：")));
            QVERIFY(!window->running());
            QCOMPARE(calls.load(), 0);
        }
        // Without this the next start would meet the same unusable file and be refused again. With
        // the file gone, the queue is created afresh.
        fs::remove(queueFile);

        QSignalSpy finished(window.get(), &BatchWindow::runFinished);
        child<QPushButton>(window.get(), "开始批量原创按钮")->click();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
        QVERIFY2(logText(*window).endsWith(QStringLiteral("个 ！\n已加入发布队列 2 篇\n")),
                 qPrintable(logText(*window)));
        // Read through a separate opening of the queue, so the check covers what was stored. The
        // items come in the order of the source files and carry the rewritten titles; the article
        // is fetched by the item's id.
        const auto queue = PublishQueue::Open(fx.run);
        const std::vector<QueueItem> items = queue->items(kTask);
        QCOMPARE(items.size(), std::size_t{2});
        QCOMPARE(items[0].title, std::string("新一"));
        QCOMPARE(queue->item(items[0].id)->article, std::string("春天来了，花都开了。"));
        QCOMPARE(items[1].title, std::string("新二"));
        QCOMPARE(items[1].state, QueueState::Waiting);
    }

    void theDatabasePageRewritesSqliteRowsAndKeepsItsConfiguration()
    {
        Fixture fx;
        const fs::path file = fs::path(fx.dir.path().toStdString()) / "站点.db";
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        // Builds five rows with ids 1 to 5, where row 3 has the title 标题3 and the body 原文3。. Each
        // INSERT commits by itself, so this connection can stay open without holding a lock while
        // the window writes to the file.
        std::string sql = "CREATE TABLE articles (id INTEGER PRIMARY KEY, title TEXT, body TEXT);";
        for (int i = 1; i <= 5; ++i) {
            sql += "INSERT INTO articles VALUES (" + std::to_string(i) + ", '标题" + std::to_string(i) + "', '原文" +
                   std::to_string(i) + "。');";
        }
        QCOMPARE(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        test_support::StandInService service([](const std::string& request) -> std::optional<std::string> {
            const std::string title = request.substr(0, request.find("(ASASASASA)"));
            return "新" + title + "（asasasasa）改写后的正文。";
        });
        const auto window = fx.window(service.port());
        auto* kind = child<QComboBox>(window.get(), "数据库类型框");
        auto* start = child<QPushButton>(window.get(), "数据库开始按钮");
        // Kinds without a driver say so and cannot start.
        kind->setCurrentIndex(0);
        QVERIFY(!start->isEnabled());
        QVERIFY(child<QLabel>(window.get(), "数据库类型说明标签")->text().contains(QStringLiteral("不支持")));

        kind->setCurrentIndex(3);
        QVERIFY(start->isEnabled());
        child<QLineEdit>(window.get(), "数据库文件编辑框")->setText(qtPath(file));
        child<QLineEdit>(window.get(), "表名编辑框")->setText(QStringLiteral("articles"));
        child<QLineEdit>(window.get(), "主键字段编辑框")->setText(QStringLiteral("id"));
        child<QLineEdit>(window.get(), "标题字段编辑框")->setText(QStringLiteral("title"));
        child<QLineEdit>(window.get(), "内容字段编辑框")->setText(QStringLiteral("body"));
        // SQLite needs no password. It is filled in so that the test can look for it later: it
        // must be missing from the log but survive export and import.
        child<QLineEdit>(window.get(), "数据库密码编辑框")->setText(QStringLiteral("s3cret"));
        QCOMPARE(child<QLineEdit>(window.get(), "数据库密码编辑框")->echoMode(), QLineEdit::Password);

        QSignalSpy finished(window.get(), &BatchWindow::runFinished);
        const long long databaseBefore = child<QLabel>(window.get(), "数据库成功标签")->text().toLongLong();
        const QString textBefore = child<QLabel>(window.get(), "标签1")->text();
        start->click();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
        // The page's own counters moved; the text page's did not.
        QCOMPARE(child<QLabel>(window.get(), "数据库成功标签")->text(), QString::number(databaseBefore + 5));
        QCOMPARE(child<QLabel>(window.get(), "标签1")->text(), textBefore);
        sqlite3_stmt* row = nullptr;
        QCOMPARE(sqlite3_prepare_v2(db, "SELECT title, body FROM articles WHERE id = 3", -1, &row, nullptr), SQLITE_OK);
        QCOMPARE(sqlite3_step(row), SQLITE_ROW);
        // The pointers SQLite returns belong to the statement and are valid only until it is
        // stepped or finalized, so the text is copied into a QString first. The statement must be
        // finalized before the close, which otherwise reports the database as busy.
        QCOMPARE(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(row, 0))),
                 QStringLiteral("新标题3"));
        QCOMPARE(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(row, 1))),
                 QStringLiteral("改写后的正文。"));
        sqlite3_finalize(row);
        sqlite3_close(db);
        const QString log = child<QPlainTextEdit>(window.get(), "数据库记录编辑框")->toPlainText();
        QVERIFY(log.contains(QStringLiteral("标题5   成功")));
        QVERIFY(!log.contains(QStringLiteral("s3cret")));

        // Exported and imported again into a fresh window, the page comes back as it was.
        ui::MessageBoxRecorder boxes;
        const QString exported = fx.dir.path() + QStringLiteral("/导出.ini");
        QVERIFY(window->exportDatabaseSettings(exported));
        // The exported file contains the password, so it must be readable and writable by its
        // owner alone. The mask leaves out the special mode bits, which are not permissions of
        // this kind.
        QCOMPARE(fs::status(exported.toStdString()).permissions() & fs::perms::all,
                 fs::perms::owner_read | fs::perms::owner_write);
        const auto other = fx.window(service.port());
        QVERIFY(other->importDatabaseSettings(exported));
        QCOMPARE(child<QComboBox>(other.get(), "数据库类型框")->currentIndex(), 3);
        QCOMPARE(child<QLineEdit>(other.get(), "主键字段编辑框")->text(), QStringLiteral("id"));
        QCOMPARE(child<QLineEdit>(other.get(), "数据库密码编辑框")->text(), QStringLiteral("s3cret"));
        QCOMPARE(other->databaseSettings().file, file);
    }

    void theMainWindowOpensItAndReloadsTheTaskAfterARealRun()
    {
        test_support::ServiceProcess rewrited({"--seed", "1"});
        QVERIFY(rewrited.port() > 0);
        Fixture fx;
        // The list and the task's files have to be on disk before the main window is built,
        // because the test selects the first item of its tree right afterwards.
        WriteTaskList(fx.run.taskListFile(), {kTask});
        test_support::WriteRoadTask(fx.run, kTask, "http://127.0.0.1:1");
        MainWindow main(fx.run, std::make_shared<RewriteClient>(), serviceAt(rewrited.port()));
        main.show();
        auto* tree = child<QTreeWidget>(&main, "树型框1");
        tree->setCurrentItem(tree->topLevelItem(0));
        auto* button = child<QPushButton>(&main, "按钮4");
        QVERIFY(button->isVisible());
        // It sits where no other control of the main window is.
        for (QWidget* other : main.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (other != button && other->isVisible() && other->objectName() != QStringLiteral("状态条1")) {
                QVERIFY2(!other->geometry().intersects(button->geometry()), qPrintable(other->objectName()));
            }
        }
        const std::size_t imagesBefore = main.settings().imageLinks.size();
        // A key shortcut reaches its action only in an active window, so the test waits for
        // activation before it sends Ctrl+B.
        main.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&main));
        QTest::keyClick(&main, Qt::Key_B, Qt::ControlModifier);
        BatchWindow* window = nullptr;
        // The assignment inside the condition is repeated on every poll, so window is set as soon
        // as the dialog exists as a child of the main window.
        QTRY_VERIFY_WITH_TIMEOUT((window = main.findChild<BatchWindow*>()) != nullptr, 5000);
        QTRY_VERIFY(window->isVisible());
        QVERIFY(window->isModal());

        const fs::path article = fx.sources / PathFromUtf8("网站优化的方法.txt");
        // This source is GB18030, while sourceFiles writes UTF-8, so between them the tests feed
        // both encodings to the window.
        writeFile(article, Utf8ToGb18030("网站优化是一项长期的工作。很多站长在做网站的时候，总是希望排名能够快速提升。"
                                         "但是搜索引擎的算法在不断变化，所以我们需要坚持更新原创内容。"));
        addAndWait(*window, {qtPath(article)});
        window->setOutputFolder(qtPath(fx.output));
        child<QCheckBox>(window, "插入图片选择框")->setChecked(true);
        QSignalSpy finished(window, &BatchWindow::runFinished);
        child<QPushButton>(window, "开始批量原创按钮")->click();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 120000);
        QCOMPARE(filesIn(fx.output).size(), std::size_t{1});
        // The pictures' addresses the run used are gone from the main window's copy too.
        QTRY_VERIFY(main.settings().imageLinks.size() < imagesBefore);
        QVERIFY(window->close());
    }
};

// Written out instead of using QTEST_MAIN because SetUpApplication has to run on the application
// object before the first window is made.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ui::SetUpApplication(app);
    BatchWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_batch_window.moc"
