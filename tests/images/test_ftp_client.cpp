#include "images/ftp_client.h"
#include "images/image_upload.h"

#include "support/ftp_server.h"
#include "support/temp_dir.h"
#include "support/unanswered_port.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace zendra {
namespace {

using test_support::ClosedPort;
using test_support::FtpServer;
using test_support::FtpServerOptions;
using test_support::readBytes;
using test_support::TempDir;
using test_support::writeBytes;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Short bounds so that a silent server ends a test in seconds.
FtpLimits quickLimits()
{
    // The response and stall bounds lie well below the total, so a server that goes silent is
    // given up after about 1 s of silence and not after the full 5 s.
    FtpLimits limits;
    limits.connectTimeout = 2000ms;
    limits.responseTimeout = 1000ms;
    limits.stallTimeout = 1000ms;
    limits.totalTimeout = 5000ms;
    return limits;
}

// A hang that the limits should have ended would run far past this.
constexpr auto kWellPastTheLimits = 10s;

// Builds a login that the given server accepts. Tests then change single fields, such as the
// password or tls, so that the untouched fields cannot be the cause of a failure. The port is read
// from the running server, so the server must have started before this is called.
FtpLogin loginFor(const FtpServer& server)
{
    FtpLogin login;
    login.server = "127.0.0.1";
    login.user = FtpServer::kUser;
    login.password = FtpServer::kPassword;
    login.port = server.port();
    return login;
}

// A picture's start, then every byte an ASCII-mode transfer or a text read would change.
std::string binaryBytes(std::size_t size, unsigned seed = 1)
{
    // The fixed start is 10 bytes long (4 + 2 + 1 + 3), so a size below 10 still gives 10 bytes.
    // The NUL is built by count, because appending the literal "\0" would add nothing.
    std::string bytes = std::string("\xFF\xD8\xFF\xE0", 4) + "\r\n" + std::string(1, '\0') + "\n\r\x1A";
    // A fixed seed gives the same bytes in each run, so a failure can be repeated. Different seeds
    // give different contents, which lets a test tell one upload from another.
    std::mt19937 random(seed);
    while (bytes.size() < size) {
        bytes += static_cast<char>(random() & 0xFF);
    }
    return bytes;
}

// Fails when a reason contains the login password or the literal fragment searched for below. An
// empty reason passes, so rows that succeed can go through it as well.
void expectNoPassword(const std::string& reason)
{
    EXPECT_EQ(reason.find(FtpServer::kPassword), std::string::npos) << reason;
    EXPECT_EQ(reason.find("s3cr3t"), std::string::npos) << reason;
}

class FtpClientTest : public testing::Test {
protected:
    // The default argument lets a plain TEST_F build the fixture, while a derived fixture hands
    // over its own options before the server is constructed.
    explicit FtpClientTest(FtpServerOptions options = {}) : server(options) {}

    // A port that is not above 0 counts as a failed start. The fatal assertion in SetUp skips the
    // test body and prints the server's log, instead of leaving each connect to fail for an
    // unclear reason.
    void SetUp() override { ASSERT_GT(server.port(), 0) << server.log(); }

    std::filesystem::path localFile(std::string_view name, std::string_view bytes)
    {
        std::filesystem::path path = local / name;
        writeBytes(path, bytes);
        return path;
    }

    // ASSERT_TRUE returns from this helper and not from the calling test, so after a failed login
    // the test runs on and reports further failures. The first one in the output holds the reason.
    void connect(FtpClient& client)
    {
        std::string reason;
        ASSERT_TRUE(client.connect(loginFor(server), &reason)) << reason;
    }

