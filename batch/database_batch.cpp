#include "batch/database_batch.h"

#include "batch/database_connection.h"
#include "batch/database_resume.h"
#include "rewrite/protected_words.h"
#include "store/image_links.h"
#include "text/ascii.h"
#include "text/text_helpers.h"

#include <algorithm>
#include <charconv>
#include <future>
#include <memory>
#include <utility>

namespace zendra {

namespace {

// Keys are read this many at a time in key order, each batch after the last key of the one
// before: a table of millions of rows never sits in memory, and one query serves a thousand rows.
constexpr std::size_t kKeysPerRead = 1000;

// The log's words beyond those the text batch shares (batch_log).
namespace database_log {
constexpr std::string_view kAlreadyDone = "   已有改写结果，跳过\r\n";
constexpr std::string_view kNotStarted = "，批量处理没有开始";
constexpr std::string_view kFailedKeys = "改写失败、保持原样的行的键：";
constexpr std::string_view kKeySeparator = "、";
constexpr std::string_view kResumeNotSaved = "无法保存处理进度：";
} // namespace database_log

std::string inQuotes(std::string_view name)
{
    return "“" + std::string(name) + "”";
}

// The names of the run, checked against the table, and the four statements built from them.
struct TablePlan {
    std::string tableName; // as the database spells it
    bool transactional = true;
    std::string countAll, countAfter, keysFirst, keysAfter, readRow, writeRow;
};

// What is wrong with the page's settings before any connection is made; empty when nothing.
std::string settingsProblem(const DatabaseSettings& settings)
{
    if (!DatabaseKindSupported(settings.kind)) {
        return DatabaseKindRefusal(settings.kind);
    }
    if (settings.kind == DatabaseKind::MySql && settings.database.empty()) {
        return "请填写数据库名";
    }
    if (settings.kind == DatabaseKind::Sqlite && settings.file.empty()) {
        return "请选择 SQLite 数据库文件";
    }
    if (settings.table.empty()) {
        return "请填写表名";
    }
    if (settings.keyColumn.empty() || settings.titleColumn.empty() || settings.contentColumn.empty()) {
        return "请填写键列、标题列和内容列";
    }
    if (settings.target == DatabaseTarget::OtherColumns &&
        (settings.resultTitleColumn.empty() || settings.resultContentColumn.empty())) {
        return "请填写保存结果的标题列和内容列";
    }
    return {};
}

// The column of the table that name means: the same spelling, else the same ignoring ASCII letter
// case (column names ignore it in both databases).
std::optional<std::string> tableColumn(const DatabaseTable& table, std::string_view name)
{
    if (std::find(table.columns.begin(), table.columns.end(), name) != table.columns.end()) {
        return std::string(name);
    }
    const auto found = std::find_if(table.columns.begin(), table.columns.end(),
                                    [&](const std::string& column) { return EqualsIgnoringAsciiCase(column, name); });
    return found == table.columns.end() ? std::nullopt : std::optional<std::string>(*found);
}

struct PlanResult {
    std::optional<TablePlan> plan;
    std::string error;
};

// Every name the statements hold is one the database listed for the table, quoted: a name that
// is not (say "title`; DROP TABLE t; --") never reaches a statement.
PlanResult planTable(DatabaseConnection& db, const DatabaseSettings& settings)
{
    const std::optional<DatabaseTable> table = db.findTable(settings.table);
    if (!table) {
        return {std::nullopt, db.error().empty()
                                  ? "数据库中没有表" + inQuotes(settings.table) + std::string(database_log::kNotStarted)
                                  : "无法读取表" + inQuotes(settings.table) + "的列：" + db.error()};
    }
    std::vector<const std::string*> wanted = {&settings.keyColumn, &settings.titleColumn, &settings.contentColumn};
    if (settings.target == DatabaseTarget::OtherColumns) {
        wanted.push_back(&settings.resultTitleColumn);
        wanted.push_back(&settings.resultContentColumn);
    }
    std::vector<std::string> names;
    for (const std::string* name : wanted) {
        const std::optional<std::string> column = tableColumn(*table, *name);
        if (!column) {
            return {std::nullopt, "表" + inQuotes(table->name) + "中没有列" + inQuotes(*name) +
                                      std::string(database_log::kNotStarted)};
        }
        if (std::find(names.begin(), names.end(), *column) != names.end()) {
            // Writing the key would lose the row; two results into one column would lose one.
            return {std::nullopt, "键列、标题列、内容列和保存结果的列必须各不相同，列" + inQuotes(*column) +
                                      "用了两次" + std::string(database_log::kNotStarted)};
        }
        names.push_back(*column);
    }

    const std::string t = db.quoteName(table->name);
    const std::string key = db.quoteName(names[0]);
    std::string read = "SELECT " + db.quoteName(names[1]) + ", " + db.quoteName(names[2]);
    std::string write = "UPDATE " + t + " SET ";
    if (settings.target == DatabaseTarget::OtherColumns) {
        read += ", " + db.quoteName(names[3]) + ", " + db.quoteName(names[4]);
        write += db.quoteName(names[3]) + " = ?, " + db.quoteName(names[4]) + " = ?";
    } else {
        write += db.quoteName(names[1]) + " = ?, " + db.quoteName(names[2]) + " = ?";
    }
    // A row without a key cannot be found again to write it back.
    const std::string rows = " FROM " + t + " WHERE " + key + " IS NOT NULL";
    const std::string after = " AND " + key + " > ?";
    const std::string order = " ORDER BY " + key + " LIMIT " + std::to_string(kKeysPerRead);
    TablePlan plan;
    plan.tableName = table->name;
    plan.transactional = table->transactional;
    plan.countAll = "SELECT COUNT(*)" + rows;
    plan.countAfter = plan.countAll + after;
    plan.keysFirst = "SELECT " + key + rows + order;
    plan.keysAfter = "SELECT " + key + rows + after + order;
    plan.readRow = read + " FROM " + t + " WHERE " + key + " = ? LIMIT 1";
    plan.writeRow = write + " WHERE " + key + " = ?";
    return {std::move(plan), {}};
}

DatabaseOpening openDatabase(const DatabaseSettings& settings)
{
    return settings.kind == DatabaseKind::Sqlite ? OpenSqliteDatabase(settings.file) : OpenMariaDbDatabase(settings);
}

// A driver's words never carry the password, but they are shown to whoever looks at the screen:
// if one ever did, it is cut out.
std::string withoutSecret(std::string text, std::string_view secret)
{
    return secret.empty() ? std::move(text) : ReplaceAll(text, secret, "***");
}

std::string textOf(const DatabaseValue& value)
{
    return value.isNull() ? std::string() : value.text;
}

// The row's name on its log line: its title, or its key when it has none.
const std::string& lineName(const DatabaseRowReport& report)
{
    return report.title.empty() ? report.key : report.title;
}

// One run over the table: the state the rows share.
//
// The rows go one after the other, but the next row's rewrite is under way while a row is
// written, and the row after it is read meanwhile: a commit waits for the database's flush to disk
// (about as long as a rewrite on the machine measured), and done in turn the two left the service
// idle two thirds of the time (bench_database_batch on one busy two-core machine: 63 rows/s in
// turn, 167 overlapped). Only one rewrite is ever under way, and the database is used from the
// run's own thread alone.
class DatabaseRun {
public:
    DatabaseRun(const RunDirectory& runDirectory, TaskSettings& settings, const DatabaseSettings& database,
                bool continued, const RewriteExchange& exchange, BatchCounters& counters, const DatabaseHooks& hooks)
        : m_runDirectory(runDirectory), m_settings(settings), m_database(database), m_continued(continued),
          m_exchange(exchange), m_counters(counters),
          m_hooks(hooks), m_options{{database.links, database.replace, database.images}, {}, nullptr}
    {
    }

