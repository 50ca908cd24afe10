// The database batch against real databases: SQLite files in a temporary folder and a MariaDB
// server started for the test on a socket of its own (the MariaDB cases skip where the server
// cannot start). The rewrites come from the real zendra-rewrited, or from a stand-in where a
// test needs replies the real service never gives. The tables are seeded and read back through
// a connection of the test's own, not through the code under test.

#include "batch/database_batch.h"
#include "batch/database_resume.h"
#include "net/rewrite_wire.h"
#include "rewrite/rewrite_client.h"
#include "service/service_process.h"
#include "store/file_kinds.h"
#include "store/run_directory.h"
#include "store/task_settings.h"
#include "support/mariadb_server.h"
#include "support/stand_in_service.h"
#include "support/temp_dir.h"
#include "text/encoding.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

using namespace zendra;
using zendra::test_support::MariaDbClient;
using zendra::test_support::MariaDbServer;
using zendra::test_support::ServiceProcess;
using zendra::test_support::StandInService;
using zendra::test_support::TempDir;
using zendra::test_support::writeBytes;

namespace fs = std::filesystem;

namespace zendra {
// Test names and failures name the database, not its bytes.
void PrintTo(DatabaseKind kind, std::ostream* out)
{
    *out << (kind == DatabaseKind::Sqlite ? "SQLite" : kind == DatabaseKind::MySql ? "MariaDB" : "other");
}
} // namespace zendra

