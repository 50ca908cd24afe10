#pragma once

#include "batch/batch_worker.h"
#include "rewrite/rewrite_job.h"
#include "store/run_directory.h"
#include "store/task_settings.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace zendra {

// The kinds the database page offers, in the order of its type box. Access and SQL Server stay
// in the box for users who know them, but have no driver on this system.
enum class DatabaseKind { Access, SqlServer, MySql, Sqlite };
bool DatabaseKindSupported(DatabaseKind kind);
// "本系统不支持 Access 数据库" and the like; empty for a supported kind.
std::string DatabaseKindRefusal(DatabaseKind kind);

// Where each row's result goes.
enum class DatabaseTarget {
    SameColumns,  // the rewritten title and content replace the row's own
    OtherColumns, // into resultTitleColumn and resultContentColumn; the source columns stay
};

// One configuration of the database page.
struct DatabaseSettings {
    DatabaseKind kind = DatabaseKind::MySql;
    // MySQL / MariaDB. A socket, when given, is used in place of host and port.
    std::string host = "127.0.0.1";
    int port = 3306;
    std::string socket;
    std::string user;
    std::string password; // stored readable by its owner only, never logged
    std::string database;
    // SQLite
    std::filesystem::path file;

    std::string table;
    std::string keyColumn;
    std::string titleColumn;
    std::string contentColumn;
    DatabaseTarget target = DatabaseTarget::SameColumns;
    std::string resultTitleColumn;
    std::string resultContentColumn;

    bool links = false;   // 插入超链接
    bool replace = false; // 内容替换
    bool images = false;  // 插入图片
};

// The page's configuration in the run directory, and export and import to a file the user
// picks. Saving writes the file readable by its owner only; it also keeps where the last run
// stopped (the key of the last row done) for each database and table.
std::filesystem::path DatabaseSettingsFile(const RunDirectory& run);
bool SaveDatabaseSettings(const std::filesystem::path& file, const DatabaseSettings& settings);
// Nothing when the file cannot be read or names no database kind (not a file of this page); a
// file written by hand is read as UTF-8 or GBK like every file the user picks.
std::optional<DatabaseSettings> LoadDatabaseSettings(const std::filesystem::path& file);

// The key of the last row a run finished on this database and table; nothing before the first
// run or after a run that went through every row up to the last one written. Rows that failed
// after the last one written (a service that stopped answering) are taken again by a continue.
std::optional<std::string> DatabaseResumeKey(const RunDirectory& run, const DatabaseSettings& settings);
void ForgetDatabaseResumeKey(const RunDirectory& run, const DatabaseSettings& settings);

struct DatabaseRowReport {
    std::size_t number = 0; // 1-based, of this run
    std::size_t total = 0;  // rows this run takes on
    std::string key;
    std::string title; // the row's title before the rewrite
    BatchArticleOutcome outcome = BatchArticleOutcome::Succeeded;
    // A continued run into other columns found the row's result columns filled already (a run
    // before wrote them) and did not send it again; counted neither as success nor failure.
    bool alreadyDone = false;
    std::string failureReason; // when it failed, as its log line says
};

struct DatabaseHooks {
    std::function<void(std::string_view text)> log; // appended to the page's log
    std::function<void(long long succeeded, long long failed)> counters;
    std::function<void(const DatabaseRowReport&)> row;
    // Called between rows; blocks while the user holds the run paused (returns at once when
    // not paused). The stop token is checked after it returns.
    std::function<void()> betweenRows;
    // Called from a thread of the run's own: the next row is rewritten while a row is written.
    RandomRow randomRow = UniformRandomRow();
    ServiceWaits serviceWaits;
};

struct DatabaseRunResult {
    long long succeeded = 0;
    long long failed = 0;
    bool stopped = false;
    // The run could not start, lost the database or had its key refused: why, in the words the
    // log shows.
    std::string error;
    std::vector<std::string> failedKeys; // rows left as they were
    // A task file that could not be written during the run (the picture addresses).
    std::string saveFailedFile;
};

// Rewrites the table's rows in key order, after the remembered key when continue is asked,
// each through the same steps as a text entry (RewriteBatchArticle) and written back in a
// transaction of its own, so a stop, a crash or a lost connection leaves every row either as it
// was or fully rewritten. Rows whose rewrite failed stay as they were and are named in the log.
// Table and column names must be the table's own (checked against the database, then quoted);
// every value is a bound parameter. A service that cannot be reached is waited for as the text
// batch waits (RunBatch), and the row is rewritten once it answers. The pictures' addresses are
// recorded as used when a row takes them and given back when its row is not written.
DatabaseRunResult RunDatabaseBatch(const RunDirectory& runDirectory, TaskSettings& settings,
                                   const DatabaseSettings& database, bool continueFromLastKey,
                                   const RewriteExchange& exchange, BatchCounters& counters, const DatabaseHooks& hooks,
                                   std::stop_token stop = {});

} // namespace zendra