    DatabaseRunResult run(std::stop_token stop)
    {
        if (!start()) {
            log(m_result.error + "\r\n");
            return m_result;
        }
        rows(stop);
        finish();
        return m_result;
    }

private:
    // Stop: the run cannot go on (the database is lost, the key refused); Stopped: the user stopped
    // it while the service was waited for.
    enum class RowEnd { Succeeded, Failed, AlreadyDone, Stop, Stopped };

    // A row read, and its rewrite under way once started.
    struct PendingRow {
        DatabaseValue key;
        DatabaseRowReport report;
        RowEnd end = RowEnd::Succeeded; // Succeeded while it needs or has its rewrite
        std::string message;            // logged when the row's turn comes
        BatchEntry entry;
        std::future<BatchArticle> article;

        bool waitsForRewrite() const { return end == RowEnd::Succeeded && !article.valid(); }
    };

    void log(std::string_view text) const
    {
        if (m_hooks.log) {
            m_hooks.log(text);
        }
    }

    // Connects and checks the names; false with the reason in m_result.error.
    bool start()
    {
        if (m_result.error = settingsProblem(m_database); !m_result.error.empty()) {
            return false;
        }
        DatabaseOpening opened = openDatabase(m_database);
        if (!opened.connection) {
            m_result.error = withoutSecret(opened.error, m_database.password);
            return false;
        }
        m_db = std::move(opened.connection);
        PlanResult planned = planTable(*m_db, m_database);
        if (!planned.plan) {
            m_result.error = withoutSecret(planned.error, m_database.password);
            return false;
        }
        m_plan = std::move(*planned.plan);
        if (!m_plan.transactional) {
            log("注意：表" + inQuotes(m_plan.tableName) +
                "的存储引擎不支持事务，处理中断时正在写入的那一行可能只写入了一部分\r\n");
        }
        if (m_continued) {
            m_after = ReadResumeValue(m_runDirectory, m_database);
        } else if (!WriteResumeValue(m_runDirectory, m_database, nullptr)) {
            // Starting over: an old point would otherwise send the next continue past rows this
            // run never reached.
            m_resumeNotSaved = true;
        }
        const auto count = m_after ? m_db->query(m_plan.countAfter, {*m_after}) : m_db->query(m_plan.countAll, {});
        if (!count || count->empty()) {
            m_result.error = withoutSecret("无法读取表" + inQuotes(m_plan.tableName) + "的行：" + m_db->error(),
                                           m_database.password);
            return false;
        }
        const std::string& rows = count->front().front().text;
        long long total = 0;
        std::from_chars(rows.data(), rows.data() + rows.size(), total);
        m_total = static_cast<std::size_t>(std::max(0LL, total));
        // The rewrites read this copy on their own thread; the pictures come from the task's file.
        m_rewriteSettings = m_settings;
        m_rewriteSettings.imageLinks.clear();
        return true;
    }