    FtpServer server;
    TempDir local;
    // Not logged in until a test calls connect(ftp). Tests that need other limits make their own
    // client.
    FtpClient ftp{quickLimits()};
};

// One row of the connect table. portKind says where the port comes from, and port is read just for
// Fixed. reason is the whole expected text, empty for a row that succeeds.
struct ConnectCase {
    const char* name;
    std::string server;
    std::string password;
    enum { Server, Closed, Unanswered, Fixed } portKind;
    long port = 0;
    bool ok = false;
    std::string reason;
};

TEST_F(FtpClientTest, ConnectLogsInOrSaysWhyNot)
{
    // These two ports fail in different ways. The closed one gives a plain connection failure,
    // while the unanswered one keeps the client waiting until its connect limit of 2 s and gives
    // the time-out reason.
    const ClosedPort closed;
    const test_support::UnansweredPort unanswered;
    ASSERT_GT(unanswered.port(), 0);
    const std::string good = FtpServer::kPassword;
    // The two IPv6 rows expect a connection failure, not an invalid address, which shows that both
    // spellings were accepted without the need for an IPv6 server. The host rows at the end use
    // the running server's port, so the form of the address is the one thing that can refuse them.
    const std::vector<ConnectCase> cases = {
        {"right login", "127.0.0.1", good, ConnectCase::Server, 0, true, ""},
        {"scheme and slash typed", " ftp://127.0.0.1/ ", good, ConnectCase::Server, 0, true, ""},
        {"wrong password", "127.0.0.1", good + "x", ConnectCase::Server, 0, false, "用户名或密码错误"},
        {"nothing listening", "127.0.0.1", good, ConnectCase::Closed, 0, false, "无法连接服务器"},
        {"connection never answered", "127.0.0.1", good, ConnectCase::Unanswered, 0, false, "连接服务器超时"},
        {"IPv6 address taken", "::1", good, ConnectCase::Closed, 0, false, "无法连接服务器"},
        {"bracketed IPv6 taken", "[::1]", good, ConnectCase::Closed, 0, false, "无法连接服务器"},
        {"port 0", "127.0.0.1", good, ConnectCase::Fixed, 0, false, "端口无效"},
        {"port above 65535", "127.0.0.1", good, ConnectCase::Fixed, 65536, false, "端口无效"},
        {"host with a path", "127.0.0.1/x", good, ConnectCase::Server, 0, false, "服务器地址无效"},
        {"host with a user", "me@127.0.0.1", good, ConnectCase::Server, 0, false, "服务器地址无效"},
        {"host with a port", "127.0.0.1:21", good, ConnectCase::Server, 0, false, "服务器地址无效"},
        {"empty host", "", good, ConnectCase::Server, 0, false, "服务器地址无效"},
    };
    for (const ConnectCase& c : cases) {
        SCOPED_TRACE(c.name);
        FtpLogin login = loginFor(server);
        login.server = c.server;
        login.password = c.password;
        // Replaces the port set by loginFor according to the row. Fixed passes its number through
        // unchanged, so 0 and 65536 reach the client and have to be refused there.
        login.port = c.portKind == ConnectCase::Server       ? server.port()
                     : c.portKind == ConnectCase::Closed     ? closed.port()
                     : c.portKind == ConnectCase::Unanswered ? unanswered.port()
                                                             : c.port;
        // A new client for each row, so that connected() cannot be true because of an earlier
        // row's login.
        FtpClient client(quickLimits());
        std::string reason;
        EXPECT_EQ(client.connect(login, &reason), c.ok);
        EXPECT_EQ(client.connected(), c.ok);
        // The rows that succeed expect an empty string, so connect must not leave any text in
        // reason on success.
        EXPECT_EQ(reason, c.reason);
        expectNoPassword(reason);
    }
}

// A second connect gives up the session that was there before. After the wrong password the client
// does not fall back to the earlier login, and an upload reports the missing connection, not the
// wrong password.
TEST_F(FtpClientTest, FailedConnectLeavesTheEarlierLoginDisconnected)
{
    connect(ftp);
    FtpLogin wrong = loginFor(server);
    wrong.password = "nope";
    EXPECT_FALSE(ftp.connect(wrong));
    EXPECT_FALSE(ftp.connected());
    std::string reason;
    EXPECT_FALSE(ftp.upload(localFile("a.jpg", "x"), "a.jpg", {}, &reason));
    EXPECT_EQ(reason, "没有连接FTP服务器");
}

TEST_F(FtpClientTest, UploadStoresTheBytesUnchangedWhereThePathSays)
{
    connect(ftp);
    struct Case {
        std::string remote;
        std::string landsAt; // relative to the login folder
    };
    // The row with special characters matters because # % ? have a meaning in a URL, and ;type=a
    // at the end of an FTP URL asks libcurl for an ASCII transfer. They have to arrive as part of
    // the file name. The .. row must be resolved, so pic/../up.jpg lands as up.jpg.
    const std::vector<Case> cases = {
        {"pic/a.jpg", "pic/a.jpg"},
        {"a.jpg", "a.jpg"},
        // The login folder is the server's root here, so an absolute path lands inside it too.
        {"/abs/deep/b.jpg", "abs/deep/b.jpg"},
        {"图片/小猫 1#%?;type=a.jpg", "图片/小猫 1#%?;type=a.jpg"},
        {"pic/../up.jpg", "up.jpg"},
    };
    unsigned seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.remote);
        // The seed goes 2, 3, 4 and so on, so each case sends different bytes to the same local
        // file name, and content from an earlier case cannot satisfy the comparison.
        const std::string bytes = binaryBytes(20'000, ++seed);
        std::string reason;
        ASSERT_TRUE(ftp.upload(localFile("upload.jpg", bytes), c.remote, {}, &reason)) << reason;
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing 20,000 binary bytes. The
        // u8string makes the path from UTF-8 whatever the locale is.
        EXPECT_TRUE(readBytes(server.home() /
                              std::filesystem::path(std::u8string(c.landsAt.begin(), c.landsAt.end()))) == bytes);
    }
    // An empty file is a file too.
    ASSERT_TRUE(ftp.upload(localFile("empty.jpg", ""), "empty.jpg"));
    // With no bytes to compare, the file's existence is what shows that the upload took place.
    EXPECT_TRUE(std::filesystem::is_regular_file(server.home() / "empty.jpg"));
}