namespace {

// The tests use this one task in their run directory; its folder is created in SetUp and its image
// files are written by useImages.
const std::string kTask = "数据库任务";
// Names that only quoting as identifiers gets through: both quote characters and a blank.
const std::string kTable = "文章\"表`x";
const std::string kKey = "id";
const std::string kTitle = "标题";
// The blank and the double quotes make this column name break any statement that joins it in
// without quoting; name() doubles the quote on SQLite and wraps the text in backticks on MariaDB.
const std::string kContent = "正文 \"x\"";
const std::string kResultTitle = "新标题";
const std::string kResultContent = "新正文";
// Blanks at both ends and both quote characters: a profile value that is not written with care
// comes back different.
const std::string kPassword = " 口令\"与'密码 ";
// The password without its outer blanks. TearDown looks for this part in the log, so a leaked
// password is found even when the blanks around it were trimmed.
const std::string kPasswordCore = "口令\"与'密码";
const std::string kFull = "（asasasasa）";

// The last line of a run's log. The total counts failed rows too: 8 rows with 3 failures still
// close with 8, while a run that broke off after 2 rows closes with 2.
std::string closingLine(long long total)
{
    return "共完成" + std::to_string(total) + "个 ！\r\n";
}

// The number sits between two fixed characters, so a test can read it back from a stored title: it
// skips the first character and parses the digits after it.
std::string titleOf(std::size_t i)
{
    return "第" + std::to_string(i) + "篇";
}

// Chinese sentences the real service finds words to change in; the number keeps each article
// its own.
std::string articleOf(std::size_t i)
{
    // Indexed modulo 5 below, so the list must keep five entries or the three indexes must change
    // with it.
    static const char* const sentences[] = {
        "很多人认为，做网站优化非常简单，但是实际上需要掌握很多方法。",
        "首先，我们应该选择合适的关键词，因为关键词决定了网站的流量。",
        "写文章的时候，内容才是最重要的。",
        "此外，网站的打开速度也非常重要，用户往往不愿意等待。",
        "我们需要不断地学习新的知识，才能跟上时代的发展。",
    };
    // The offsets 0, 1 and 3 differ modulo 5, so an article never repeats a sentence. For i = 4
    // the indexes are 4, 0 and 2. The leading number keeps articles apart whose sentences are the
    // same, such as 4 and 9.
    return "第" + std::to_string(i) + "篇文章。" + sentences[i % 5] + sentences[(i + 1) % 5] + sentences[(i + 3) % 5];
}

// The stand-in's rewrite: the title with 新 before it, the content with 改 before it.
std::optional<std::string> markedRewrite(const std::string& request)
{
    // A request is the title, the marker, then the content. The split below relies on the marker
    // being there, and on its first occurrence being the separator and not part of the content.
    const std::size_t marker = request.find(kRequestTitleMarker);
    return "新" + request.substr(0, marker) + kFull + "改" + request.substr(marker + kRequestTitleMarker.size());
}

// One row as the tests compare it. The optionals keep NULL apart from an empty text, which is how
// a test tells a result column that was never written from one that was written empty.
struct TableRow {
    std::string key;
    std::optional<std::string> title, content, resultTitle, resultContent;
    // Compares the key and the four texts, so one EXPECT_EQ against a row read earlier proves that
    // no column of it changed.
    bool operator==(const TableRow&) const = default;
};

// GoogleTest finds this overload through the argument's namespace, so it has to stay in the same
// namespace as TableRow. Without it a failed comparison would print the row's raw bytes.
void PrintTo(const TableRow& row, std::ostream* out)
{
    *out << "{" << row.key;
    // The loop runs over pointers so that no text is copied: the first star reaches the optional,
    // the second one the string in it.
    for (const auto* value : {&row.title, &row.content, &row.resultTitle, &row.resultContent}) {
        *out << ", " << (*value ? "\"" + **value + "\"" : "NULL");
    }
    *out << "}";
}

// The test's own connection to a database.
class TestDatabase {
public:
    using Row = std::vector<std::optional<std::string>>;
    // The fixture holds the connection through a pointer to this base, so the destructor must be
    // virtual for the derived class to close its connection.
    virtual ~TestDatabase() = default;
    virtual bool exec(const std::string& sql) = 0;
    // Values come back as text whatever the column's type, with nullopt for NULL. In the SQLite
    // class a statement that cannot be prepared gives an empty list, the same as a query without
    // matches; error() has the reason.
    virtual std::vector<Row> rows(const std::string& sql) = 0;
    // Returns the text as a quoted SQL string, ready to be joined into a statement.
    virtual std::string literal(const std::string& text) const = 0;
    // Returns the identifier quoted for this database. Statements on the articles table need it,
    // because the table's name contains both quote characters.
    virtual std::string name(const std::string& identifier) const = 0;
    virtual std::string error() const = 0;
    // Text appended after the closing parenthesis of CREATE TABLE; empty where the database needs
    // none.
    virtual std::string tableOptions() const = 0;
};

// Works on the same file as the run, through a second connection. What it reads is therefore what
// the run has committed, not what the run still holds in a transaction.
class SqliteTestDatabase final : public TestDatabase {
public:
    explicit SqliteTestDatabase(const fs::path& file)
    {
        // SQLITE_OPEN_CREATE is needed because the temporary folder starts out empty: the test's
        // connection brings the database file into being before the run opens it.
        sqlite3_open_v2(file.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    }
    // sqlite3_close refuses to close while a prepared statement is still open. rows() finalizes
    // its statement before it returns, so none is left by now.
    ~SqliteTestDatabase() override { sqlite3_close(m_db); }
    bool exec(const std::string& sql) override
    {
        return sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    std::vector<Row> rows(const std::string& sql) override
    {
        std::vector<Row> rows;
        sqlite3_stmt* statement = nullptr;
        // After a failed prepare the statement pointer is null, so there is nothing to finalize on
        // this early return.
        if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            return rows;
        }
        // The loop ends at the last row and also on an error, so rows read before an error are
        // still returned.
        while (sqlite3_step(statement) == SQLITE_ROW) {
            Row row;
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                // The text must be asked for before its length: this call converts a number such
                // as the key to text, and sqlite3_column_bytes then gives the length of that text.
                // A null pointer here means SQL NULL.
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
                // The length comes from SQLite and not from a terminating zero, so a value with a
                // zero byte inside is not cut short. The copy is needed because the pointer is
                // valid only until the next step or finalize.
                row.push_back(text ? std::optional<std::string>(std::string(
                                         text, static_cast<std::size_t>(sqlite3_column_bytes(statement, i))))
                                   : std::nullopt);
            }
            rows.push_back(std::move(row));
        }
        sqlite3_finalize(statement);
        return rows;
    }
    std::string literal(const std::string& text) const override
    {
        std::string out = "'";
        for (const char c : text) {
            // A single quote inside an SQLite string is written twice: a'b becomes 'a''b'. A
            // backslash has no special meaning there, so keys that contain one pass unchanged.
            out += c == '\'' ? std::string("''") : std::string(1, c);
        }
        return out + "'";
    }
    std::string name(const std::string& identifier) const override
    {
        std::string out = "\"";
        for (const char c : identifier) {
            // Double quotes enclose the identifier, so only they need doubling: a"b`c becomes
            // "a""b`c".
            out += c == '"' ? std::string("\"\"") : std::string(1, c);
        }
        return out + "\"";
    }
    std::string error() const override { return sqlite3_errmsg(m_db); }
    std::string tableOptions() const override { return {}; }

private:
    sqlite3* m_db = nullptr;
};

// Connects as root, while the run under test connects as the user zendra. The test that cuts the
// run's connection relies on this difference to pick the right one from the server's process list.
class MariaDbTestDatabase final : public TestDatabase {
public:
    // The test server is reached through its socket file, as root with an empty password.
    explicit MariaDbTestDatabase(const fs::path& socket) : m_client(socket, "root", "") {}
    bool exec(const std::string& sql) override { return m_client.exec(sql); }
    std::vector<Row> rows(const std::string& sql) override { return m_client.rows(sql); }
    std::string literal(const std::string& text) const override { return m_client.literal(text); }
    std::string name(const std::string& identifier) const override
    {
        std::string out = "`";
        for (const char c : identifier) {
            // Backticks enclose the identifier here, so it is the backtick that is doubled and the
            // double quote that passes unchanged, the reverse of the SQLite class.
            out += c == '`' ? std::string("``") : std::string(1, c);
        }
        return out + "`";
    }
    std::string error() const override { return m_client.error(); }
    // InnoDB has transactions, so a run on this table gives no warning; one test switches the
    // table to MyISAM to get it. The utf8mb4 character set holds the Chinese texts.
    std::string tableOptions() const override { return " ENGINE=InnoDB DEFAULT CHARSET=utf8mb4"; }
    MariaDbClient& client() { return m_client; }

private:
    MariaDbClient m_client;
};

// One server for every MariaDB case of this process; its data folder is installed once per build
// folder and copied.
MariaDbServer& sharedServer()
{
    // A function-local static is built on the first call. SetUp calls this for the MariaDB
    // parameter only, so a process that runs just the SQLite cases never starts a server.
    static MariaDbServer server(ZENDRA_MARIADB_CACHE);
    return server;
}

// Besides naming tests, this label is compared with the database named by a case in the refusal
// test, so both places must use the same spelling.
std::string kindLabel(DatabaseKind kind)
{
    return kind == DatabaseKind::Sqlite ? "SQLite" : "MariaDB";
}

// GoogleTest appends this to the name of each parameterised test and accepts no blanks or
// punctuation in it, so the labels must stay plain letters.
std::string kindName(const ::testing::TestParamInfo<DatabaseKind>& info)
{
    return kindLabel(info.param);
}

// A run directory with one task, a table named with both quote characters on the database of
// the test's parameter, and a log that collects what the page would show.
class DatabaseBatchTest : public ::testing::TestWithParam<DatabaseKind> {
protected:
    void SetUp() override
    {
        fs::create_directories(*run.taskFolder(kTask));
        task = LoadTaskSettings(run, kTask, 0);
        database.kind = GetParam();
        // Table and column names are the same on both databases. Tests that need other names or
        // another target change these settings after SetUp.
        database.table = kTable;
        database.keyColumn = kKey;
        database.titleColumn = kTitle;
        database.contentColumn = kContent;
        database.resultTitleColumn = kResultTitle;
        database.resultContentColumn = kResultContent;
        if (GetParam() == DatabaseKind::Sqlite) {
            database.file = dir / "文章库.db";
            db = std::make_unique<SqliteTestDatabase>(database.file);
            // SQLite needs neither a user nor a server, so the setup ends here and the shared
            // server is not touched.
            return;
        }
        MariaDbServer& server = sharedServer();
        if (!server.running()) {
            // The skip leaves SetUp at once and the test body does not run, but TearDown still
            // does. At this point db is null, so TearDown must not use it.
            GTEST_SKIP() << "MariaDB cases skipped: the server cannot start on this machine: " << server.whyNot();
        }
        auto maria = std::make_unique<MariaDbTestDatabase>(server.socket());
        // The server is shared by the whole process, so the database is dropped and made anew for
        // each test. The user outlives that drop, hence IF NOT EXISTS. USE comes last because the
        // database has to exist before the connection can switch to it.
        for (const std::string& sql :
             {std::string("DROP DATABASE IF EXISTS zendra"),
              std::string("CREATE DATABASE zendra CHARACTER SET utf8mb4"),
              "CREATE USER IF NOT EXISTS 'zendra'@'localhost' IDENTIFIED BY " + maria->literal(kPassword),
              std::string("GRANT ALL ON zendra.* TO 'zendra'@'localhost'"), std::string("USE zendra")}) {
            ASSERT_TRUE(maria->exec(sql)) << sql << ": " << maria->error();
        }
        // The run gets its own user and the difficult password, not the root connection, so each
        // MariaDB test also proves that this password reaches the server unchanged.
        database.socket = server.socket().string();
        database.user = "zendra";
        database.password = kPassword;
        database.database = "zendra";
        db = std::move(maria);
    }

    // Checked after each test whatever it did: neither log lines nor error texts may contain the
    // password. The whole log is printed on failure.
    void TearDown() override { EXPECT_EQ(log.find(kPasswordCore), std::string::npos) << log; }

    // The articles table; keys are numbers or texts.
    void createTable(bool textKeys = false)
    {
        // Some tests call this once per case in a loop. Dropping the table first gives each case
        // fresh rows and clears the results of the case before.
        ASSERT_TRUE(db->exec("DROP TABLE IF EXISTS " + db->name(kTable))) << db->error();
        // The result columns allow NULL and seed leaves them out, so they stay NULL until
        // something writes them. Text keys are VARCHAR because MariaDB cannot make a plain TEXT
        // column a primary key.
        const std::string sql = "CREATE TABLE " + db->name(kTable) + " (" + db->name(kKey) +
                                (textKeys ? " VARCHAR(64)" : " INTEGER") + " PRIMARY KEY, " + db->name(kTitle) +
                                " VARCHAR(200), " + db->name(kContent) + " TEXT, " + db->name(kResultTitle) +
                                " VARCHAR(200), " + db->name(kResultContent) + " TEXT)" + db->tableOptions();
        ASSERT_TRUE(db->exec(sql)) << sql << ": " << db->error();
    }