    // Why the run cannot go on with this connection, and what became of the row at hand.
    std::string stopMessage(const std::string& what) const
    {
        const std::string lead = m_db->lost() ? "与数据库的连接断开了（" : "数据库出错（";
        return withoutSecret(lead + m_db->error() + "），" + what, m_database.password);
    }

    // The next key in order, fetching the next batch when this one is used up. Nothing at the end
    // of the table; with stopWhy set when the database failed.
    std::optional<DatabaseValue> nextKey(std::string& stopWhy)
    {
        if (m_next == m_keys.size()) {
            const auto keys = m_lastKey ? m_db->query(m_plan.keysAfter, {*m_lastKey})
                              : m_after ? m_db->query(m_plan.keysAfter, {*m_after})
                                        : m_db->query(m_plan.keysFirst, {});
            if (!keys) {
                stopWhy = stopMessage("批量处理已停止，没有哪一行只写入了一半。");
                return std::nullopt;
            }
            m_keys.clear();
            for (const DatabaseRow& row : *keys) {
                m_keys.push_back(row.front());
            }
            m_next = 0;
            if (m_keys.empty()) {
                return std::nullopt;
            }
        }
        m_lastKey = m_keys[m_next++];
        return m_lastKey;
    }

    // Reads row `number`; nothing at the end of the table.
    std::optional<PendingRow> take(std::size_t number)
    {
        std::string stopWhy;
        std::optional<DatabaseValue> key = nextKey(stopWhy);
        if (!key) {
            if (stopWhy.empty()) {
                return std::nullopt;
            }
            PendingRow row;
            row.end = RowEnd::Stop;
            row.message = stopWhy;
            return row;
        }
        PendingRow row;
        row.key = std::move(*key);
        row.report.number = number;
        row.report.total = m_total;
        row.report.key = DatabaseKeyText(row.key);
        const auto found = m_db->query(m_plan.readRow, {row.key});
        const std::string named = "键为 " + row.report.key + " 的行";
        if (!found && m_db->lost()) {
            row.end = RowEnd::Stop;
            row.message = stopMessage("批量处理已停止，" + named + "没有改动。");
            return row;
        }
        if (!found || found->empty()) {
            row.end = RowEnd::Failed;
            row.message = found ? named + "已不存在" : named + "无法读取：" + m_db->error();
            row.report.failureReason = found ? "这一行已不存在" : "无法读取这一行";
            return row;
        }
        const DatabaseRow& values = found->front();
        row.report.title = textOf(values[0]);
        // A crash between a row's commit and the note that it is done (the notes follow the rows by
        // one or two, see ResumeNotes) sends the row again on continue. Rewritten in place it is
        // rewritten twice, still whole; written to other columns, the filled result columns tell
        // it is done, so a continued run passes over such rows. A run that starts over writes
        // every row again.
        if (m_continued && m_database.target == DatabaseTarget::OtherColumns && !values[2].isNull() &&
            !values[3].isNull() && !IsBlankText(values[2].text) && !IsBlankText(values[3].text)) {
            row.end = RowEnd::AlreadyDone;
            return row;
        }
        row.entry = {row.report.title, textOf(values[1])};
        return row;
    }

