// The image engine window with real widgets on the offscreen platform, real files in a temporary
// run directory, a real local image-search server and a real FTP server. Message boxes are
// answered by a recorder.

#include "gui/images/image_engine_window.h"
#include "gui/widgets/message_box.h"
#include "images/image_collection.h"
#include "images/image_engine_state.h"
#include "store/profile.h"
#include "support/ftp_server.h"
#include "support/image_search_server.h"
#include "support/settings_window_fixture.h"
#include "support/temp_dir.h"
#include "text/encoding.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

using namespace zendra;
using zendra::test_support::readBytes;
using zendra::test_support::writeBytes;
namespace fs = std::filesystem;

namespace {

// The task each test opens unless it passes another name to open(). The fixture is set up for it,
// so the files a test writes through m_fx->file() are the ones the window loads.
constexpr std::string_view kTask = "图片站";

// Takes the window by reference, so it can be called with *w, and leaves the lookup to the shared
// helper.
template <typename W> W* child(QWidget& window, const char* name)
{
    return test_support::Child<W>(window, name);
}

QLineEdit* box(QWidget& window, const char* name)
{
    return child<QLineEdit>(window, name);
}

QPushButton* button(QWidget& window, const char* name)
{
    return child<QPushButton>(window, name);
}

// Ends the test program when a step that must return at once hangs instead: a failure within a
// minute rather than at the test's time-out.
class Watchdog {
public:
    // Nobody notifies the condition variable and its predicate stays false, so the wait ends
    // either at the limit or by a stop request. Destroying the object makes the jthread request a
    // stop and join, which wakes the wait at once: leaving the guarded block in time costs almost
    // nothing. The text is kept as a bare pointer, so it must outlive the thread, as a string
    // literal does.
    Watchdog(std::chrono::seconds limit, const char* what)
        : m_thread([limit, what](std::stop_token stop) {
              std::mutex mutex;
              std::unique_lock lock(mutex);
              std::condition_variable_any woken;
              woken.wait_for(lock, stop, limit, [] { return false; });
              // Tells the two ways out of the wait apart. After a stop request the guarded step
              // has returned in time; without one the limit has passed, and qFatal ends the
              // program from this thread because the main thread is still stuck.
              if (!stop.stop_requested()) {
                  qFatal("%s did not return within %lld s", what, static_cast<long long>(limit.count()));
              }
          })
    {
    }

private:
    std::jthread m_thread;
};

} // namespace

class TestImageEngineWindow : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void opensATaskWithoutImageFilesWithTheDefaults();
    void loadsTheFilesAndSaveWritesThemBackAndReloads();
    void deletingLinksAndClosingWithoutSavingLeavesTheLinkFile();
    void collectsExactlyTheTargetAndListsTheRenamedImages();
    void localPicturesAreCopiedUnderTheProgramsNamesAndListed();
    void aSearchWithoutImagesSaysSoAndListsNothing();
    void anUnsafeKeywordStaysInsideTheRunDirectory();
    void closingDuringACollectionStopsItQuietly();
    void closingWhileAHostileResultPageIsReadReturnsAtOnce();
    void connectsAndTestUploadsWithTheBrowserQuestion();
    void uploadAllLogsEachImageAndOnlyUploadedOnesGetLinks();
    void closingDuringAnUploadStopsItAndKeepsTheFiles();
    void uploadAllSendsNothingFromOutsideTheCollectionFolders();

private:
    std::unique_ptr<ImageEngineWindow> open(std::string task = std::string(kTask));
    void useSearch(const test_support::ImageSearchServer& search);
    // A collection folder of the run directory holding these images, listed in the task's file.
    fs::path collectionWith(std::string_view keyword, const std::vector<std::string>& names);
    void fillFtp(ImageEngineWindow& w, int port, const char* remoteFolder = "pic/");
    // The texts of the boxes shown since the last clearMessages(). Reading does not use them up:
    // the tests that close a window ask twice and get the same list, so a test must clear between
    // steps to see only the new ones.
    QStringList messages() { return m_fx->seen(); }
    void clearMessages()
    {
        m_fx->seen();
        m_fx->forget();
    }

    std::unique_ptr<test_support::SettingsWindowFixture> m_fx;
    // Held by the test as well as by the windows it opens, so the download count and the FTP
    // connection can still be examined after a window has closed.
    std::shared_ptr<ImageEngineState> m_state;
};

// Qt Test calls this before each test function and cleanup() after it, so every test starts with
// its own run directory and a state that no earlier test has touched.
void TestImageEngineWindow::init()
{
    m_fx = std::make_unique<test_support::SettingsWindowFixture>(kTask);
    m_state = std::make_shared<ImageEngineState>();
}

void TestImageEngineWindow::cleanup()
{
    m_fx.reset();
    m_state.reset();
}

// The opener set here ends the program, so a browser request that a test didn't expect cannot go
// unnoticed. A test that does expect one replaces it. The window is shown because several checks
// depend on visibility.
std::unique_ptr<ImageEngineWindow> TestImageEngineWindow::open(std::string task)
{
    auto window = std::make_unique<ImageEngineWindow>(m_fx->run, std::move(task), m_state);
    window->setUrlOpener([](const QUrl&) { qFatal("no browser in the tests"); });
    window->show();
    return window;
}