    // Rows of the given keys (SQL literals), the i-th titled titleOf(i + 1) with articleOf(i + 1).
    void seed(const std::vector<std::string>& keys)
    {
        // Keys go into the statement as they are, so the caller must quote text keys with
        // literal() first. At least one key is needed, or the statement ends after VALUES and is
        // refused.
        std::string sql = "INSERT INTO " + db->name(kTable) + " (" + db->name(kKey) + ", " + db->name(kTitle) + ", " +
                          db->name(kContent) + ") VALUES ";
        for (std::size_t i = 0; i < keys.size(); ++i) {
            // The title's number follows the position in the list, not the key: keys 5 and 40 get
            // the titles 第1篇 and 第2篇.
            sql += (i > 0 ? ", (" : "(") + keys[i] + ", " + db->literal(titleOf(i + 1)) + ", " +
                   db->literal(articleOf(i + 1)) + ")";
        }
        ASSERT_TRUE(db->exec(sql)) << db->error();
    }
    // The keys run from 1 to count, so the key, the title's number and the place in key order are
    // the same number, and tests can use one index for the three.
    void seedNumbered(std::size_t count)
    {
        std::vector<std::string> keys;
        for (std::size_t i = 1; i <= count; ++i) {
            keys.push_back(std::to_string(i));
        }
        seed(keys);
    }

    // The table in its key order, as the database orders it.
    std::vector<TableRow> table()
    {
        std::vector<TableRow> rows;
        for (const TestDatabase::Row& row :
             db->rows("SELECT " + db->name(kKey) + ", " + db->name(kTitle) + ", " + db->name(kContent) + ", " +
                      db->name(kResultTitle) + ", " + db->name(kResultContent) + " FROM " + db->name(kTable) +
                      " ORDER BY " + db->name(kKey))) {
            // The SELECT lists its columns in the order of TableRow's fields; the two orders have
            // to change together.
            rows.push_back({row[0].value_or(""), row[1], row[2], row[3], row[4]});
        }
        return rows;
    }

    // The task's image addresses: http://img.example/1.jpg and on, one picture an article.
    void useImages(int count)
    {
        // Replaces any list an earlier pass left behind, so a test that runs twice starts again
        // from address 1.
        LineList links;
        for (int i = 1; i <= count; ++i) {
            links.push_back("http://img.example/" + std::to_string(i) + ".jpg");
        }
        ASSERT_TRUE(WriteLineListFile(*run.taskFile(kTask, task_files::kImageLinks), links));
        ASSERT_TRUE(WriteValueFile(*run.taskFile(kTask, task_files::kImageCount), "1"));
        // The settings were loaded in SetUp, before these two files were written. Without this
        // reload the run would work with the old, empty image settings.
        task = LoadTaskSettings(run, kTask, 0);
        database.images = true;
    }
    // Reads the list from disk and not from the loaded settings, so it shows which addresses the
    // run really used up.
    LineList imagesLeft() const { return ReadLineListFile(*run.taskFile(kTask, task_files::kImageLinks)); }

    RewriteExchange exchangeTo(int port)
    {
        // The exchange works on this client, so the fixture keeps it until the test ends. Holding
        // it by pointer keeps its address the same when the vector grows.
        clients.push_back(std::make_unique<RewriteClient>());
        clients.back()->initialise();
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function with
        // a result cannot do.
        EXPECT_TRUE(clients.back()->connect(port, "127.0.0.1"));
        return ExchangeThrough(*clients.back());
    }

    // Runs the batch with hooks that only record. With continued set it starts after the noted
    // point instead of at the first row. The default stop token can never be stopped.
    DatabaseRunResult runBatch(const RewriteExchange& exchange, bool continued, std::stop_token stop = {})
    {
        DatabaseHooks hooks;
        hooks.log = [this](std::string_view text) { log += text; };
        // The report is stored before onRow is called, so a callback that looks at the records
        // already finds its own row there.
        hooks.row = [this](const DatabaseRowReport& report) {
            reports.push_back(report);
            if (onRow) {
                onRow(report);
            }
        };
        hooks.betweenRows = [this] { ++pauses; };
        // A fixed answer takes chance out of the run, so that two runs over the same rows can be
        // compared text for text.
        hooks.randomRow = [](std::size_t) { return std::size_t{1}; };
        // Waits of milliseconds keep the test of a lost service short.
        hooks.serviceWaits = {std::chrono::milliseconds(20), std::chrono::milliseconds(80)};
        return RunDatabaseBatch(run, task, database, continued, exchange, counters, hooks, stop);
    }

    // Needed between two runs in one test, because the log, the reports and the counters are
    // fixture members that each run adds to. It leaves onRow alone; a test that set a callback
    // clears it itself.
    void clearRecords()
    {
        log.clear();
        reports.clear();
        pauses = 0;
        counters.succeeded = 0;
        counters.failed = 0;
    }

    // Declared first because run takes its path from it, and so that it is destroyed last: the
    // database connection is closed before the folder that holds its file is removed.
    TempDir dir;
    RunDirectory run{dir.path() / "run"};
    TaskSettings task;
    DatabaseSettings database;
    std::unique_ptr<TestDatabase> db;
    std::vector<std::unique_ptr<RewriteClient>> clients;
    BatchCounters counters;
    std::string log;
    std::vector<DatabaseRowReport> reports;
    // Counts the calls of the hook between rows. After a stop at the fifth row it is 5: four gaps
    // between rows and the one in which the stop is noticed.
    int pauses = 0;
    // A test's way to act in the middle of a run, for example to ask for a stop or to cut the
    // connection after a certain row.
    std::function<void(const DatabaseRowReport&)> onRow;
};

// Each test of the fixture runs once per database, with a name such as
// Databases/DatabaseBatchTest.X/SQLite.
INSTANTIATE_TEST_SUITE_P(Databases, DatabaseBatchTest, ::testing::Values(DatabaseKind::Sqlite, DatabaseKind::MySql),
                         kindName);

// The cases only a server has: its connection can be lost, its engine may not have transactions.
class MariaDbBatchTest : public DatabaseBatchTest {};
// The parameter is MySql only, which the tests of this class rely on when they cast db to the
// MariaDB class.
INSTANTIATE_TEST_SUITE_P(Server, MariaDbBatchTest, ::testing::Values(DatabaseKind::MySql), kindName);

} // namespace