    // Starts the row's rewrite. Its pictures take their addresses from the task's list as it is
    // shaped, whichever row comes first.
    void rewrite(PendingRow& row)
    {
        row.article = std::async(std::launch::async, [this, entry = row.entry] {
            return RewriteBatchArticle(m_runDirectory, m_rewriteSettings, entry, m_options, m_exchange,
                                       m_hooks.randomRow);
        });
    }

    // A rewritten article that is not written after all gives its pictures' addresses back.
    void giveBack(const BatchArticle& article)
    {
        if (!ReturnImageLinks(m_runDirectory, m_settings.taskName, article.pictures).ok) {
            noteSaveFailed(std::string(task_files::kImageLinks));
        }
    }

    // The next row's rewrite, under way when the run ends before its turn, is waited for and
    // dropped: nothing of it is written or used up.
    void dropAhead(std::optional<PendingRow>& ahead)
    {
        if (ahead && ahead->article.valid()) {
            giveBack(ahead->article.get());
        }
        ahead.reset();
    }

    void noteSaveFailed(const std::string& file)
    {
        if (m_result.saveFailedFile.empty()) {
            m_result.saveFailedFile = file;
        }
    }

    void rows(std::stop_token stop)
    {
        std::optional<PendingRow> ahead; // its rewrite started when it needs one
        std::optional<PendingRow> read;  // read only
        // Rows added while the run goes on wait for the next run: the total stays what it said.
        for (std::size_t number = 1; number <= m_total; ++number) {
            if (number > 1 && m_hooks.betweenRows) {
                m_hooks.betweenRows();
            }
            if (stop.stop_requested()) {
                m_result.stopped = true;
                dropAhead(ahead);
                return;
            }
            std::optional<PendingRow>& early = ahead ? ahead : read;
            std::optional<PendingRow> row = early ? std::exchange(early, std::nullopt) : take(number);
            if (row && row->waitsForRewrite()) {
                rewrite(*row);
            }
            if (!row) {
                // Rows deleted meanwhile end the table early.
                m_wentThrough = true;
                return;
            }
            const RowEnd end = finishRow(*row, ahead, read, stop);
            if (end == RowEnd::Stop) {
                m_result.error = row->message;
                log(row->message + "\r\n");
                dropAhead(ahead);
                return;
            }
            if (end == RowEnd::Stopped) {
                m_result.stopped = true;
                return;
            }
            m_lastKeyDone = end != RowEnd::Failed;
            report(*row, end);
        }
        m_wentThrough = true;
    }