void TestImageEngineWindow::opensATaskWithoutImageFilesWithTheDefaults()
{
    auto w = open();
    QCOMPARE(w->windowTitle(), QStringLiteral("图片引擎设置"));
    QCOMPARE(w->size(), QSize(796, 363));
    for (const char* name :
         {"图片采集编辑框7", "地址编辑框", "用户名编辑框9", "密码编辑框12", "远程路径编辑框", "编辑框4", "编辑框1"}) {
        QVERIFY2(box(*w, name)->text().isEmpty(), name);
    }
    // The port and the number of images to collect have defaults; the boxes checked above start
    // out empty.
    QCOMPARE(box(*w, "端口编辑框23")->text(), QStringLiteral("21"));
    QCOMPARE(box(*w, "编辑框2")->text(), QStringLiteral("50"));
    QCOMPARE(box(*w, "密码编辑框12")->echoMode(), QLineEdit::Password);
    QCOMPARE(child<QLabel>(*w, "标签9")->text(), QStringLiteral("共0个图片链接可用"));
    QVERIFY(!child<QLabel>(*w, "透明标签1")->isVisible());
    const struct {
        const char* name;
        const char* tip;
    } tips[] = {{"采集图片按钮3", "采集相关图片"},
                {"链接ftp按钮8", "连接ftp"},
                {"上传ftp测试按钮13", "上传测试"},
                {"按钮9", "上传所有采集完图片"},
                {"按钮12", "生成上传完的图片路径"},
                {"按钮2", "删除所有生成的图片链接"},
                {"按钮1", "保存任务"}};
    for (const auto& t : tips) {
        QCOMPARE(button(*w, t.name)->toolTip(), QString::fromUtf8(t.tip));
    }
    QCOMPARE(child<QGroupBox>(*w, "分组框12")->title(), QStringLiteral("上传日志"));
}

void TestImageEngineWindow::loadsTheFilesAndSaveWritesThemBackAndReloads()
{
    writeBytes(m_fx->file("ftp地址.txt"), "127.0.0.1");
    writeBytes(m_fx->file("ftp用户名.txt"), "user");
    writeBytes(m_fx->file("ftp密码.txt"), Utf8ToGb18030("密码 1"));
    // A file that holds just a space is still a stored value, so the box shows the space and not
    // the default 21, which appears when there is no file.
    writeBytes(m_fx->file("ftp端口.txt"), " ");
    writeBytes(m_fx->file("ftp远程路径.txt"), "pic/");
    writeBytes(m_fx->file("ftp图片生成路径.txt"), "host/pic");
    writeBytes(m_fx->file("优化关键词.txt"), Utf8ToGb18030("风景"));
    writeBytes(m_fx->file("插入图片.txt"), "2");
    // The middle row lacks the || that separates name and path, so it is dropped on loading and
    // two pairs remain.
    writeBytes(m_fx->file("本地路径.txt"), "a.jpg||/x/a.jpg\r\nbroken\r\nb.jpg||/x/b.jpg\r\n");
    // The empty middle row counts: the label says 3 links, and saving writes the blank line back
    // in its place.
    writeBytes(m_fx->file("图片链接地址.txt"), "http://h/1.jpg\r\n\r\nhttp://h/2.jpg\r\n");

    auto w = open();
    QCOMPARE(box(*w, "端口编辑框23")->text(), QStringLiteral(" "));
    QCOMPARE(box(*w, "密码编辑框12")->text(), QStringLiteral("密码 1"));
    QCOMPARE(box(*w, "图片采集编辑框7")->text(), QStringLiteral("风景"));
    QCOMPARE(child<QLabel>(*w, "标签9")->text(), QStringLiteral("共3个图片链接可用"));
    QCOMPARE(w->localImages(), (PairList{{"a.jpg", "/x/a.jpg"}, {"b.jpg", "/x/b.jpg"}}));

    box(*w, "编辑框2")->setText(QStringLiteral("7"));
    box(*w, "编辑框1")->setText(QStringLiteral("3"));
    QSignalSpy reloads(w.get(), &ImageEngineWindow::reloadRequested);
    button(*w, "按钮1")->click();
    QTRY_VERIFY(!w->isVisible());
    QCOMPARE(reloads.count(), 1);
    QCOMPARE(readBytes(m_fx->file("插入图片.txt")), "3");
    QCOMPARE(readBytes(m_fx->file("ftp密码.txt")), Utf8ToGb18030("密码 1"));
    // The malformed row is gone; the empty link row stays a row.
    QCOMPARE(readBytes(m_fx->file("本地路径.txt")), "a.jpg||/x/a.jpg\r\nb.jpg||/x/b.jpg\r\n");
    QCOMPARE(readBytes(m_fx->file("图片链接地址.txt")), "http://h/1.jpg\r\n\r\nhttp://h/2.jpg\r\n");
    // Saving closes the window without a question, since nothing is left unsaved at that point.
    QVERIFY(m_fx->boxes.takeShown().isEmpty());

    // The second window loads everything from the files again, while the first is hidden but still
    // alive, so their lists can be compared directly.
    auto again = open();
    QCOMPARE(box(*again, "编辑框2")->text(), QStringLiteral("50")); // the target is never saved
    QCOMPARE(box(*again, "编辑框1")->text(), QStringLiteral("3"));
    QCOMPARE(again->localImages(), w->localImages());
    QCOMPARE(again->links(), w->links());
}