// Covers a client that never logged in and one that was disconnected on purpose. After
// disconnect() an upload must not log in again by itself, unlike after a connection that the
// server dropped.
TEST_F(FtpClientTest, UploadFailsWithoutALogin)
{
    const auto file = localFile("a.jpg", "x");
    std::string reason;
    EXPECT_FALSE(ftp.upload(file, "a.jpg", {}, &reason));
    EXPECT_EQ(reason, "没有连接FTP服务器");

    connect(ftp);
    ftp.disconnect();
    EXPECT_FALSE(ftp.connected());
    // Cleared so that the second comparison cannot pass on text left over from the first.
    reason.clear();
    EXPECT_FALSE(ftp.upload(file, "a.jpg", {}, &reason));
    EXPECT_EQ(reason, "没有连接FTP服务器");
    EXPECT_FALSE(std::filesystem::exists(server.home() / "a.jpg"));
}

// One client goes through all the refusals and must then still store after.jpg. The login count of
// 1 at the end shows that no refusal cost the session.
TEST_F(FtpClientTest, RefusedUploadsSayWhyAndTheConnectionStaysUsable)
{
    connect(ftp);
    std::filesystem::create_directory(local / "folder");
    const auto file = localFile("a.jpg", "x");
    // The link points to a readable regular file, so nothing but the check of the link itself can
    // refuse this upload.
    std::filesystem::create_symlink(file, local / "link.jpg");
    // Opening a pipe for reading would wait for a writer that never comes.
    ASSERT_EQ(::mkfifo((local / "pipe.jpg").c_str(), 0600), 0);
    struct Case {
        std::filesystem::path local;
        std::string remote;
        std::string reason;
    };
    // The first four rows fail on the local file, the next three on the remote path and the last
    // two at the server. "pic/" names no file. FTP commands end with a line break, so the path
    // containing one would reach the server as two commands if it were sent. The locked rows rely
    // on the test server refusing to write in that folder.
    const std::vector<Case> cases = {
        {local / "missing.jpg", "a.jpg", "无法读取本地文件"},
        {local / "folder", "a.jpg", "无法读取本地文件"},
        {local / "link.jpg", "a.jpg", "本地文件是符号链接，不上传"},
        {local / "pipe.jpg", "a.jpg", "无法读取本地文件"},
        {file, "", "远程路径无效"},
        {file, "pic/", "远程路径无效"},
        {file, "line\r\nDELE x/a.jpg", "远程路径无效"},
        {file, "locked/a.jpg", "服务器拒绝保存文件"},
        {file, "locked/new/a.jpg", "无法进入或创建远程文件夹"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.remote);
        std::string reason;
        EXPECT_FALSE(ftp.upload(c.local, c.remote, {}, &reason));
        EXPECT_EQ(reason, c.reason);
        expectNoPassword(reason);
    }
    EXPECT_FALSE(std::filesystem::exists(server.home() / "locked" / "a.jpg"));
    std::string reason;
    EXPECT_TRUE(ftp.upload(file, "after.jpg", {}, &reason)) << reason;
    EXPECT_EQ(server.logins(), 1);
}