    // The row's rewrite is waited for and written back, while the next row's rewrite runs and the
    // one after it is read.
    RowEnd finishRow(PendingRow& row, std::optional<PendingRow>& ahead, std::optional<PendingRow>& read,
                     const std::stop_token& stop)
    {
        if (row.end != RowEnd::Succeeded) {
            if (!row.message.empty() && row.end == RowEnd::Failed) {
                log(row.message + "\r\n");
            }
            if (row.end == RowEnd::AlreadyDone) {
                m_notes->note(row.key);
            }
            return row.end;
        }
        BatchArticle article = row.article.get();
        for (int attempt = 1; article.outcome == BatchArticleOutcome::CallFailed && ServiceMayComeBack(article.failure);
             ++attempt) {
            // A service that is down would fail every row after it within seconds: the run waits
            // for it and rewrites the row once it answers.
            const std::chrono::milliseconds wait = ServiceWait(m_hooks.serviceWaits, attempt);
            log(ServiceWaitLine(wait, attempt));
            if (!WaitUnlessStopped(wait, stop)) {
                return RowEnd::Stopped;
            }
            rewrite(row);
            article = row.article.get();
            if (article.outcome != BatchArticleOutcome::CallFailed) {
                log(batch_log::kServiceBack);
            }
        }
        if (!article.picturesNotTaken.empty()) {
            log(std::string(batch_log::kSaveFailed) + article.picturesNotTaken +
                std::string(batch_log::kWithoutPictures) + "\r\n");
            noteSaveFailed(article.picturesNotTaken);
        }
        row.report.outcome = article.outcome;
        if (article.outcome != BatchArticleOutcome::Succeeded) {
            row.report.failureReason = BatchFailureReason(article.outcome, article.failure);
            if (article.outcome == BatchArticleOutcome::ProtectedWordLost) {
                log(ProtectedWordLostMessage(article.lostWord) + "\r\n");
            }
            if (article.outcome == BatchArticleOutcome::CallFailed && article.failure == CallFailure::KeyRefused) {
                // Every row after it would be refused the same way.
                row.message = std::string(rewrite_messages::kKeyRefused);
                return RowEnd::Stop;
            }
            return RowEnd::Failed;
        }
        const std::size_t number = row.report.number;
        if (number < m_total && !stop.stop_requested()) {
            ahead = read ? std::exchange(read, std::nullopt) : take(number + 1);
            if (ahead && ahead->waitsForRewrite()) {
                rewrite(*ahead);
            }
        }
        const std::string title = article.returnedTitle.empty() ? row.entry.title : article.returnedTitle;
        const RowEnd written = write(row, title, article.text);
        if (written != RowEnd::Stop && ahead && number + 1 < m_total && !stop.stop_requested()) {
            read = take(number + 2);
        }
        if (written != RowEnd::Succeeded) {
            row.report.outcome = BatchArticleOutcome::WriteFailed;
            row.report.failureReason = "无法写入数据库";
            giveBack(article);
            return written;
        }
        m_notes->note(row.key);
        return RowEnd::Succeeded;
    }

    // The result in one transaction: the row is either as it was or holds the whole result.
    RowEnd write(PendingRow& pending, const std::string& title, const std::string& text)
    {
        const std::string row = "键为 " + pending.report.key + " 的行（" + pending.report.title + "）";
        const auto failed = [&](const std::string& why) {
            m_db->rollback();
            log(row + "无法写入：" + why + "\r\n");
            return RowEnd::Failed;
        };
        const auto stopped = [&](const std::string& what) {
            pending.message = stopMessage("批量处理已停止，" + row + what);
            return RowEnd::Stop;
        };
        if (!m_db->begin()) {
            return m_db->lost() ? stopped("没有改动。") : failed(m_db->error());
        }
        const std::optional<long long> matched =
            m_db->execute(m_plan.writeRow, {DatabaseValue::Text(title), DatabaseValue::Text(text), pending.key});
        if (!matched) {
            return m_db->lost() ? stopped("没有改动。") : failed(m_db->error());
        }
        if (*matched != 1) {
            return failed(*matched == 0 ? "这一行已不存在"
                                        : "键列的值不唯一，有 " + std::to_string(*matched) + " 行用这个键");
        }
        if (!m_db->commit()) {
            return m_db->lost() ? stopped("可能已经写入，也可能保持原样，但不会只写入一半。") : failed(m_db->error());
        }
        return RowEnd::Succeeded;
    }