TEST_P(DatabaseBatchTest, TheRealServiceRewritesEveryRowInPlaceOrIntoOtherColumns)
{
    // The fixed seed makes the service's choice of words repeatable; the second pass is compared
    // with the first on that basis.
    ServiceProcess service({"--seed", "1"});
    ASSERT_NE(service.port(), 0) << service.log();
    const RewriteExchange exchange = exchangeTo(service.port());
    constexpr std::size_t kRows = 200;
    std::vector<TableRow> inPlace;
    // The order matters: the pass in place fills inPlace, and the pass into other columns compares
    // its results with it.
    for (const DatabaseTarget target : {DatabaseTarget::SameColumns, DatabaseTarget::OtherColumns}) {
        const bool same = target == DatabaseTarget::SameColumns;
        createTable();
        seedNumbered(kRows);
        // 200 rows take one address each, so 100 of the 300 are left and the next one is number
        // 201, which is checked further down.
        useImages(300);
        clearRecords();
        database.target = target;

        const DatabaseRunResult result = runBatch(exchange, false);

        EXPECT_EQ(result.succeeded, static_cast<long long>(kRows)) << same;
        EXPECT_EQ(result.failed, 0) << same;
        EXPECT_EQ(result.error, "") << same;
        EXPECT_FALSE(result.stopped) << same;
        std::string expectedLog;
        for (std::size_t i = 1; i <= kRows; ++i) {
            expectedLog += titleOf(i) + "   成功\r\n";
        }
        EXPECT_EQ(log, expectedLog + closingLine(kRows)) << same;
        const std::vector<TableRow> rows = table();
        ASSERT_EQ(rows.size(), kRows);
        for (std::size_t i = 1; i <= kRows; ++i) {
            const TableRow& row = rows[i - 1];
            // The rewritten text is in the content column or in the result column, depending on
            // the target. A NULL becomes an empty text, which then fails the search for the
            // picture.
            const std::string& content = (same ? row.content : row.resultContent).value_or("");
            EXPECT_NE(content, articleOf(i)) << i;
            // Row i took the i-th address: the rows went in key order, each address used once.
            EXPECT_NE(content.find("http://img.example/" + std::to_string(i) + ".jpg\""), std::string::npos)
                << i << ": " << content;
            if (!same) {
                // With other columns as the target the run must leave the source title and content
                // exactly as they were seeded.
                EXPECT_EQ(row.title, titleOf(i)) << i;
                EXPECT_EQ(row.content, articleOf(i)) << i;
                // The same service, seed and pictures: the same result wherever it is written.
                ASSERT_EQ(inPlace.size(), kRows);
                EXPECT_EQ(row.resultTitle, inPlace[i - 1].title) << i;
                EXPECT_EQ(row.resultContent, inPlace[i - 1].content) << i;
            } else {
                // After a run in place the result columns must still be NULL: they are named in
                // the settings, but the target does not use them.
                EXPECT_EQ(row.resultTitle, std::nullopt) << i;
            }
        }
        if (same) {
            inPlace = rows;
        }
        const LineList left = imagesLeft();
        ASSERT_EQ(left.size(), 100U) << same;
        EXPECT_EQ(left.front(), "http://img.example/201.jpg") << same;
        ASSERT_EQ(reports.size(), kRows);
        EXPECT_EQ(reports.back().number, kRows);
        EXPECT_EQ(reports.back().total, kRows);
        EXPECT_EQ(reports.back().key, std::to_string(kRows));
        // A run that went through every row leaves nothing to continue from.
        EXPECT_EQ(DatabaseResumeKey(run, database), std::nullopt) << same;
    }
}