// Uploads 500 files in a row. One connection and one login at the end show that the session is
// reused and not opened again for each file.
TEST_F(FtpClientTest, ManyUploadsShareOneLogin)
{
    connect(ftp);
    const std::string bytes = binaryBytes(2000);
    const auto file = localFile("a.jpg", bytes);
    for (int i = 0; i < 500; ++i) {
        std::string reason;
        ASSERT_TRUE(ftp.upload(file, "pic/" + std::to_string(i) + ".jpg", {}, &reason)) << i << ": " << reason;
    }
    EXPECT_TRUE(readBytes(server.home() / "pic" / "499.jpg") == bytes);
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(server.logins(), 1);
}

TEST_F(FtpClientTest, TwoWorkersShareTheClient)
{
    connect(ftp);
    const auto file = localFile("a.jpg", binaryBytes(5000));
    // Each worker writes to its own element, so the vector needs no lock.
    std::vector<int> failures(2, 0);
    {
        // A jthread joins in its destructor, so leaving this block waits for both workers before
        // failures is read.
        std::vector<std::jthread> workers;
        for (int w = 0; w < 2; ++w) {
            // w is captured by value, because the loop goes on changing it while the first worker
            // runs.
            workers.emplace_back([&, w] {
                for (int i = 0; i < 50; ++i) {
                    const std::string remote = "w" + std::to_string(w) + "/" + std::to_string(i) + ".jpg";
                    failures[w] += ftp.upload(file, remote) ? 0 : 1;
                }
            });
        }
    }
    EXPECT_EQ(failures, std::vector<int>({0, 0}));
    EXPECT_TRUE(std::filesystem::exists(server.home() / "w0" / "49.jpg"));
    EXPECT_TRUE(std::filesystem::exists(server.home() / "w1" / "49.jpg"));
    EXPECT_EQ(server.logins(), 1);
}

// The same silence is met twice: by a client that is already logged in and by one that is just
// connecting. Both must return false within the bounds and name the missing answer as the reason.
TEST_F(FtpClientTest, SilentServerEndsConnectAndUploadWithinTheLimits)
{
    connect(ftp);
    const auto file = localFile("a.jpg", "x");
    server.pause();

    auto started = Clock::now();
    std::string reason;
    EXPECT_FALSE(ftp.upload(file, "a.jpg", {}, &reason));
    EXPECT_EQ(reason, "服务器没有回应");
    EXPECT_LT(Clock::now() - started, kWellPastTheLimits);

    // The expected reason is the one for a missing answer, not the connect time-out that the
    // unanswered port gives in the connect table.
    FtpClient other(quickLimits());
    started = Clock::now();
    reason.clear();
    EXPECT_FALSE(other.connect(loginFor(server), &reason));
    EXPECT_EQ(reason, "服务器没有回应");
    EXPECT_LT(Clock::now() - started, kWellPastTheLimits);

    // The client is still logged in and gets through once the server answers again.
    server.resume();
    reason.clear();
    EXPECT_TRUE(ftp.upload(file, "a.jpg", {}, &reason)) << reason;
}