    void report(PendingRow& row, RowEnd end)
    {
        DatabaseRowReport& report = row.report;
        if (end == RowEnd::Succeeded) {
            ++m_counters.succeeded;
            ++m_result.succeeded;
            log(lineName(report) + std::string(batch_log::kSucceeded));
        } else if (end == RowEnd::Failed) {
            ++m_counters.failed;
            ++m_result.failed;
            m_result.failedKeys.push_back(report.key);
            log(BatchFailedLine(lineName(report), report.failureReason));
        } else {
            report.alreadyDone = true;
            log(lineName(report) + std::string(database_log::kAlreadyDone));
        }
        if (m_hooks.counters) {
            m_hooks.counters(m_counters.succeeded.load(), m_counters.failed.load());
        }
        if (m_hooks.row) {
            m_hooks.row(report);
        }
    }

    void finish()
    {
        m_resumeNotSaved = !m_notes->finish() || m_resumeNotSaved;
        // Rows that failed at the end of the table (a service that died and failed every row
        // after it) stay after the point, so that a continue takes them again and not the table
        // from its start.
        if (m_wentThrough && m_lastKeyDone && !WriteResumeValue(m_runDirectory, m_database, nullptr)) {
            m_resumeNotSaved = true;
        }
        if (m_resumeNotSaved) {
            log(std::string(database_log::kResumeNotSaved) + PathToUtf8(DatabaseSettingsFile(m_runDirectory)) + "\r\n");
        }
        if (!m_result.failedKeys.empty()) {
            std::string line(database_log::kFailedKeys);
            for (std::size_t i = 0; i < m_result.failedKeys.size(); ++i) {
                line += (i > 0 ? std::string(database_log::kKeySeparator) : std::string()) + m_result.failedKeys[i];
            }
            log(line + "\r\n");
        }
        // The pictures' addresses went to disk as rows took them; the saver writes the rest of the
        // task's record and reads it back, with what other programs took meanwhile.
        const TaskSaveOutcome saved = SaveTaskSettings(m_runDirectory, m_settings);
        m_settings = saved.settings;
        if (saved.status == TaskSaveOutcome::Status::WriteFailed) {
            log(std::string(batch_log::kSaveFailed) + saved.failedFile + "\r\n");
            noteSaveFailed(saved.failedFile);
        }
        log(std::string(batch_log::kFinishedBefore) +
            std::to_string(m_counters.succeeded.load() + m_counters.failed.load()) +
            std::string(batch_log::kFinishedAfter));
    }

    const RunDirectory& m_runDirectory;
    TaskSettings& m_settings;
    const DatabaseSettings& m_database;
    const bool m_continued;
    const RewriteExchange& m_exchange;
    BatchCounters& m_counters;
    const DatabaseHooks& m_hooks;
    const BatchOptions m_options;

    std::unique_ptr<DatabaseConnection> m_db;
    TablePlan m_plan;
    std::optional<DatabaseValue> m_after; // the remembered key a continued run starts after
    std::size_t m_total = 0;
    std::vector<DatabaseValue> m_keys;
    std::size_t m_next = 0;
    std::optional<DatabaseValue> m_lastKey;
    TaskSettings m_rewriteSettings;
    std::unique_ptr<ResumeNotes> m_notes = std::make_unique<ResumeNotes>(m_runDirectory, m_database);
    bool m_wentThrough = false;
    bool m_lastKeyDone = true; // no row taken failed after the last one written
    bool m_resumeNotSaved = false;
    DatabaseRunResult m_result;
};

} // namespace

DatabaseRunResult RunDatabaseBatch(const RunDirectory& runDirectory, TaskSettings& settings,
                                   const DatabaseSettings& database, bool continueFromLastKey,
                                   const RewriteExchange& exchange, BatchCounters& counters, const DatabaseHooks& hooks,
                                   std::stop_token stop)
{
    return DatabaseRun(runDirectory, settings, database, continueFromLastKey, exchange, counters, hooks).run(stop);
}

} // namespace zendra