void TestImageEngineWindow::deletingLinksAndClosingWithoutSavingLeavesTheLinkFile()
{
    writeBytes(m_fx->file("图片链接地址.txt"), "http://h/1.jpg\r\nhttp://h/2.jpg\r\n");
    auto w = open();
    // An answer has to be queued before the click, because the box is shown and answered while
    // click() is still running.
    m_fx->boxes.queueAnswers({ui::Answer::Cancel});
    button(*w, "按钮2")->click();
    QCOMPARE(w->links().size(), std::size_t{2});
    const ui::ShownMessage asked = m_fx->boxes.takeShown().at(0);
    QCOMPARE(asked.text, QStringLiteral("确认删除以生成过的链接？\r\n此操作不可恢复！"));
    QCOMPARE(asked.icon, ui::Icon::Question);
    QCOMPARE(asked.buttons, ui::Buttons::OkCancel);

    m_fx->boxes.queueAnswers({ui::Answer::Ok});
    button(*w, "按钮2")->click();
    QVERIFY(w->links().empty());
    QCOMPARE(child<QLabel>(*w, "标签9")->text(), QStringLiteral("共0个图片链接可用"));
    m_fx->boxes.takeShown();

    // A made-up count from an earlier collection. Closing must set it back to 0, which is checked
    // after the window has really closed.
    m_state->downloadCount = 4;
    QSignalSpy reloads(w.get(), &ImageEngineWindow::reloadRequested);
    // Cancel keeps the window open and asks for no reload. That is why the spy still counts only 1
    // after the second close, the one that discards.
    m_fx->boxes.queueAnswers({ui::Answer::Cancel});
    w->close();
    QVERIFY(w->isVisible());
    const ui::ShownMessage closing = m_fx->boxes.takeShown().at(0);
    QCOMPARE(closing.text, QStringLiteral("设置已修改，关闭前是否保存？"));
    QCOMPARE(closing.title, QStringLiteral("关闭任务配置"));
    QCOMPARE(closing.icon, ui::Icon::Question);

    m_fx->boxes.queueAnswers({ui::Answer::Discard});
    w->close();
    QCOMPARE(reloads.count(), 1);
    QTRY_VERIFY(!w->isVisible());
    QCOMPARE(m_state->downloadCount.load(), 0);
    // Deleting the links changed the list in memory only, so the file still has both rows after
    // the edits are discarded.
    QCOMPARE(readBytes(m_fx->file("图片链接地址.txt")), "http://h/1.jpg\r\nhttp://h/2.jpg\r\n");
}

void TestImageEngineWindow::localPicturesAreCopiedUnderTheProgramsNamesAndListed()
{
    const fs::path picked = m_fx->dir.path() / "picked";
    fs::create_directories(picked);
    // The eight bytes of the PNG signature and 24 zero bytes. That is enough to be taken for a
    // picture file here, though it could not be displayed.
    const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + std::string(24, '\0');
    writeBytes(picked / PathFromUtf8("我的照片.jpg"), test_support::tinyJpeg());
    writeBytes(picked / "second.png", png);
    writeBytes(picked / "notes.jpg", "only text, named like a picture");
    // The text file stands between the two pictures, so the rows that follow also show that a
    // refused file leaves no gap and does not stop the rest.
    const QStringList files{QString::fromStdU16String((picked / PathFromUtf8("我的照片.jpg")).u16string()),
                            QString::fromStdU16String((picked / "notes.jpg").u16string()),
                            QString::fromStdU16String((picked / "second.png").u16string())};
    auto w = open();

    w->addLocalImages(files); // no keyword, so no collection folder to copy into
    QVERIFY(messages().at(0).startsWith(QStringLiteral("请先填写采集关键词")));
    clearMessages();
    QVERIFY(w->localImages().empty());

    box(*w, "图片采集编辑框7")->setText(QStringLiteral("番茄"));
    QSignalSpy added(w.get(), &ImageEngineWindow::localImagesAdded);
    w->addLocalImages(files);
    QTRY_COMPARE(added.count(), 1);
    const PairList rows = w->localImages();
    QCOMPARE(rows.size(), std::size_t{2});
    const fs::path folder = m_fx->dir.path() / PathFromUtf8("番茄");
    // Eight digits, at least one more digit, then .jpg. The PNG gets this ending as well, while
    // its bytes are copied unchanged, as the comparison in the loop shows.
    const QRegularExpression programName(QStringLiteral("^\\d{8}\\d+\\.jpg$"));
    const std::string expected[] = {test_support::tinyJpeg(), png};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        QVERIFY2(programName.match(QString::fromStdString(rows[i].first)).hasMatch(), rows[i].first.c_str());
        QCOMPARE(PathFromUtf8(rows[i].second), folder / PathFromUtf8(rows[i].first));
        QCOMPARE(readBytes(PathFromUtf8(rows[i].second)), expected[i]);
        // Inside a collection folder, so the upload takes it as it takes collected ones.
        QVERIFY(IsCollectedImageFile(m_fx->run, PathFromUtf8(rows[i].second)));
    }
    QVERIFY(rows[0].first != rows[1].first);
    QVERIFY(fs::exists(picked / "notes.jpg")); // the user's files stay where they were
    QVERIFY(!fs::exists(folder / "notes.jpg"));
    const QList<ui::ShownMessage> shown = m_fx->boxes.takeShown();
    QCOMPARE(shown.size(), qsizetype{1});
    QVERIFY(shown.at(0).text.startsWith(QStringLiteral("已添加2张本地图片")));
    QVERIFY(shown.at(0).text.contains(QStringLiteral("notes.jpg（不是图片文件）")));
    QVERIFY(!shown.at(0).text.contains(QStringLiteral("second.png")));
    QCOMPARE(shown.at(0).icon, ui::Icon::Warning);
    // The copies are on disk already, but the list that names them is not written until Save, so
    // closing now has to ask.
    QVERIFY(w->hasUnsavedEdits());
}