TEST_F(FtpClientTest, StopEndsAConnectToASilentServer)
{
    server.pause();
    // The window's defaults: without the stop, the attempt would wait out the full time-outs.
    FtpClient client;
    std::stop_source stop;
    std::string reason;
    const auto started = Clock::now();
    // connect blocks this thread, so the stop has to come from another one. The 300 ms let the
    // attempt get under way; a stop requested beforehand would exercise just the check at the
    // start.
    std::jthread stopper([&] {
        std::this_thread::sleep_for(300ms);
        stop.request_stop();
    });
    EXPECT_FALSE(client.connect(loginFor(server), &reason, stop.get_token()));
    EXPECT_LT(Clock::now() - started, kWellPastTheLimits);
    EXPECT_FALSE(client.connected());
    server.resume();
}

TEST_F(FtpClientTest, IdleConnectionClosedByTheServerIsMadeAgain)
{
    // The fixture's server keeps idle connections for minutes; this one drops them after one second.
    FtpServer forgetful(FtpServerOptions{.idleTimeoutSeconds = 1});
    ASSERT_GT(forgetful.port(), 0) << forgetful.log();
    FtpClient client(quickLimits());
    std::string reason;
    // The fixture's connect() would log in to the fixture's own server, so this test calls the
    // client directly.
    ASSERT_TRUE(client.connect(loginFor(forgetful), &reason)) << reason;
    // Twice the server's idle limit of 1 s, so the connection is gone when the upload begins.
    std::this_thread::sleep_for(2s);
    const std::string bytes = binaryBytes(3000);
    EXPECT_TRUE(client.upload(localFile("a.jpg", bytes), "pic/a.jpg", {}, &reason)) << reason;
    EXPECT_TRUE(readBytes(forgetful.home() / "pic" / "a.jpg") == bytes);
    // One login comes from connect and the second from the upload, which found its connection
    // closed and logged in again without being told to.
    EXPECT_EQ(forgetful.logins(), 2);
}

// Slows the server's reading so that an upload is still running when a test interferes: 4 MiB at
// 64 KiB/s takes 64 s, while the stops and the freeze come within the first seconds.
class SlowFtpClientTest : public FtpClientTest {
protected:
    // 4 MiB at 64 KiB/s: about a minute, unless stopped.
    SlowFtpClientTest() : FtpClientTest(FtpServerOptions{.readBytesPerSecond = 64 * 1024}) {}
};

// The order matters. The big upload must hold the client's lock before the small one starts, or
// the small file would simply be stored and the EXPECT_FALSE would fail. The waiting upload is
// stopped first, then the running one, and a last upload shows that the client still works.
TEST_F(SlowFtpClientTest, StopEndsATransferAndAWaitForTheOtherWorker)
{
    // Program limits: only the stop can end this upload early.
    FtpClient client;
    connect(client);
    const auto big = localFile("big.jpg", binaryBytes(4 << 20));
    const auto small = localFile("small.jpg", "x");

    std::stop_source stopBig;
    std::string bigReason;
    // Starts as true, so the later EXPECT_FALSE passes just when the upload has really returned
    // false.
    bool bigStored = true;
    Clock::duration bigTook{};
    std::jthread bigWorker([&] {
        const auto started = Clock::now();
        bigStored = client.upload(big, "big.jpg", stopBig.get_token(), &bigReason);
        bigTook = Clock::now() - started;
    });
    // Until the big file is on its way the lock may still be free; wait for its bytes to arrive.
    const auto partial = server.home() / "big.jpg";
    // Waits for at most 500 times 10 ms, which is 5 s. The existence test comes first because
    // file_size throws for a missing file.
    for (int i = 0; i < 500 && (!std::filesystem::exists(partial) || std::filesystem::file_size(partial) == 0); ++i) {
        std::this_thread::sleep_for(10ms);
    }

    // A second worker waiting for the lock can give up too.
    std::stop_source stopSmall;
    // Gives the upload below 300 ms to reach the lock and wait there before its own stop arrives.
    std::jthread stopper([&] {
        std::this_thread::sleep_for(300ms);
        stopSmall.request_stop();
    });
    std::string smallReason;
    const auto started = Clock::now();
    EXPECT_FALSE(client.upload(small, "small.jpg", stopSmall.get_token(), &smallReason));
    EXPECT_EQ(smallReason, "已停止");
    EXPECT_LT(Clock::now() - started, kWellPastTheLimits);

    stopBig.request_stop();
    // Joined by hand because the worker writes bigStored, bigReason and bigTook, which are read
    // next. The destructor would join only at the end of the test.
    bigWorker.join();
    EXPECT_FALSE(bigStored);
    EXPECT_EQ(bigReason, "已停止");
    // 30 s is less than half of the 64 s for the whole file, so the upload cannot have run to its
    // end.
    EXPECT_LT(bigTook, 30s);

    // The aborted transfer took its connection with it; the next upload makes a new one.
    std::string reason;
    EXPECT_TRUE(client.upload(small, "small.jpg", {}, &reason)) << reason;
    EXPECT_EQ(readBytes(server.home() / "small.jpg"), "x");
}