// A stop after the fifth row, then a continue: every row is rewritten exactly once, whatever the
// keys. The cases where the note of the fifth row is lost (a crash between its commit and the
// note) show what a continue does with the row it cannot know is done.
TEST_P(DatabaseBatchTest, AStopAndAContinueRewriteEveryRowOnce)
{
    StandInService service(markedRewrite);
    const RewriteExchange exchange = exchangeTo(service.port());
    // Numbers in an order text would sort differently; texts that a profile value cannot hold
    // as they are (outer blanks, quotes, "]", a line break, a backslash).
    const std::vector<std::string> numberKeys = {"5", "40", "7", "300", "9", "10", "11", "2", "1000", "64", "8", "33"};
    const std::vector<std::string> textKeys = {" 前导空格", "\"引号\"", "a]b", "甲\n乙", "反\\斜杠", "[节]",
                                               "=等号",     "k1",       "k2",  "k3",     "尾",       "中文键"};
    // The cases cross the kind of key with the target. The expected log line and counts further
    // down are derived from the two flags target and noteLost.
    const struct {
        const char* name;
        bool text;
        DatabaseTarget target;
        bool noteLost;
    } cases[] = {
        {"number keys, in place", false, DatabaseTarget::SameColumns, false},
        {"text keys, other columns", true, DatabaseTarget::OtherColumns, false},
        {"note lost, in place: the row is rewritten once more", false, DatabaseTarget::SameColumns, true},
        {"note lost, other columns: the filled row is passed over", false, DatabaseTarget::OtherColumns, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        createTable(c.text);
        std::vector<std::string> literals;
        for (const std::string& key : c.text ? textKeys : numberKeys) {
            literals.push_back(c.text ? db->literal(key) : key);
        }
        seed(literals);
        // The number keys come back as 2, 5, 7, 8, 9, 10, 11, 33, 40, 64, 300, 1000, so the run
        // stops at key 9. A continue that compared keys as text would find none after "9" and
        // leave seven rows undone.
        const std::vector<TableRow> before = table(); // in the database's key order
        std::map<std::string, std::size_t> seedIndex;
        for (std::size_t i = 0; i < before.size(); ++i) {
            // Rows were seeded in another order than the keys sort in, so the number is read from
            // the title: the first character is skipped and stoul stops at the one after the
            // digits. It later tells which original text a row must hold.
            seedIndex[before[i].key] =
                static_cast<std::size_t>(std::stoul(before[i].title->substr(std::string("第").size())));
        }
        database.target = c.target;
        clearRecords();
        const fs::path settingsFile = DatabaseSettingsFile(run);
        std::stop_source stop;
        // The stop is asked for while the fifth row is being reported. That row is already written
        // and noted by then, so the run ends with five complete rows.
        onRow = [&](const DatabaseRowReport& report) {
            if (report.number == 5) {
                stop.request_stop();
            }
        };

        const DatabaseRunResult first = runBatch(exchange, false, stop.get_token());

        EXPECT_TRUE(first.stopped);
        EXPECT_EQ(first.succeeded, 5);
        EXPECT_EQ(pauses, 5); // between each two rows, and once more before the stop is seen
        ASSERT_EQ(reports.size(), 5U);
        for (std::size_t i = 0; i < 5; ++i) {
            EXPECT_EQ(reports[i].key, before[i].key) << i;
            EXPECT_EQ(reports[i].total, before.size());
        }
        // The noted point is the last row that was finished, not the next one to do.
        EXPECT_EQ(DatabaseResumeKey(run, database), before[4].key);
        // The test never saved any settings: the file exists because the run noted its point in
        // it, and even then only its owner may read and write it.
        EXPECT_EQ(fs::status(settingsFile).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
        if (c.noteLost) {
            // The fifth row's note never reached the disk: the point is still the fourth row.
            const DatabaseValue fourth{DatabaseValue::Kind::Integer, before[3].key};
            // Sets the point back by one row, to key 8. The value is given as an integer, which
            // fits because both cases with a lost note use number keys.
            ASSERT_TRUE(WriteResumeValue(run, database, &fourth));
        }
        const std::size_t requestsBefore = service.requests().size();
        clearRecords();
        // The callback refers to the stop source of this pass of the loop, so it must not stay in
        // the fixture once that is gone.
        onRow = nullptr;

        const DatabaseRunResult second = runBatch(exchange, true);

        EXPECT_FALSE(second.stopped);
        EXPECT_EQ(second.failed, 0);
        // In place nothing in the row shows that it was done, so it is rewritten again. With other
        // columns the filled result shows it, and the row is passed over.
        const bool again = c.noteLost && c.target == DatabaseTarget::SameColumns;
        const bool passedOver = c.noteLost && c.target == DatabaseTarget::OtherColumns;
        // 12 rows less the 5 of the first run leave 7, and one more when the fifth row is done
        // again. A row passed over is reported but not counted as succeeded.
        EXPECT_EQ(second.succeeded, 7 + (again ? 1 : 0));
        // One request per rewritten row, which also proves that the row passed over was not sent
        // to the service.
        EXPECT_EQ(static_cast<long long>(service.requests().size() - requestsBefore), second.succeeded);
        ASSERT_EQ(reports.size(), 7U + (c.noteLost ? 1 : 0));
        EXPECT_EQ(reports.front().key, before[c.noteLost ? 4 : 5].key);
        EXPECT_EQ(reports.front().alreadyDone, passedOver);
        if (passedOver) {
            // Takes the log's first line with its line break; the 2 is the length of that break.
            EXPECT_EQ(log.substr(0, log.find("\r\n") + 2),
                      titleOf(seedIndex[before[4].key]) + "   已有改写结果，跳过\r\n");
        }
        for (const TableRow& row : table()) {
            const std::size_t i = seedIndex[row.key];
            // A second rewrite works on the text the first one left, so the marks add up: key 9
            // was seeded fifth and ends as 新新第5篇.
            const std::string twice = again && row.key == before[4].key ? "新" : "";
            const std::string twiceContent = again && row.key == before[4].key ? "改" : "";
            if (c.target == DatabaseTarget::SameColumns) {
                EXPECT_EQ(row.title, twice + "新" + titleOf(i)) << row.key;
                EXPECT_EQ(row.content, twiceContent + "改" + articleOf(i)) << row.key;
            } else {
                EXPECT_EQ(row, (TableRow{row.key, titleOf(i), articleOf(i), "新" + titleOf(i), "改" + articleOf(i)}));
            }
        }
        EXPECT_EQ(DatabaseResumeKey(run, database), std::nullopt);
    }
}

TEST_P(DatabaseBatchTest, RowsWhoseRewriteFailedStayAsTheyWereAndAreNamed)
{
    StandInService service([](const std::string& request) -> std::optional<std::string> {
        if (request.starts_with(titleOf(3) + std::string(kRequestTitleMarker))) {
            return std::nullopt; // answered 500
        }
        if (request.starts_with(titleOf(5) + std::string(kRequestTitleMarker))) {
            return std::string(kTimeoutReply);
        }
        return markedRewrite(request);
    });
    createTable();
    seedNumbered(8);
    // Row 7 gets a content of blanks only: a space, a line break, the ideographic space (the three
    // bytes E3 80 80) and a tab. None of them may count as text.
    ASSERT_TRUE(db->exec("UPDATE " + db->name(kTable) + " SET " + db->name(kContent) + " = " +
                         db->literal(" \r\n\xE3\x80\x80\t") + " WHERE " + db->name(kKey) + " = 7"));
    // Read after the update, so that row 7 is compared with its blank content and not with the
    // seeded article.
    const std::vector<TableRow> before = table();
    useImages(20);

    const DatabaseRunResult result = runBatch(exchangeTo(service.port()), false);

    EXPECT_EQ(result.succeeded, 5);
    EXPECT_EQ(result.failed, 3);
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.failedKeys, (std::vector<std::string>{"3", "5", "7"}));
    // Each failed row says why on its own line.
    EXPECT_EQ(log, "第1篇   成功\r\n第2篇   成功\r\n第3篇   失败（改写服务出错）\r\n第4篇   成功\r\n"
                   "第5篇   失败（网络超时请重试）\r\n第6篇   成功\r\n第7篇   失败（文章是空的）\r\n第8篇   成功\r\n"
                   "改写失败、保持原样的行的键：3、5、7\r\n" +
                       closingLine(8));
    const std::vector<TableRow> after = table();
    ASSERT_EQ(after.size(), 8U);
    for (std::size_t i : {3, 5, 7}) {
        EXPECT_EQ(after[i - 1], before[i - 1]) << i;
    }
    for (std::size_t i : {1, 2, 4, 6, 8}) {
        EXPECT_EQ(after[i - 1].title, "新" + titleOf(i)) << i;
    }
    ASSERT_EQ(reports.size(), 8U);
    // Reports come in key order and count from 0, so index 2 is row 3. The three failures have
    // three different outcomes.
    EXPECT_EQ(reports[2].outcome, BatchArticleOutcome::CallFailed);
    EXPECT_EQ(reports[4].outcome, BatchArticleOutcome::TimeoutReply);
    EXPECT_EQ(reports[6].outcome, BatchArticleOutcome::EmptyEntry);
    // Pictures for the five rows written, none for the three that failed.
    EXPECT_EQ(imagesLeft().size(), 15U);
    // 20 addresses less the 5 used leave 15, and the first of them is number 6: the failed rows
    // left no gap in the list.
    EXPECT_EQ(imagesLeft().front(), "http://img.example/6.jpg");
}

// The database refuses the third row's write (a trigger): the row stays as it was and its picture
// goes to the next row, whose rewrite had started with the picture after it.
TEST_P(DatabaseBatchTest, ARowTheDatabaseRefusesIsNamedAndItsPictureGoesToTheNextRow)
{
    StandInService service(markedRewrite);
    createTable();
    seedNumbered(5);
    const std::string refusal = "不许改这一行";
    // Each database has its own way to refuse an update from a trigger: RAISE(ABORT) in SQLite,
    // SIGNAL with state 45000, meant for user-defined errors, in MariaDB. Both fail the statement
    // with the given text, which must then appear in the log.
    const std::string trigger =
        GetParam() == DatabaseKind::Sqlite
            ? "CREATE TRIGGER refuse BEFORE UPDATE ON " + db->name(kTable) + " WHEN OLD." + db->name(kKey) +
                  " = 3 BEGIN SELECT RAISE(ABORT, " + db->literal(refusal) + "); END"
            : "CREATE TRIGGER refuse BEFORE UPDATE ON " + db->name(kTable) + " FOR EACH ROW BEGIN IF OLD." +
                  db->name(kKey) + " = 3 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = " + db->literal(refusal) +
                  "; END IF; END";
    ASSERT_TRUE(db->exec(trigger)) << db->error();
    const std::vector<TableRow> before = table();
    useImages(10);

    const DatabaseRunResult result = runBatch(exchangeTo(service.port()), false);

    EXPECT_EQ(result.succeeded, 4);
    EXPECT_EQ(result.failedKeys, std::vector<std::string>{"3"});
    // The refused row has two lines: first its key and the database's own words, then its result
    // like any other row. The run goes on after it, and the key is listed again at the end.
    EXPECT_EQ(
        log,
        "第1篇   成功\r\n第2篇   成功\r\n键为 3 的行（第3篇）无法写入：" + refusal +
            "\r\n第3篇   失败（无法写入数据库）\r\n第4篇   成功\r\n第5篇   成功\r\n改写失败、保持原样的行的键：3\r\n" +
            closingLine(5));
    const std::vector<TableRow> after = table();
    ASSERT_EQ(after.size(), 5U);
    EXPECT_EQ(after[2], before[2]);
    ASSERT_EQ(reports.size(), 5U);
    EXPECT_EQ(reports[2].outcome, BatchArticleOutcome::WriteFailed);
    // The row that was not written gave its picture back, and a later row took it: the four rows
    // written hold the first four pictures, each one once.
    std::set<int> used;
    // These are positions in the table, so 2 is left out: it is the row with key 3, which was not
    // written.
    for (const std::size_t row : {0, 1, 3, 4}) {
        for (int picture = 1; picture <= 10; ++picture) {
            if (after[row].content->find("http://img.example/" + std::to_string(picture) + ".jpg\"") !=
                std::string::npos) {
                // insert reports false when the number is already in the set, so a picture used in
                // two rows fails here.
                EXPECT_TRUE(used.insert(picture).second) << picture;
            }
        }
    }
    EXPECT_EQ(used, (std::set<int>{1, 2, 3, 4}));
    EXPECT_EQ(imagesLeft().front(), "http://img.example/5.jpg");
}

// Nothing runs: no statement but the checks, no call to the service, the table as it was.
TEST_P(DatabaseBatchTest, NamesNotTheTablesOwnAndSettingsThatCannotWorkAreRefused)
{
    const std::string sqlite = "SQLite";
    const std::string maria = "MariaDB";
    const fs::path notADatabase = dir / "笔记.txt";
    // An existing file that is plain text, so the case fails on the content of the file and not on
    // its absence.
    writeBytes(notADatabase, "这不是数据库，只是一段文字。这不是数据库，只是一段文字。");
    // Each case changes the working settings in one respect. Names that carry SQL of their own
    // must come back in the message as plain names that were not found; if one were run as SQL,
    // the comparison of the table would show it.
    const struct {
        const char* name;
        std::function<void(DatabaseSettings&)> change;
        std::string error; // the whole line, or its start when it ends with the driver's words
        bool whole;
        std::string only; // the one database the case is for, or empty
    } cases[] = {
        {"table", [](DatabaseSettings& s) { s.table = "文章; DROP TABLE t; --"; },
         "数据库中没有表“文章; DROP TABLE t; --”，批量处理没有开始", true, ""},
        {"title column", [](DatabaseSettings& s) { s.titleColumn = "title`; DROP TABLE t; --"; },
         "表“" + kTable + "”中没有列“title`; DROP TABLE t; --”，批量处理没有开始", true, ""},
        {"content column", [](DatabaseSettings& s) { s.contentColumn = kContent + "\"; DELETE FROM t; --"; },
         "表“" + kTable + "”中没有列“" + kContent + "\"; DELETE FROM t; --”，批量处理没有开始", true, ""},
        {"key column", [](DatabaseSettings& s) { s.keyColumn = "id = id OR 1"; },
         "表“" + kTable + "”中没有列“id = id OR 1”，批量处理没有开始", true, ""},
        {"result column",
         [](DatabaseSettings& s) {
             s.target = DatabaseTarget::OtherColumns;
             s.resultContentColumn = "新正文` = 标题, `新标题";
         },
         "表“" + kTable + "”中没有列“新正文` = 标题, `新标题”，批量处理没有开始", true, ""},
        // Letter case does not tell columns apart: "ID" is the key.
        {"result over the key",
         [](DatabaseSettings& s) {
             s.target = DatabaseTarget::OtherColumns;
             s.resultTitleColumn = "ID";
         },
         "键列、标题列、内容列和保存结果的列必须各不相同，列“id”用了两次，批量处理没有开始", true, ""},
        {"no table", [](DatabaseSettings& s) { s.table.clear(); }, "请填写表名", true, ""},
        {"no result columns",
         [](DatabaseSettings& s) {
             s.target = DatabaseTarget::OtherColumns;
             s.resultTitleColumn.clear();
         },
         "请填写保存结果的标题列和内容列", true, ""},
        {"Access", [](DatabaseSettings& s) { s.kind = DatabaseKind::Access; },
         "本系统不支持 Access 数据库，请选择 MySQL 或 SQLite", true, ""},
        {"SQL Server", [](DatabaseSettings& s) { s.kind = DatabaseKind::SqlServer; },
         "本系统不支持 SQL Server 数据库，请选择 MySQL 或 SQLite", true, ""},
        {"wrong password", [](DatabaseSettings& s) { s.password = "错误的口令"; },
         "无法连接数据库：Access denied for user 'zendra'@'localhost'", false, maria},
        {"missing file", [&](DatabaseSettings& s) { s.file = dir / "没有.db"; },
         "找不到 SQLite 数据库文件：" + PathToUtf8(dir / "没有.db"), true, sqlite},
        {"not a database", [&](DatabaseSettings& s) { s.file = notADatabase; },
         "无法打开 SQLite 数据库文件：" + PathToUtf8(notADatabase) + "（file is not a database）", true, sqlite},
    };
    StandInService service(markedRewrite);
    const RewriteExchange exchange = exchangeTo(service.port());
    createTable();
    seedNumbered(3);
    const std::vector<TableRow> before = table();
    for (const auto& c : cases) {
        // Some cases make sense on one database only, such as a wrong password, which SQLite does
        // not have.
        if (!c.only.empty() && c.only != kindLabel(GetParam())) {
            continue;
        }
        SCOPED_TRACE(c.name);
        // A copy to go back to, so that the change of one case does not reach the next.
        const DatabaseSettings usable = database;
        c.change(database);
        clearRecords();

        const DatabaseRunResult result = runBatch(exchange, false);

        database = usable;
        if (c.whole) {
            EXPECT_EQ(result.error, c.error);
        } else {
            // The server's message goes on after this text with details that are not fixed, so
            // only the start is compared.
            EXPECT_TRUE(result.error.starts_with(c.error)) << result.error;
        }
        // The refusal is the whole log: no row lines and no closing line follow it.
        EXPECT_EQ(log, result.error + "\r\n");
        EXPECT_EQ(result.succeeded + result.failed, 0);
        EXPECT_TRUE(service.requests().empty());
        EXPECT_EQ(table(), before);
        // TearDown looks only for the usual password, so the wrong one tried here needs its own
        // check.
        EXPECT_EQ(log.find("错误的口令"), std::string::npos);
    }
    EXPECT_FALSE(DatabaseKindSupported(DatabaseKind::Access));
    EXPECT_TRUE(DatabaseKindSupported(GetParam()));
    EXPECT_EQ(DatabaseKindRefusal(GetParam()), "");
}

// The service dies holding the third row's call and comes back a moment later: the run waits for
// it, says so, and rewrites the third row and the rest once it answers; nothing fails.
TEST_P(DatabaseBatchTest, AServiceKilledMidRunIsWaitedForAndTheRunGoesOn)
{
    std::optional<ServiceProcess> service;
    service.emplace(std::vector<std::string>{"--seed", "1"});
    ASSERT_NE(service->port(), 0) << service->log();
    const int port = service->port();
    createTable();
    seedNumbered(6);
    const std::vector<TableRow> before = table();
    RewriteClient client;
    client.initialise();
    ServiceSettings settings;
    // Both ports point to the same service, so a reconnect has nowhere else to go and must wait
    // for this one.
    settings.primaryPort = settings.secondaryPort = port;
    ASSERT_TRUE(ConnectToService(client, settings).connected);
    const RewriteExchange reconnecting = ExchangeReconnecting(client, settings);
    // Declared before the restart thread, which uses both back and giveUp. Locals are destroyed in
    // reverse order, so the thread is joined before either of them goes away, even when an
    // assertion leaves the test early.
    std::optional<ServiceProcess> back;
    std::stop_source giveUp;
    std::jthread restart;
    int calls = 0;
    const RewriteExchange exchange = [&](std::string_view request, int timeoutMs, const CallOptions& asked) {
        // Each row makes one call, so the third call carries the third row. A retry of that row is
        // call 4 and takes the normal path.
        if (++calls == 3) {
            service->hold();
            std::optional<ExchangeResult> result;
            // The held call blocks until the service dies, so it runs on a thread of its own while
            // this one waits for the request to arrive and then kills the service. Killing it
            // earlier could hit a service that had not yet received the call.
            std::thread call([&] { result = reconnecting(request, timeoutMs, asked); });
            while (!service->requestWaiting()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            service->killHard();
            // The join has to come before result is read: it guarantees that the other thread has
            // finished writing it.
            call.join();
            // Back on the same port while the run waits, as systemd restarts a service. Another
            // socket may hold the port for a moment; the run is stopped rather than left waiting
            // when the service never comes back.
            restart = std::jthread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                // A port of 0 means that the service did not start. There are at most 20 attempts,
                // and the failed process is removed before the next one is started.
                for (int attempt = 0; attempt < 20 && (!back || back->port() == 0); ++attempt) {
                    back.reset();
                    back.emplace(std::vector<std::string>{"--seed", "1"}, port);
                }
                if (back->port() == 0) {
                    giveUp.request_stop();
                }
            });
            // Hands the run the failed result of the broken call. The waiting and retrying that
            // follow are the run's own work, which is what this test checks.
            return *result;
        }
        return reconnecting(request, timeoutMs, asked);
    };

    const DatabaseRunResult result = runBatch(exchange, false, giveUp.get_token());
    // The run can finish as soon as the service answers, while the thread may still be storing it
    // in back. The join makes back complete before it is read.
    restart.join();

    ASSERT_NE(back->port(), 0) << back->log();
    EXPECT_EQ(result.succeeded, 6);
    EXPECT_EQ(result.failed, 0);
    EXPECT_EQ(result.error, "");
    // The line speaks of 1 second although the first wait set in runBatch is 20 milliseconds. It
    // must follow row 2 directly, with no failure reported for row 3.
    EXPECT_NE(log.find("第2篇   成功\r\n改写服务连接不上，1 秒后重试（第 1 次）\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("改写服务已恢复，继续处理\r\n第3篇   成功\r\n"), std::string::npos) << log;
    const std::vector<TableRow> after = table();
    ASSERT_EQ(after.size(), 6U);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_NE(after[i].content, before[i].content) << i;
    }
    EXPECT_EQ(DatabaseResumeKey(run, database), std::nullopt);
}

// The server ends the run's connection once the second row is written, while the third is being
// rewritten: the run stops and names the third row, which is left as it was; the rows before stay
// written and the pictures they used stay used.
TEST_P(MariaDbBatchTest, ALostConnectionStopsTheRunAndNamesTheRow)
{
    StandInService service(markedRewrite);
    createTable();
    seedNumbered(6);
    const std::vector<TableRow> before = table();
    useImages(10);
    // The cast is valid because this test is instantiated for MariaDB only.
    auto& root = static_cast<MariaDbTestDatabase&>(*db);
    // The kill happens while row 2 is being reported, so that row is already committed. The list
    // is filtered by the run's user, which keeps root's own connection alive for the checks
    // afterwards.
    onRow = [&](const DatabaseRowReport& report) {
        if (report.number == 2) {
            for (const TestDatabase::Row& row :
                 root.rows("SELECT ID FROM information_schema.PROCESSLIST WHERE USER = 'zendra'")) {
                EXPECT_TRUE(root.exec("KILL CONNECTION " + row[0].value_or("0"))) << root.error();
            }
        }
    };

    const DatabaseRunResult result = runBatch(exchangeTo(service.port()), false);

    EXPECT_FALSE(result.stopped);
    EXPECT_EQ(result.succeeded, 2);
    // The third row is named in the error but not counted as failed: it was never tried to the
    // end, and a continue will take it up again.
    EXPECT_EQ(result.failed, 0);
    EXPECT_TRUE(result.error.starts_with("与数据库的连接断开了（")) << result.error;
    EXPECT_TRUE(result.error.ends_with("），批量处理已停止，键为 3 的行（第3篇）没有改动。")) << result.error;
    EXPECT_EQ(log, "第1篇   成功\r\n第2篇   成功\r\n" + result.error + "\r\n" + closingLine(2));
    const std::vector<TableRow> after = table();
    ASSERT_EQ(after.size(), 6U);
    for (std::size_t i = 0; i < 6; ++i) {
        if (i < 2) {
            EXPECT_EQ(after[i].title, "新" + titleOf(i + 1)) << i;
        } else {
            EXPECT_EQ(after[i], before[i]) << i;
        }
    }
    // The point stays at key 2, so a continue starts with the third row.
    EXPECT_EQ(DatabaseResumeKey(run, database), "2");
    // 10 addresses less the two that were written; the one meant for row 3 is back in the list.
    EXPECT_EQ(imagesLeft().size(), 8U);
}

TEST_P(MariaDbBatchTest, ATableWithoutTransactionsIsWarnedAbout)
{
    StandInService service(markedRewrite);
    createTable();
    seedNumbered(1);
    // The change comes after the seeding and before the run. MyISAM has no transactions, so a
    // write that is cut off cannot be rolled back.
    ASSERT_TRUE(db->exec("ALTER TABLE " + db->name(kTable) + " ENGINE=MyISAM")) << db->error();

    const DatabaseRunResult result = runBatch(exchangeTo(service.port()), false);

    EXPECT_EQ(result.succeeded, 1);
    // The warning comes once, ahead of the first row, and does not keep the run from going on.
    EXPECT_EQ(log, "注意：表“" + kTable + "”的存储引擎不支持事务，处理中断时正在写入的那一行可能只写入了一部分\r\n" +
                       "第1篇   成功\r\n" + closingLine(1));
}

TEST(DatabaseSettingsFile, SavedPrivatelyAndReadBackExactlyAlsoFromAFileWrittenByHand)
{
    TempDir dir;
    const RunDirectory run(dir.path());
    const fs::path file = DatabaseSettingsFile(run);
    EXPECT_EQ(file, dir / "数据库批量配置.ini");
    // A file that does not exist gives no settings at all, not a set of defaults.
    EXPECT_FALSE(LoadDatabaseSettings(file).has_value());

    DatabaseSettings settings;
    settings.kind = DatabaseKind::Sqlite;
    settings.host = "db.example.com";
    settings.port = 3307;
    settings.socket = "/run/mysqld/mysqld.sock";
    settings.user = "站长";
    settings.password = kPassword;
    settings.database = "网站";
    settings.file = dir / "文章 库.db";
    settings.table = "文章";
    settings.keyColumn = "编号";
    // This name in single quotes and the next one with a leading blank would lose a part of
    // themselves if values were trimmed or unquoted carelessly on reading.
    settings.titleColumn = "'标题'";
    settings.contentColumn = " 内容";
    settings.target = DatabaseTarget::OtherColumns;
    settings.resultTitleColumn = "新标题";
    settings.resultContentColumn = "新内容";
    settings.links = true;
    settings.images = true;
    ASSERT_TRUE(SaveDatabaseSettings(file, settings));
    // The file holds the database password, so group and others must have no access.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    const std::optional<DatabaseSettings> loaded = LoadDatabaseSettings(file);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->kind, settings.kind);
    EXPECT_EQ(loaded->host, settings.host);
    EXPECT_EQ(loaded->port, settings.port);
    EXPECT_EQ(loaded->socket, settings.socket);
    EXPECT_EQ(loaded->user, settings.user);
    EXPECT_EQ(loaded->password, settings.password);
    EXPECT_EQ(loaded->database, settings.database);
    EXPECT_EQ(loaded->file, settings.file);
    EXPECT_EQ(loaded->table, settings.table);
    EXPECT_EQ(loaded->keyColumn, settings.keyColumn);
    EXPECT_EQ(loaded->titleColumn, settings.titleColumn);
    EXPECT_EQ(loaded->contentColumn, settings.contentColumn);
    EXPECT_EQ(loaded->target, settings.target);
    EXPECT_EQ(loaded->resultTitleColumn, settings.resultTitleColumn);
    EXPECT_EQ(loaded->resultContentColumn, settings.resultContentColumn);
    // replace was never set and must come back false, so the three switches are shown to be stored
    // separately.
    EXPECT_EQ(std::tuple(loaded->links, loaded->replace, loaded->images), std::tuple(true, false, true));
    // GBK on disk, as every settings file of the program.
    const std::string bytes = test_support::readBytes(file);
    EXPECT_NE(bytes.find(Utf8ToGb18030("[数据库类型]\r\n数据库类型=SQLite\r\n")), std::string::npos);

    // Exported files edited elsewhere come back as UTF-8 (LF line ends) or GBK.
    const std::string byHand = "[数据库类型]\n数据库类型=mysql\n[数据库名]\n数据库名=网站\n[表名]\n表名=文章\n"
                               "[端口]\n端口=3308\n[结果写入]\n结果写入=其他列\n[内容替换]\n内容替换=真\n";
    // The same text once as UTF-8 and once as GBK; the reader has to tell the two apart from the
    // bytes alone.
    for (const std::string& encoded : {byHand, Utf8ToGb18030(byHand)}) {
        const fs::path imported = dir / "导入.ini";
        writeBytes(imported, encoded);
        const std::optional<DatabaseSettings> read = LoadDatabaseSettings(imported);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->kind, DatabaseKind::MySql);
        EXPECT_EQ(read->database, "网站");
        EXPECT_EQ(read->table, "文章");
        EXPECT_EQ(read->port, 3308);
        // The file names no host, so this is the default.
        EXPECT_EQ(read->host, "127.0.0.1");
        EXPECT_EQ(read->target, DatabaseTarget::OtherColumns);
        EXPECT_TRUE(read->replace);
        EXPECT_FALSE(read->links);
    }
    // A file of something else is not taken for settings.
    writeBytes(dir / "别的.ini", "[主机]\r\n主机=127.0.0.1\r\n");
    // The file has a readable host entry, but that alone is not enough for it to count as database
    // settings.
    EXPECT_FALSE(LoadDatabaseSettings(dir / "别的.ini").has_value());
}