// Writes the local server's address into the run directory's profile. Each test does this before
// it opens the window and starts a collection.
void TestImageEngineWindow::useSearch(const test_support::ImageSearchServer& search)
{
    QVERIFY(WriteProfileValue(m_fx->run.root() / PathFromUtf8(kImageSearchServicesFileName), kImageSearchKey,
                              search.endpoint()));
}

// Builds what a finished collection leaves behind: the folder, its .ym file named after the
// keyword, and the list with one name||path row per image. Each image is the same small JPEG
// followed by its own name, so the contents differ and an uploaded file can be traced to its
// source. The list file is replaced, not extended.
fs::path TestImageEngineWindow::collectionWith(std::string_view keyword, const std::vector<std::string>& names)
{
    fs::path folder = m_fx->dir / keyword;
    fs::create_directories(folder);
    writeBytes(folder / PathFromUtf8(std::string(keyword) + ".ym"), "");
    std::string rows;
    for (const std::string& name : names) {
        writeBytes(folder / name, test_support::tinyJpeg() + name);
        rows += name + "||" + PathToUtf8(folder / name) + "\r\n";
    }
    writeBytes(m_fx->file("本地路径.txt"), Utf8ToGb18030(rows));
    return folder;
}

// Only fills the boxes; connecting takes a click afterwards. The link address is given without a
// final slash, and the tests check that the window adds it when the address is used.
void TestImageEngineWindow::fillFtp(ImageEngineWindow& w, int port, const char* remoteFolder)
{
    box(w, "地址编辑框")->setText(QStringLiteral("127.0.0.1"));
    box(w, "端口编辑框23")->setText(QString::number(port));
    box(w, "用户名编辑框9")->setText(QString::fromUtf8(test_support::FtpServer::kUser));
    box(w, "密码编辑框12")->setText(QString::fromUtf8(test_support::FtpServer::kPassword));
    box(w, "远程路径编辑框")->setText(QString::fromUtf8(remoteFolder));
    box(w, "编辑框4")->setText(QStringLiteral("img.site.test/pic"));
}