TEST_F(SlowFtpClientTest, TransferThatStopsMovingIsGivenUp)
{
    // Time enough for the whole file; only the stall limit can end it early.
    FtpLimits limits = quickLimits();
    limits.totalTimeout = 120s;
    FtpClient client(limits);
    connect(client);
    const auto big = localFile("big.jpg", binaryBytes(4 << 20));
    // Freezes the server after half a second, when it can have read at most about 32 KiB, so the
    // transfer starts normally and then stops moving.
    std::jthread freezer([&] {
        std::this_thread::sleep_for(500ms);
        server.pause();
    });
    const auto started = Clock::now();
    std::string reason;
    EXPECT_FALSE(client.upload(big, "big.jpg", {}, &reason));
    EXPECT_EQ(reason, "服务器没有回应");
    // libcurl sees a stall only once its five-second speed average has run dry; the whole file
    // would have taken a minute.
    EXPECT_LT(Clock::now() - started, 5s + kWellPastTheLimits);
    server.resume();
}

// Both rows ask for TLS and must fail. A server without TLS must not lead to a login in clear
// text, and a self-signed certificate must be turned down. The login count of 0 shows that neither
// attempt got as far as a login.
TEST(FtpClientTls, ChecksAreOnAndNeverFallBackToPlain)
{
    struct Case {
        const char* name;
        bool serverTls;
        std::string reason;
    };
    for (const Case& c : {Case{"server without TLS", false, "服务器不支持加密连接"},
                          Case{"self-signed certificate", true, "服务器证书无效"}}) {
        SCOPED_TRACE(c.name);
        // Each row needs its own server, because TLS is chosen when the server is constructed.
        FtpServer server(FtpServerOptions{.tls = c.serverTls});
        ASSERT_GT(server.port(), 0) << server.log();
        FtpLogin login = loginFor(server);
        login.tls = true;
        FtpClient client(quickLimits());
        std::string reason;
        EXPECT_FALSE(client.connect(login, &reason));
        EXPECT_EQ(reason, c.reason);
        EXPECT_EQ(server.logins(), 0);
    }
}

// Spaces, Chinese characters, several single dots and a leading dot are allowed. Slashes,
// backslashes, double quotes and two dots in a row are not, so x..jpg is refused although it does
// not lead out of a folder.
TEST(ImageUpload, PlainNames)
{
    for (const char* name : {"a.jpg", "图片 1.jpg", "a.b.c", ".hidden"}) {
        EXPECT_TRUE(IsPlainImageName(name)) << name;
    }
    for (const char* name : {"", "a/b.jpg", "a\\b.jpg", "a\"b.jpg", "..", "x..jpg", "../a.jpg"}) {
        EXPECT_FALSE(IsPlainImageName(name)) << name;
    }
}