// Each database and table keeps its own point, whatever its key, and saving the page keeps them.
TEST(DatabaseResumePoint, EveryKindOfKeyComesBackAsItWasPerTable)
{
    TempDir dir;
    const RunDirectory run(dir.path());
    DatabaseSettings articles;
    articles.kind = DatabaseKind::MySql;
    articles.database = "网站";
    articles.table = "Articles";
    // Differs from the first table in letter case only. The two must keep separate points, as they
    // can be two tables on a server that tells case apart.
    DatabaseSettings lower = articles;
    lower.table = "articles";
    // Has the same table name as the first settings but another database, so a point found by
    // table name alone would show up here.
    DatabaseSettings sqlite;
    sqlite.kind = DatabaseKind::Sqlite;
    sqlite.file = dir / "库.db";
    sqlite.table = "Articles";
    using Kind = DatabaseValue::Kind;
    // The keys are chosen to get lost in careless storage: the two integers do not fit into one
    // common 64-bit type, the real needs 17 digits, an empty text must differ from no point, and
    // one text is not valid UTF-8. The blob's length is given because it begins with a zero byte.
    const DatabaseValue keys[] = {
        {Kind::Integer, "-9223372036854775808"},
        {Kind::Integer, "18446744073709551615"},
        {Kind::Real, "0.30000000000000004"},
        {Kind::Text, ""},
        {Kind::Text, " 前后空格 "},
        {Kind::Text, "\"引号\""},
        {Kind::Text, "a]b=c;d"},
        {Kind::Text, "甲\r\n乙"},
        {Kind::Text, "\xB0\xA1 GBK"},
        {Kind::Blob, std::string("\0\x01\xFF", 3)},
    };
    for (const DatabaseValue& key : keys) {
        ASSERT_TRUE(WriteResumeValue(run, articles, &key));
        // Written in each round with the same value, so that the checks below would notice if the
        // changing key of the other table overwrote it.
        ASSERT_TRUE(WriteResumeValue(run, lower, &keys[0]));
        // Saving the settings rewrites the file after both points were stored; the reads that
        // follow prove that the points survive it.
        ASSERT_TRUE(SaveDatabaseSettings(DatabaseSettingsFile(run), articles));
        const std::optional<DatabaseValue> read = ReadResumeValue(run, articles);
        ASSERT_TRUE(read.has_value()) << key.text;
        EXPECT_EQ(read->kind, key.kind) << key.text;
        EXPECT_EQ(read->text, key.text) << key.text;
        EXPECT_EQ(DatabaseResumeKey(run, lower), keys[0].text);
        EXPECT_EQ(DatabaseResumeKey(run, sqlite), std::nullopt);
    }
    // The last key of the loop is the blob of the bytes 00, 01 and FF. The key for display shows
    // it as hexadecimal digits, since such bytes cannot be shown as text.
    EXPECT_EQ(DatabaseResumeKey(run, articles), "0x0001FF");
    ForgetDatabaseResumeKey(run, articles);
    EXPECT_EQ(DatabaseResumeKey(run, articles), std::nullopt);
    // Forgetting one table's point must leave the other point, and the settings in the same file,
    // untouched.
    EXPECT_EQ(DatabaseResumeKey(run, lower), keys[0].text);
    EXPECT_EQ(LoadDatabaseSettings(DatabaseSettingsFile(run))->database, "网站");
}