void TestImageEngineWindow::collectsExactlyTheTargetAndListsTheRenamedImages()
{
    test_support::ImageSearchServer search;
    // Page 0 offers six images for a target of three, so the test can see that the collection
    // stops at the target and doesn't download the rest of the page.
    search.setPage(0, {"a", "b", "c", "d", "e", "f"});
    useSearch(search);
    auto w = open();
    button(*w, "采集图片按钮3")->click();
    QCOMPARE(messages(), QStringList{QStringLiteral("请先采集内容")});
    clearMessages();

    box(*w, "图片采集编辑框7")->setText(QStringLiteral("风景"));
    box(*w, "编辑框2")->setText(QStringLiteral("3"));
    QSignalSpy ended(w.get(), &ImageEngineWindow::collectionEnded);
    button(*w, "采集图片按钮3")->click();
    auto* status = child<QLabel>(*w, "透明标签1");
    // These checks run before the event loop gets its turn, so they see the state that the click
    // itself sets up: the status at 0 and the buttons locked.
    QVERIFY(status->isVisible());
    QCOMPARE(status->text(), QStringLiteral("正在执行…… 已下载0个"));
    for (const char* name : {"采集图片按钮3", "上传ftp测试按钮13", "按钮9", "按钮12", "按钮2", "按钮1"}) {
        QVERIFY2(!button(*w, name)->isEnabled(), name);
    }
    QTRY_COMPARE(ended.count(), 1);
    QCOMPARE(messages(), QStringList{QStringLiteral("采集图片完成")});
    QCOMPARE(status->text(), QStringLiteral("完成3个"));
    for (const char* name : {"采集图片按钮3", "上传ftp测试按钮13", "按钮9", "按钮12", "按钮2", "按钮1"}) {
        QVERIFY2(button(*w, name)->isEnabled(), name);
    }
    QCOMPARE(m_state->downloadCount.load(), 0);
    // The server was asked for a, b and c and for no fourth image, so nothing was fetched and then
    // thrown away.
    QCOMPARE(search.imagesAsked(), (std::vector<std::string>{"a", "b", "c"}));
    const fs::path folder = m_fx->dir / "风景";
    QCOMPARE(w->localImages().size(), std::size_t{3});
    for (const auto& [name, path] : w->localImages()) {
        QCOMPARE(PathFromUtf8(path).parent_path(), folder);
        QCOMPARE(PathToUtf8(PathFromUtf8(path).filename()), name);
        QVERIFY(fs::is_regular_file(PathFromUtf8(path)));
        QVERIFY(name.ends_with(".jpg"));
    }
    // The .ym file keeps the names the images had at their source, each followed by a bar,
    // although the files themselves were renamed. The next collection can tell from it what it
    // already has.
    QCOMPARE(readBytes(folder / PathFromUtf8("风景.ym")), "a.jpg|b.jpg|c.jpg|");

    // The next collection for the keyword goes on from the stored page with what is new there,
    // and the folder's earlier images come back under their new names, each listed once.
    search.setPage(1, {"g"});
    box(*w, "编辑框2")->setText(QStringLiteral("4"));
    clearMessages();
    button(*w, "采集图片按钮3")->click();
    QTRY_COMPARE(ended.count(), 2);
    QCOMPARE(messages(), QStringList{QStringLiteral("采集图片完成")});
    QCOMPARE(search.imagesAsked(), (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g"}));
    QCOMPARE(w->localImages().size(), std::size_t{7});
}

void TestImageEngineWindow::aSearchWithoutImagesSaysSoAndListsNothing()
{
    test_support::ImageSearchServer search;
    // Answers with a page that lacks the part holding the images, which must lead to a message for
    // the user and not to a wait or an empty success.
    search.setPageWithoutBlock(0);
    useSearch(search);
    auto w = open();
    box(*w, "图片采集编辑框7")->setText(QStringLiteral("无图"));
    QSignalSpy ended(w.get(), &ImageEngineWindow::collectionEnded);
    button(*w, "采集图片按钮3")->click();
    QTRY_COMPARE(ended.count(), 1);
    QCOMPARE(messages(), QStringList{QStringLiteral("没有采集到相关图片请检测网络是否可用或重新采集")});
    QCOMPARE(child<QLabel>(*w, "透明标签1")->text(), QString());
    QVERIFY(button(*w, "采集图片按钮3")->isEnabled());
    QVERIFY(w->localImages().empty());
}

void TestImageEngineWindow::anUnsafeKeywordStaysInsideTheRunDirectory()
{
    test_support::ImageSearchServer search;
    search.setPage(0, {"a"});
    useSearch(search);
    auto w = open();
    // The slash becomes an underscore, so the folder is called .._逃出: the dots are then part of an
    // ordinary name and no longer lead to the parent directory.
    box(*w, "图片采集编辑框7")->setText(QStringLiteral("../逃出"));
    box(*w, "编辑框2")->setText(QStringLiteral("1"));
    QSignalSpy ended(w.get(), &ImageEngineWindow::collectionEnded);
    button(*w, "采集图片按钮3")->click();
    QTRY_COMPARE(ended.count(), 1);
    QCOMPARE(messages(), QStringList{QStringLiteral("采集图片完成")});
    QVERIFY(w->uploadLog().contains(QStringLiteral("“.._逃出”")));
    QVERIFY(!fs::exists(m_fx->dir.path().parent_path() / PathFromUtf8("逃出")));
    QCOMPARE(w->localImages().size(), std::size_t{1});
    QCOMPARE(PathFromUtf8(w->localImages().at(0).second).parent_path(), m_fx->dir / ".._逃出");
    // The search still asks for the keyword as typed.
    QVERIFY(search.paths().at(0).starts_with("/s?q=..%2F%E9%80%83%E5%87%BA&c=0&s=&page=0"));

    clearMessages();
    // Two dots alone contain no slash to replace and would still mean the parent directory, so
    // this keyword is refused before a collection starts.
    box(*w, "图片采集编辑框7")->setText(QStringLiteral(".."));
    button(*w, "采集图片按钮3")->click();
    QCOMPARE(messages().size(), 1);
    QVERIFY(messages().at(0).startsWith(QStringLiteral("这个采集关键词不能用作文件夹名")));
    QVERIFY(button(*w, "采集图片按钮3")->isEnabled());
}

void TestImageEngineWindow::closingDuringACollectionStopsItQuietly()
{
    test_support::ImageSearchServer search;
    // The first page is held back, so the collection is certain to be waiting for the network when
    // the window is closed.
    search.stallPage(0);
    useSearch(search);
    auto w = open();
    box(*w, "图片采集编辑框7")->setText(QStringLiteral("慢"));
    QSignalSpy ended(w.get(), &ImageEngineWindow::collectionEnded);
    button(*w, "采集图片按钮3")->click();
    // Waiting for the request makes sure the worker is really at the stalled page; closing earlier
    // could test a collection that had barely begun.
    QTRY_VERIFY(!search.paths().empty());
    QCOMPARE(search.paths().at(0), std::string("/s?q=%E6%85%A2&c=0&s=&page=0"));
    m_fx->boxes.queueAnswers({ui::Answer::Discard});
    w->close();
    QTRY_VERIFY(!w->isVisible());
    QCOMPARE(messages(), QStringList{QStringLiteral("设置已修改，关闭前是否保存？")});
    // Gives a late signal or message box the time to be delivered. Without the wait, the checks
    // below would pass even if one were still in the event queue.
    QTest::qWait(100);
    QCOMPARE(ended.count(), 0);
    QCOMPARE(messages().size(), 1);
}

void TestImageEngineWindow::closingWhileAHostileResultPageIsReadReturnsAtOnce()
{
    // 10 MB of entry marks without a single entry: reading them one by one from the front again
    // after each took hours, and the close waited for it.
    std::string page = "<html><body><ul class=\"images\">";
    // 10 MB filled with a mark of 9 bytes gives more than 1.1 million marks. Searching the rest of
    // the page again after each of them would grow with the square of that number.
    while (page.size() < (std::size_t{10} << 20)) {
        page += "img_src':";
    }
    page += "</ul></body></html>";
    test_support::ImageSearchServer search;
    search.setRawPage(0, std::move(page));
    // If page 0 is read quickly, the collection goes on to page 1 and waits there, so it is still
    // running when the window closes, however fast the machine is.
    search.stallPage(1);
    useSearch(search);
    auto w = open();
    box(*w, "图片采集编辑框7")->setText(QStringLiteral("恶意"));
    QSignalSpy ended(w.get(), &ImageEngineWindow::collectionEnded);
    button(*w, "采集图片按钮3")->click();
    // The page number is stored once the page is in and before its entries are read.
    const fs::path progress = m_fx->dir.path() / PathFromUtf8("恶意") / PathFromUtf8("恶意.ini");
    QTRY_COMPARE_WITH_TIMEOUT(ReadProfileString(progress, "记录", "页"), std::string("0"), 30000);

    m_fx->boxes.queueAnswers({ui::Answer::Discard});
    QElapsedTimer closing;
    closing.start();
    {
        // close() blocks until the collection has stopped, so a timed check after it would never
        // be reached if it hung. The block ends the watch as soon as close() returns, and the
        // later waiting is not covered.
        const Watchdog watchdog(std::chrono::seconds(60), "closing the image engine window");
        w->close();
    }
    const qint64 joined = closing.elapsed();
    QTRY_VERIFY(!w->isVisible());
    qInfo("closing took %lld ms, %lld ms of it until the collection had stopped",
          static_cast<long long>(closing.elapsed()), static_cast<long long>(joined));
    // Generous for a loaded machine under the sanitizers; the close itself takes a tenth of a second.
    QVERIFY2(closing.elapsed() < 5000, "the close waited for the page to be read");
    QTest::qWait(100);
    QCOMPARE(ended.count(), 0);
    QCOMPARE(messages(), QStringList{QStringLiteral("设置已修改，关闭前是否保存？")});
}

void TestImageEngineWindow::connectsAndTestUploadsWithTheBrowserQuestion()
{
    test_support::FtpServer ftp;
    QVERIFY(ftp.port() != 0);
    auto w = open();
    QSignalSpy connected(w.get(), &ImageEngineWindow::connectEnded);
    QSignalSpy tested(w.get(), &ImageEngineWindow::testUploadEnded);

    // The boxes are still empty, so this is refused on the spot without a connection attempt, and
    // the spy on the test upload counts nothing for it.
    button(*w, "上传ftp测试按钮13")->click();
    QCOMPARE(messages(), QStringList{QStringLiteral("请填写ftp信息")});
    clearMessages();

    // Provides a port on which nothing listens, so the connection is refused quickly and the
    // message has to give the network as the reason, not the login.
    test_support::ClosedPort nobody;
    fillFtp(*w, nobody.port());
    button(*w, "链接ftp按钮8")->click();
    QTRY_COMPARE(connected.count(), 1);
    // The failure keeps its words and says why after them.
    QCOMPARE(messages(), QStringList{QStringLiteral("登录失败：无法连接服务器")});
    QVERIFY(w->uploadLog().isEmpty());
    clearMessages();

    // Not connected: the test upload fails.
    button(*w, "上传ftp测试按钮13")->click();
    QTRY_COMPARE(tested.count(), 1);
    QCOMPARE(messages(), QStringList{QStringLiteral("测试上传失败：没有连接FTP服务器")});
    clearMessages();

    fillFtp(*w, ftp.port());
    // Must follow fillFtp, which puts the correct password in. Everything else is right, so the
    // login fails because of the password alone.
    box(*w, "密码编辑框12")->setText(QStringLiteral("wrong"));
    button(*w, "链接ftp按钮8")->click();
    QTRY_COMPARE(connected.count(), 2);
    QCOMPARE(messages(), QStringList{QStringLiteral("登录失败：用户名或密码错误")});
    clearMessages();

    fillFtp(*w, ftp.port());
    button(*w, "链接ftp按钮8")->click();
    QTRY_COMPARE(connected.count(), 3);
    QCOMPARE(messages(), QStringList{QStringLiteral("登录成功")});
    // The two failed logins were shown in boxes but not logged. Every log entry begins with a line
    // break, so the first one does too.
    QCOMPARE(w->uploadLog(), QStringLiteral("\r\n登录成功"));
    clearMessages();

    QList<QUrl> opened;
    w->setUrlOpener([&](const QUrl& url) { opened << url; });
    // Cancel answers only the question about the browser. The upload has already succeeded by
    // then, so it is logged and the file is on the server, but no address is opened.
    m_fx->boxes.queueAnswers({ui::Answer::Cancel});
    button(*w, "上传ftp测试按钮13")->click();
    QTRY_COMPARE(tested.count(), 2);
    const QString address = QStringLiteral("http://img.site.test/pic/测试图片.jpg");
    QCOMPARE(messages(), QStringList{QStringLiteral("上传成功是否打开浏览器确认\r\n") + address});
    QCOMPARE(w->uploadLog(), QStringLiteral("\r\n登录成功\r\n测试上传成功"));
    QCOMPARE(box(*w, "编辑框4")->text(), QStringLiteral("img.site.test/pic/"));
    QVERIFY(opened.isEmpty());
    // The program's own test picture, put into the run directory, arrives unchanged.
    const std::string picture = readBytes(m_fx->dir / "测试图片.jpg");
    // FF D8 FF is how a JPEG file starts, so the picture put into the run directory is a real one
    // and not an empty placeholder.
    QVERIFY(picture.starts_with("\xFF\xD8\xFF"));
    QCOMPARE(readBytes(ftp.home() / "pic" / PathFromUtf8("测试图片.jpg")), picture);

    m_fx->boxes.queueAnswers({ui::Answer::Ok});
    button(*w, "上传ftp测试按钮13")->click();
    QTRY_COMPARE(tested.count(), 3);
    QCOMPARE(opened, QList<QUrl>{QUrl(address)});
    // The password must not turn up in a message or in the log. Only the messages since the last
    // clearing are looked at, which are those of the two test uploads.
    for (const QString& message : messages()) {
        QVERIFY(!message.contains(QString::fromUtf8(test_support::FtpServer::kPassword)));
    }
    QVERIFY(!w->uploadLog().contains(QString::fromUtf8(test_support::FtpServer::kPassword)));
}

void TestImageEngineWindow::uploadAllLogsEachImageAndOnlyUploadedOnesGetLinks()
{
    test_support::FtpServer ftp;
    QVERIFY(ftp.port() != 0);
    const fs::path folder = collectionWith("风景", {"a.jpg", "b.jpg", "c.jpg"});
    // The file is gone but its row stays in the list, so the upload meets an entry it cannot read
    // between two good ones.
    fs::remove(folder / "b.jpg"); // its upload fails
    auto w = open();
    fillFtp(*w, ftp.port());
    QSignalSpy connected(w.get(), &ImageEngineWindow::connectEnded);
    button(*w, "链接ftp按钮8")->click();
    QTRY_COMPARE(connected.count(), 1);
    QCOMPARE(messages(), QStringList{QStringLiteral("登录成功")});
    clearMessages();

    QSignalSpy uploaded(w.get(), &ImageEngineWindow::uploadEnded);
    button(*w, "按钮9")->click();
    QVERIFY(!button(*w, "按钮9")->isEnabled());
    QVERIFY(!button(*w, "按钮1")->isEnabled());
    QTRY_COMPARE(uploaded.count(), 1);
    const QList<ui::ShownMessage> shown = m_fx->boxes.takeShown();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.at(0).text, QStringLiteral("上传完成 请生成图片链接以免重复上传"));
    QCOMPARE(shown.at(0).title, QStringLiteral("信息"));
    // The two numbers count differently. A success shows how far the run has got in the list, so
    // c.jpg as third entry says 3 though two images arrived; a failure shows the failures so far,
    // so b.jpg says 1.
    QCOMPARE(w->uploadLog(), QStringLiteral("\r\n登录成功\r\n上传成功1张图片\r\n上传失败1张图片\r\n上传成功3张图片"));
    QVERIFY(button(*w, "按钮9")->isEnabled());
    QCOMPARE(readBytes(ftp.home() / "pic" / "c.jpg"), test_support::tinyJpeg() + "c.jpg");

    // Cancel makes nothing; OK makes links for the two that arrived.
    m_fx->boxes.queueAnswers({ui::Answer::Cancel});
    button(*w, "按钮12")->click();
    QVERIFY(w->links().empty());
    clearMessages();
    m_fx->boxes.queueAnswers({ui::Answer::Ok});
    button(*w, "按钮12")->click();
    QCOMPARE(messages().at(0), QStringLiteral("请确认图片以上传到ftp并填写好生成图片地址"));
    QCOMPARE(messages().size(), 2); // and the note on the image that stays
    QCOMPARE(w->links(), (LineList{"http://img.site.test/pic/a.jpg", "http://img.site.test/pic/c.jpg"}));
    // The image that failed keeps its row, so it can be uploaded again, while the two that now
    // have links leave the list.
    QCOMPARE(w->localImages(), (PairList{{"b.jpg", PathToUtf8(folder / "b.jpg")}}));
    QCOMPARE(child<QLabel>(*w, "标签9")->text(), QStringLiteral("共2个图片链接可用"));
    QCOMPARE(box(*w, "编辑框4")->text(), QStringLiteral("img.site.test/pic/"));
    // The linked files go only when Save has written lists that no longer name them.
    QVERIFY(fs::exists(folder / "a.jpg"));
    button(*w, "按钮1")->click();
    QTRY_VERIFY(!w->isVisible());
    QVERIFY(!fs::exists(folder / "a.jpg"));
    QVERIFY(!fs::exists(folder / "c.jpg"));
    QCOMPARE(readBytes(m_fx->file("图片链接地址.txt")),
             "http://img.site.test/pic/a.jpg\r\nhttp://img.site.test/pic/c.jpg\r\n");
    QCOMPARE(readBytes(m_fx->file("本地路径.txt")), Utf8ToGb18030("b.jpg||" + PathToUtf8(folder / "b.jpg") + "\r\n"));
}

void TestImageEngineWindow::closingDuringAnUploadStopsItAndKeepsTheFiles()
{
    test_support::FtpServer ftp(test_support::FtpServerOptions{300, 2000, false});
    QVERIFY(ftp.port() != 0);
    const fs::path folder = m_fx->dir / "大图";
    fs::create_directories(folder);
    writeBytes(folder / PathFromUtf8("大图.ym"), "");
    // About 200 kB, so that the transfer takes long enough on this server to be interrupted in the
    // middle.
    writeBytes(folder / "big.jpg", test_support::tinyJpeg() + std::string(200'000, 'x'));
    writeBytes(m_fx->file("本地路径.txt"), "big.jpg||" + PathToUtf8(folder / "big.jpg") + "\r\n");
    auto w = open();
    fillFtp(*w, ftp.port());
    QSignalSpy connected(w.get(), &ImageEngineWindow::connectEnded);
    button(*w, "链接ftp按钮8")->click();
    QTRY_COMPARE(connected.count(), 1);
    QCOMPARE(messages(), QStringList{QStringLiteral("登录成功")});
    clearMessages();

    QSignalSpy uploaded(w.get(), &ImageEngineWindow::uploadEnded);
    button(*w, "按钮9")->click();
    // The file appears on the server when the transfer begins, so from here on the close falls
    // into a running upload.
    QTRY_VERIFY(fs::exists(ftp.home() / "pic" / "big.jpg"));
    m_fx->boxes.queueAnswers({ui::Answer::Discard});
    QElapsedTimer closing;
    closing.start();
    w->close();
    QTRY_VERIFY(!w->isVisible());
    QVERIFY2(closing.elapsed() < 20000, "the upload ran on after the close");
    QTest::qWait(100);
    // The end of the upload isn't announced after a close: the window is gone, and a completion
    // message would be wrong for a transfer that was cut off.
    QCOMPARE(uploaded.count(), 0);
    QCOMPARE(messages(), QStringList{QStringLiteral("设置已修改，关闭前是否保存？")});
    QVERIFY(fs::exists(folder / "big.jpg"));
    // Checked through the shared state, which outlives the window: closing during a transfer also
    // gives up the connection, so a later window cannot carry on with a half-used one.
    QVERIFY(!m_state->ftp.connected());
}

void TestImageEngineWindow::uploadAllSendsNothingFromOutsideTheCollectionFolders()
{
    test_support::FtpServer ftp;
    QVERIFY(ftp.port() != 0);
    const fs::path folder = collectionWith("风景", {"a.jpg"});
    const test_support::TempDir elsewhere;
    writeBytes(elsewhere / "secret.txt", "PRIVATE");
    // The link has a harmless name and lies in the collection folder, so looking at its path alone
    // would let it through; its target is the private file outside.
    fs::create_symlink(elsewhere / "secret.txt", folder / "b.jpg");
    const std::string outside = PathToUtf8(elsewhere / "secret.txt");
    const std::string link = PathToUtf8(folder / "b.jpg");
    // Replaces the list that collectionWith wrote. The good image comes last, so its upload also
    // shows that the two refused rows do not end the run.
    writeBytes(m_fx->file("本地路径.txt"), Utf8ToGb18030("x.jpg||" + outside + "\r\nb.jpg||" + link + "\r\na.jpg||" +
                                                         PathToUtf8(folder / "a.jpg") + "\r\n"));
    auto w = open();
    fillFtp(*w, ftp.port());
    QSignalSpy connected(w.get(), &ImageEngineWindow::connectEnded);
    button(*w, "链接ftp按钮8")->click();
    QTRY_COMPARE(connected.count(), 1);
    clearMessages();

    QSignalSpy uploaded(w.get(), &ImageEngineWindow::uploadEnded);
    button(*w, "按钮9")->click();
    QTRY_COMPARE(uploaded.count(), 1);
    // Each refused row is named by its position and its reason before the failure count goes up: 1
    // for the outside file, 2 for the link. The one upload reports 3 because it is the third row.
    QCOMPARE(w->uploadLog(), QStringLiteral("\r\n登录成功") +
                                 QStringLiteral("\r\n第1行没有上传，文件不在采集图片的文件夹中：") +
                                 QString::fromStdString(outside) + QStringLiteral("\r\n上传失败1张图片") +
                                 QStringLiteral("\r\n第2行没有上传，文件是符号链接：") + QString::fromStdString(link) +
                                 QStringLiteral("\r\n上传失败2张图片\r\n上传成功3张图片"));
    // Looks at everything stored on the server, in all folders, so a private file sent under
    // another name or to another place would be found too.
    std::vector<fs::path> stored;
    for (const auto& entry : fs::recursive_directory_iterator(ftp.home())) {
        if (!entry.is_directory()) {
            stored.push_back(fs::relative(entry.path(), ftp.home()));
        }
    }
    QCOMPARE(stored, std::vector<fs::path>{fs::path("pic") / "a.jpg"});
}

// Creates a QApplication, which the widgets need, and runs the test functions in the order of
// their declaration.
QTEST_MAIN(TestImageEngineWindow)
#include "test_image_engine_window.moc"