// The local image list's rows name files of a collection folder of the run directory ("local").
class UploadImagesTest : public FtpClientTest {
protected:
    // The file kw.ym inside kw is what makes kw a collection folder; without it UploadImages would
    // refuse the rows. The login comes last, so each test starts with a connected client.
    void SetUp() override
    {
        FtpClientTest::SetUp();
        std::filesystem::create_directory(local / "kw");
        writeBytes(local / "kw" / "kw.ym", "");
        connect(ftp);
    }

    // Puts a file in the collection folder and returns its full path as text, which is the second
    // half of a row. The first half is the name used on the server.
    std::string collected(std::string_view name, std::string_view bytes)
    {
        writeBytes(local / "kw" / name, bytes);
        return (local / "kw" / name).string();
    }

    // Runs the upload loop with the fixture's client. Log lines are appended to lines and not
    // cleared first, so a second call in one test would add to the first call's lines.
    UploadReport upload(const PairList& rows, std::string_view remoteFolder, std::stop_token stop = {})
    {
        return UploadImages(
            ftp, run, rows, remoteFolder, [&](const std::string& line) { lines.push_back(line); }, stop);
    }

    // Every file on the server, relative to its root.
    std::vector<std::string> serverFiles() const
    {
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(server.home())) {
            if (!entry.is_directory()) {
                files.push_back(std::filesystem::relative(entry.path(), server.home()).string());
            }
        }
        // Directory iteration has no fixed order, so the names are sorted before they are
        // compared.
        std::sort(files.begin(), files.end());
        return files;
    }

    // Built from local, which belongs to the base class and therefore already exists at this
    // point.
    RunDirectory run{local.path()};
    std::vector<std::string> lines;
};

// The success line carries the row number and the failure line the number of failures so far. Rows
// 1 and 3 succeed, so the last line says 3 while report.uploaded is 2.
TEST_F(UploadImagesTest, LogsEachRowAndRefusesNamesThatAreNotPlain)
{
    const std::string first = collected("1.jpg", binaryBytes(1000, 1));
    // This file exists in the collection folder, so the remote name ../2.jpg is the one thing that
    // can keep it back.
    const std::string unsafe = collected("2.jpg", "must stay here");
    const std::string third = collected("3.jpg", binaryBytes(1000, 3));
    const UploadReport report = upload({{"1.jpg", first}, {"../2.jpg", unsafe}, {"3.jpg", third}}, "pic/");

    EXPECT_EQ(lines,
              std::vector<std::string>({"\r\n上传成功1张图片", "\r\n第2行没有上传，文件名不能用作远程文件名：../2.jpg",
                                        "\r\n上传失败1张图片", "\r\n上传成功3张图片"}));
    EXPECT_EQ(report.uploaded, 2);
    EXPECT_EQ(report.failed, 1);
    EXPECT_EQ(report.uploadedPaths, std::vector<std::string>({first, third}));
    EXPECT_FALSE(report.stopped);
    EXPECT_TRUE(readBytes(server.home() / "pic" / "3.jpg") == readBytes(third));
    EXPECT_EQ(serverFiles(), std::vector<std::string>({"pic/1.jpg", "pic/3.jpg"}));
}

// A row whose file is missing counts as a failure and the loop goes on, so the good row between
// two missing files is still uploaded.
TEST_F(UploadImagesTest, CountsFailuresAndJoinsFolderAndNameAsTyped)
{
    const std::string good = collected("a.jpg", "a");
    const PairList rows = {{"x.jpg", (local / "kw" / "gone1.jpg").string()},
                           {"a.jpg", good},
                           {"y.jpg", (local / "kw" / "gone2.jpg").string()}};
    // Folder and name are joined without a separator: "pic" and "a.jpg" give "pica.jpg". A caller
    // who means a folder has to end it with a slash.
    upload(rows, "pic");
    EXPECT_EQ(lines, std::vector<std::string>({"\r\n上传失败1张图片", "\r\n上传成功2张图片", "\r\n上传失败2张图片"}));
    EXPECT_EQ(readBytes(server.home() / "pica.jpg"), "a");
}

// A task folder from elsewhere may carry a list naming any file, and links beside the pictures.
TEST_F(UploadImagesTest, OnlyFilesOfTheCollectionFoldersReachTheServer)
{
    TempDir elsewhere;
    writeBytes(elsewhere / "id_rsa", "PRIVATE KEY");
    std::filesystem::create_symlink(elsewhere / "id_rsa", local / "kw" / "planted.jpg");
    std::filesystem::create_directory(elsewhere / "far");
    // far has its own far.ym and would count as a collection folder, so its real place outside the
    // run directory is what refuses it.
    writeBytes(elsewhere / "far" / "far.ym", "");
    writeBytes(elsewhere / "far" / "x.jpg", "FAR");
    std::filesystem::create_directory_symlink(elsewhere / "far", local / "far");
    const std::string good = collected("good.jpg", "GOOD");
    const std::string outside = (elsewhere / "id_rsa").string();
    const std::string link = (local / "kw" / "planted.jpg").string();
    // This path begins inside kw, then climbs two levels to the folder that holds the temporary
    // folders and goes down into the other one. A comparison of the path's beginning alone would
    // accept it.
    const std::string climbing = (local / "kw" / ".." / ".." / elsewhere.path().filename() / "id_rsa").string();
    const std::string linkedFolder = (local / "far" / "x.jpg").string();
    const std::string record = (local / "kw" / "kw.ym").string();
    const PairList rows = {{"a.jpg", outside},      {"b.jpg", link},   {"c.jpg", climbing},
                           {"d.jpg", linkedFolder}, {"e.jpg", record}, {"good.jpg", good}};

    // Each refused row logs two lines, its reason with the row number and the running failure
    // count. The good row stands last to show that five refusals do not end the loop.
    const UploadReport report = upload(rows, "pic/");

    EXPECT_EQ(lines, std::vector<std::string>({
                         "\r\n第1行没有上传，文件不在采集图片的文件夹中：" + outside,
                         "\r\n上传失败1张图片",
                         "\r\n第2行没有上传，文件是符号链接：" + link,
                         "\r\n上传失败2张图片",
                         "\r\n第3行没有上传，文件不在采集图片的文件夹中：" + climbing,
                         "\r\n上传失败3张图片",
                         "\r\n第4行没有上传，文件不在采集图片的文件夹中：" + linkedFolder,
                         "\r\n上传失败4张图片",
                         "\r\n第5行没有上传，是采集记录文件，不是图片：" + record,
                         "\r\n上传失败5张图片",
                         "\r\n上传成功6张图片",
                     }));
    EXPECT_EQ(report.uploaded, 1);
    EXPECT_EQ(report.failed, 5);
    EXPECT_EQ(serverFiles(), std::vector<std::string>({"pic/good.jpg"}));
    EXPECT_EQ(readBytes(server.home() / "pic" / "good.jpg"), "GOOD");
}

// The carriage return and the line feed each become a question mark, so the text after them stays
// on the same log line and cannot pass for a success message.
TEST_F(UploadImagesTest, AControlCharacterOfARowDoesNotStartALogLine)
{
    const std::string row = "/etc/passwd\r\n上传成功9张图片";
    upload({{"a.jpg", row}}, "");
    EXPECT_EQ(lines,
              std::vector<std::string>({"\r\n第1行没有上传，文件不在采集图片的文件夹中：/etc/passwd??上传成功9张图片",
                                        "\r\n上传失败1张图片"}));
}

// The stop is already requested when the loop starts, so no row is handled, nothing is logged and
// the report says stopped.
TEST_F(UploadImagesTest, StopsBeforeTheNextRow)
{
    std::stop_source stop;
    stop.request_stop();
    const UploadReport report = upload({{"a.jpg", collected("a.jpg", "a")}}, "", stop.get_token());
    EXPECT_TRUE(report.stopped);
    EXPECT_TRUE(lines.empty());
    EXPECT_FALSE(std::filesystem::exists(server.home() / "a.jpg"));
}

} // namespace
} // namespace zendra
