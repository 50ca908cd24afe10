#include "publish/publish_queue.h"

#include "store/file_kinds.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <utility>

namespace zendra {

namespace {

// How long a change waits for another program's transaction on the file before it gives up: a
// claim is a few milliseconds, so only a program that hangs inside one holds it this long.
constexpr int kBusyTimeoutMs = 15000;

// Tells the files two threads of one process create apart.
std::atomic<unsigned> s_created{0};

constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS items(
    id INTEGER PRIMARY KEY,
    task TEXT NOT NULL,
    title TEXT NOT NULL,
    article TEXT NOT NULL,
    site_encoding TEXT NOT NULL, publish_page TEXT NOT NULL, referrer TEXT NOT NULL,
    success_marker TEXT NOT NULL, failure_marker TEXT NOT NULL, site_address TEXT NOT NULL,
    category_id TEXT NOT NULL,
    form_data TEXT, category_name TEXT,
    state INTEGER NOT NULL,
    position INTEGER NOT NULL,
    queued_at INTEGER NOT NULL,
    not_before INTEGER NOT NULL DEFAULT 0,
    tries INTEGER NOT NULL DEFAULT 0,
    last_answer TEXT NOT NULL DEFAULT '',
    claimed_at INTEGER,
    posted_at INTEGER);
CREATE INDEX IF NOT EXISTS items_by_place ON items(task, state, position, not_before);
CREATE INDEX IF NOT EXISTS items_by_position ON items(position);
CREATE TABLE IF NOT EXISTS tasks(
    task TEXT PRIMARY KEY,
    posts_per_day INTEGER, start_minute INTEGER, end_minute INTEGER, min_gap INTEGER, spread INTEGER,
    random_order INTEGER, max_tries INTEGER, first_retry INTEGER,
    next_slot INTEGER NOT NULL DEFAULT 0,
    last_post INTEGER,
    outages INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS posts(task TEXT NOT NULL, at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS posts_by_task ON posts(task, at);
)SQL";

// Every article published or queued, for the near-duplicate guard. Kept apart from items: an item
// may be removed from the queue after it went out, and its article still counts.
constexpr const char* kFingerprintSchema = R"SQL(
CREATE TABLE IF NOT EXISTS fingerprints(
    id INTEGER PRIMARY KEY,
    task TEXT NOT NULL,
    title TEXT NOT NULL,
    time INTEGER NOT NULL,
    fingerprint BLOB NOT NULL);
CREATE INDEX IF NOT EXISTS fingerprints_by_task ON fingerprints(task, time);
)SQL";

constexpr const char* kItemColumns =
    "id, task, title, article, site_encoding, publish_page, referrer, success_marker, failure_marker, "
    "site_address, category_id, state, queued_at, not_before, tries, last_answer, posted_at, form_data, "
    "category_name";

// One prepared statement, finalised however the call ends.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr); }
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return m_statement != nullptr; }
    Statement& bind(int index, std::string_view text)
    {
        sqlite3_bind_text(m_statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& bindOptional(int index, const std::optional<std::string>& text)
    {
        if (text) {
            return bind(index, std::string_view(*text));
        }
        sqlite3_bind_null(m_statement, index);
        return *this;
    }
    Statement& bindBlob(int index, std::string_view bytes)
    {
        sqlite3_bind_blob(m_statement, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& bind(int index, std::int64_t value)
    {
        sqlite3_bind_int64(m_statement, index, value);
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error.
    int step() { return m_statement != nullptr ? sqlite3_step(m_statement) : SQLITE_ERROR; }
    bool run() { return step() == SQLITE_DONE; }

    std::int64_t integer(int column) const { return sqlite3_column_int64(m_statement, column); }
    bool isNull(int column) const { return sqlite3_column_type(m_statement, column) == SQLITE_NULL; }
    std::string_view blob(int column) const
    {
        const void* bytes = sqlite3_column_blob(m_statement, column);
        return bytes != nullptr ? std::string_view(static_cast<const char*>(bytes),
                                                   static_cast<std::size_t>(sqlite3_column_bytes(m_statement, column)))
                                : std::string_view();
    }
    std::string text(int column) const
    {
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
        return bytes != nullptr
                   ? std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(m_statement, column)))
                   : std::string();
    }

private:
    sqlite3_stmt* m_statement = nullptr;
};

// The same columns with an empty article in its place.
constexpr const char* kListedColumns =
    "id, task, title, '', site_encoding, publish_page, referrer, success_marker, failure_marker, "
    "site_address, category_id, state, queued_at, not_before, tries, last_answer, posted_at, form_data, "
    "category_name";

QueueItem readItem(const Statement& row)
{
    QueueItem item;
    item.id = row.integer(0);
    item.task = row.text(1);
    item.title = row.text(2);
    item.article = row.text(3);
    item.site = {row.text(4), row.text(5), row.text(6), row.text(7), row.text(8), row.text(9), row.text(10), {}};
    const std::int64_t state = row.integer(11);
    item.state = state >= 0 && state <= static_cast<std::int64_t>(QueueState::Duplicate)
                     ? static_cast<QueueState>(state)
                     : QueueState::Failed;
    item.queuedAt = row.integer(12);
    item.notBefore = row.integer(13);
    item.tries = static_cast<int>(row.integer(14));
    item.lastAnswer = row.text(15);
    if (!row.isNull(16)) {
        item.postedAt = row.integer(16);
    }
    if (!row.isNull(17)) {
        item.site.form = QueuedForm{row.text(17), row.text(18)};
    }
    return item;
}

std::int64_t stateValue(QueueState state)
{
    return static_cast<std::int64_t>(state);
}

// A retry planned further ahead than the longest wait can only come from a clock that went back.
constexpr UnixSeconds kLongestRetryWait = 24 * 60 * 60;

// Creates a missing queue file readable by its owner alone; SQLite gives the journal and the
// write-ahead log it makes beside the file the file's own mode. The file is made under a name of
// its own and linked into place, because the queue's own name must never be opened or closed
// outside SQLite: on POSIX, closing any descriptor of a file drops every lock the process holds
// on it, those of a connection the window keeps open included, and another program then takes the
// file for unused and deletes its write-ahead log from under that connection. An empty file is an
// empty database to SQLite.
bool createOwnerOnly(const std::filesystem::path& file)
{
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::symlink_status(file, error))) {
        return true;
    }
    std::filesystem::path fresh = file;
    fresh += ".new-" + std::to_string(::getpid()) + "-" + std::to_string(++s_created);
    const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    // link() never replaces: a program that created the queue meanwhile keeps its file.
    const bool placed = ::link(fresh.c_str(), file.c_str()) == 0 || errno == EEXIST;
    ::unlink(fresh.c_str());
    return placed;
}

} // namespace

std::string_view QueueStateText(QueueState state)
{
    switch (state) {
    case QueueState::Waiting:
        return "等待发布";
    case QueueState::Posting:
        return "正在发布";
    case QueueState::Published:
        return "已发布";
    case QueueState::Failed:
        return "发布失败";
    case QueueState::Duplicate:
        return "已发布过";
    }
    return "";
}

QueuedSite QueuedSiteOf(const TaskSettings& settings)
{
    const SitePublishSettings& s = settings.site;
    return {s.encodingText,
            s.module.publishPage,
            s.module.publishReferrer,
            s.module.successMarker,
            s.module.failureMarker,
            s.siteAddress,
            s.categoryId,
            QueuedForm{s.module.formData, s.categoryName}};
}

TaskSettings SettingsForPost(const TaskSettings& current, const QueuedSite& site)
{
    TaskSettings settings = current;
    SitePublishSettings& s = settings.site;
    s.encodingText = site.siteEncoding;
    s.module.publishPage = site.publishPage;
    s.module.publishReferrer = site.referrer;
    s.module.successMarker = site.successMarker;
    s.module.failureMarker = site.failureMarker;
    s.siteAddress = site.siteAddress;
    s.categoryId = site.categoryId;
    if (site.form) {
        s.module.formData = site.form->formData;
        s.categoryName = site.form->categoryName;
    }
    return settings;
}

std::unique_ptr<PublishQueue> PublishQueue::Open(const RunDirectory& run, std::string* error)
{
    return Open(run.root() / PathFromUtf8(kPublishQueueFile), error);
}

std::unique_ptr<PublishQueue> PublishQueue::Open(const std::filesystem::path& file, std::string* error)
{
    const auto refuse = [&](const std::string& why) -> std::unique_ptr<PublishQueue> {
        if (error != nullptr) {
            *error = "发布队列文件无法使用：" + PathToUtf8(file) + "（" + why + "）";
        }
        return nullptr;
    };
    if (!createOwnerOnly(file)) {
        return refuse("无法创建");
    }
    sqlite3* db = nullptr;
    std::error_code ignored;
    // Not through a link: SQLite would write its pages into whatever file the link points at.
    if (std::filesystem::is_symlink(file, ignored)) {
        ReportRefusedFile(file, true);
        return refuse("是符号链接，不通过链接读写");
    }
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW,
                        nullptr) != SQLITE_OK) {
        const std::string why = db != nullptr ? sqlite3_errmsg(db) : "无法打开";
        sqlite3_close(db);
        return refuse(why);
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    std::unique_ptr<PublishQueue> queue(new PublishQueue(db));
    // Write-ahead logging lets the window read the queue while a zendra-cli run claims an item.
    // With it, NORMAL syncs at checkpoints rather than at every commit: a power cut may forget the
    // last claims or results, never corrupt the file, and the publish record still keeps a title
    // that reached its site from a second post. A claim then costs 0.1 ms instead of a disk flush
    // (20 tasks decided in 2 ms instead of 40).
    if (!queue->exec("PRAGMA journal_mode=WAL") || !queue->exec("PRAGMA synchronous=NORMAL") || !queue->exec(kSchema)) {
        return refuse(queue->m_error);
    }
    // Files of the first queue have no count of a site's outages yet, and files written before items
    // kept their form have no form: those items keep NULL there and post with the task's form.
    if (!queue->addColumn("tasks", "outages", "INTEGER NOT NULL DEFAULT 0") ||
        !queue->addColumn("items", "form_data", "TEXT") || !queue->addColumn("items", "category_name", "TEXT") ||
        !queue->addFingerprintTable()) {
        return refuse(queue->m_error);
    }
    return queue;
}

PublishQueue::PublishQueue(sqlite3* db) : m_db(db)
{
}

PublishQueue::~PublishQueue()
{
    sqlite3_close(m_db);
}

bool PublishQueue::exec(const char* sql)
{
    char* message = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        m_error = message != nullptr ? message : sqlite3_errmsg(m_db);
        sqlite3_free(message);
        return false;
    }
    return true;
}

bool PublishQueue::addColumn(const char* table, const char* column, const char* declaration)
{
    const auto present = [&] {
        const std::string probe = std::string("SELECT ") + column + " FROM " + table + " LIMIT 0";
        return Statement(m_db, probe.c_str()).ok();
    };
    if (present()) {
        return true;
    }
    // Under the write lock and looked at again: two programs opening an old file at once would
    // otherwise both add the column, and the second would fail.
    return inTransaction([&] {
        const std::string alter = std::string("ALTER TABLE ") + table + " ADD COLUMN " + column + " " + declaration;
        return present() || exec(alter.c_str());
    });
}

bool PublishQueue::addFingerprintTable()
{
    const auto present = [&] { return Statement(m_db, "SELECT task FROM fingerprints LIMIT 0").ok(); };
    if (present()) {
        return true;
    }
    // Under the write lock, as a column is added: queue files from before the guard lack the table.
    return inTransaction([&] { return present() || exec(kFingerprintSchema); });
}

bool PublishQueue::fail(const char* what)
{
    m_error = std::string(what) + "：" + sqlite3_errmsg(m_db);
    return false;
}

template <typename F> bool PublishQueue::inTransaction(F&& work)
{
    // IMMEDIATE takes the write lock at once: two programs deciding on the same task's slot take
    // turns instead of both reading it free.
    if (!exec("BEGIN IMMEDIATE")) {
        return false;
    }
    if (!work()) {
        const std::string error = m_error.empty() ? sqlite3_errmsg(m_db) : m_error;
        exec("ROLLBACK");
        m_error = error;
        return false;
    }
    if (!exec("COMMIT")) {
        exec("ROLLBACK");
        return false;
    }
    return true;
}

std::optional<std::int64_t> PublishQueue::enqueue(std::string_view task, std::string_view title,
                                                  std::string_view article, const QueuedSite& site, UnixSeconds now,
                                                  const std::optional<Fingerprint>& fingerprint)
{
    std::optional<std::int64_t> id;
    const bool stored = inTransaction([&] {
        Statement insert(m_db, "INSERT INTO items(task, title, article, site_encoding, publish_page, referrer, "
                               "success_marker, failure_marker, site_address, category_id, state, position, "
                               "queued_at, form_data, category_name) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
                               "?10, ?11, (SELECT IFNULL(MAX(position), 0) + 1 FROM items), ?12, ?13, ?14)");
        insert.bind(1, task).bind(2, title).bind(3, article).bind(4, site.siteEncoding).bind(5, site.publishPage);
        insert.bind(6, site.referrer).bind(7, site.successMarker).bind(8, site.failureMarker);
        insert.bind(9, site.siteAddress).bind(10, site.categoryId).bind(11, stateValue(QueueState::Waiting));
        insert.bind(12, now);
        insert.bindOptional(13, site.form ? std::optional(site.form->formData) : std::nullopt);
        insert.bindOptional(14, site.form ? std::optional(site.form->categoryName) : std::nullopt);
        if (!insert.run()) {
            return fail("加入发布队列失败");
        }
        id = sqlite3_last_insert_rowid(m_db);
        return !fingerprint || insertFingerprint(task, title, *fingerprint, now);
    });
    return stored ? id : std::nullopt;
}

bool PublishQueue::insertFingerprint(std::string_view task, std::string_view title, const Fingerprint& fingerprint,
                                     UnixSeconds time)
{
    Statement insert(m_db, "INSERT INTO fingerprints(task, title, time, fingerprint) VALUES(?1, ?2, ?3, ?4)");
    insert.bind(1, task).bind(2, title).bind(3, time).bindBlob(4, FingerprintBytes(fingerprint));
    return insert.run() || fail("相似文章记录无法保存");
}

bool PublishQueue::recordArticle(std::string_view task, std::string_view title, const Fingerprint& fingerprint,
                                 UnixSeconds time)
{
    return inTransaction([&] { return insertFingerprint(task, title, fingerprint, time); });
}

bool PublishQueue::recordedArticles(std::string_view task, UnixSeconds since,
                                    const std::function<void(std::string&& title, const Fingerprint&)>& each)
{
    Statement select(m_db,
                     "SELECT title, fingerprint FROM fingerprints WHERE task = ?1 AND time >= ?2 ORDER BY time, id");
    if (!select.ok()) {
        return fail("相似文章记录无法读取");
    }
    select.bind(1, task).bind(2, since);
    int step = SQLITE_ROW;
    while ((step = select.step()) == SQLITE_ROW) {
        // A row of another length was not written by this program: it holds nothing to compare.
        if (const std::optional<Fingerprint> fingerprint = FingerprintFromBytes(select.blob(1))) {
            each(select.text(0), *fingerprint);
        }
    }
    return step == SQLITE_DONE || fail("相似文章记录无法读取");
}

PublishQueue::NearestRecorded PublishQueue::nearestRecorded(std::string_view task, const Fingerprint& article,
                                                            UnixSeconds since)
{
    std::optional<SimilarArticle> best;
    const bool read = recordedArticles(task, since, [&](std::string&& title, const Fingerprint& earlier) {
        const int similarity = SimilarityPercent(article, earlier);
        if (similarity > 0 && (!best || similarity >= best->similarity)) {
            best = SimilarArticle{std::move(title), similarity};
        }
    });
    return {read, std::move(best)};
}

std::vector<QueueItem> PublishQueue::items(std::string_view task)
{
    std::vector<QueueItem> items;
    // The listing leaves the articles out: it is read to show the queue, and copying whole articles
    // made it take 19 ms instead of 11 for 500 items of 3 KB.
    const std::string sql = std::string("SELECT ") + kListedColumns +
                            " FROM items WHERE task = ?1 ORDER BY state > 1, "
                            "CASE WHEN state > 1 THEN -IFNULL(posted_at, queued_at) ELSE position END, "
                            "CASE WHEN state > 1 THEN -id ELSE id END";
    Statement select(m_db, sql.c_str());
    select.bind(1, task);
    while (select.step() == SQLITE_ROW) {
        items.push_back(readItem(select));
    }
    return items;
}

std::optional<QueueItem> PublishQueue::item(std::int64_t id)
{
    const std::string sql = std::string("SELECT ") + kItemColumns + " FROM items WHERE id = ?1";
    Statement select(m_db, sql.c_str());
    select.bind(1, id);
    if (select.step() != SQLITE_ROW) {
        return std::nullopt;
    }
    return readItem(select);
}

std::vector<std::string> PublishQueue::tasks()
{
    std::vector<std::string> tasks;
    Statement select(m_db, "SELECT DISTINCT task FROM items ORDER BY task");
    while (select.step() == SQLITE_ROW) {
        tasks.push_back(select.text(0));
    }
    return tasks;
}

PublishPace PublishQueue::pace(std::string_view task)
{
    Statement select(m_db, "SELECT posts_per_day, start_minute, end_minute, min_gap, spread, random_order, "
                           "max_tries, first_retry FROM tasks WHERE task = ?1 AND posts_per_day IS NOT NULL");
    select.bind(1, task);
    if (select.step() != SQLITE_ROW) {
        return {};
    }
    const auto number = [&](int column) { return static_cast<int>(select.integer(column)); };
    PublishPace pace{number(0), number(1), number(2), number(3), number(4), number(5) != 0, number(6), number(7)};
    return IsValidPace(pace) ? pace : PublishPace{};
}

bool PublishQueue::setPace(std::string_view task, const PublishPace& pace)
{
    if (!IsValidPace(pace)) {
        m_error = "发布节奏设置无效";
        return false;
    }
    return inTransaction([&] {
        Statement upsert(m_db, "INSERT INTO tasks(task, posts_per_day, start_minute, end_minute, min_gap, spread, "
                               "random_order, max_tries, first_retry) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) "
                               "ON CONFLICT(task) DO UPDATE SET posts_per_day = ?2, start_minute = ?3, "
                               "end_minute = ?4, min_gap = ?5, spread = ?6, random_order = ?7, max_tries = ?8, "
                               "first_retry = ?9");
        upsert.bind(1, task).bind(2, std::int64_t{pace.postsPerDay}).bind(3, std::int64_t{pace.startMinute});
        upsert.bind(4, std::int64_t{pace.endMinute}).bind(5, std::int64_t{pace.minGapMinutes});
        upsert.bind(6, std::int64_t{pace.spreadMinutes}).bind(7, std::int64_t{pace.randomOrder ? 1 : 0});
        upsert.bind(8, std::int64_t{pace.maxTries}).bind(9, std::int64_t{pace.firstRetryMinutes});
        return upsert.run() || fail("发布节奏无法保存");
    });
}

int PublishQueue::postsToday(std::string_view task, UnixSeconds now)
{
    const UnixSeconds dayStart = LocalDayStart(now);
    Statement count(m_db, "SELECT COUNT(*) FROM posts WHERE task = ?1 AND at >= ?2 AND at < ?3");
    count.bind(1, task).bind(2, dayStart).bind(3, LocalDayStart(dayStart + 36 * 60 * 60));
    return count.step() == SQLITE_ROW ? static_cast<int>(count.integer(0)) : 0;
}

std::optional<std::int64_t> PublishQueue::changeCount()
{
    // data_version costs no read of the file: SQLite keeps it from the write-ahead log's index.
    Statement version(m_db, "PRAGMA data_version");
    if (version.step() != SQLITE_ROW) {
        return std::nullopt;
    }
    return version.integer(0);
}

UnixSeconds PublishQueue::nextSlot(std::string_view task, UnixSeconds now)
{
    Statement select(m_db, "SELECT next_slot FROM tasks WHERE task = ?1");
    select.bind(1, task);
    const UnixSeconds slot = select.step() == SQLITE_ROW ? select.integer(0) : 0;
    return CheckedSlot(pace(task), slot, now);
}

std::optional<QueueItem> PublishQueue::claimDue(std::string_view task, UnixSeconds now,
                                                const std::function<int(int low, int high)>& random)
{
    std::optional<QueueItem> claimed;
    inTransaction([&] {
        const PublishPace taskPace = pace(task);
        Statement stored(m_db, "SELECT next_slot FROM tasks WHERE task = ?1");
        stored.bind(1, task);
        const UnixSeconds storedSlot = stored.step() == SQLITE_ROW ? stored.integer(0) : 0;
        const UnixSeconds slot = CheckedSlot(taskPace, storedSlot, now);
        if (slot != storedSlot) {
            // Kept, or a clock that went back would push the slot ahead again at every look.
            Statement replan(m_db, "UPDATE tasks SET next_slot = ?2 WHERE task = ?1");
            replan.bind(1, task).bind(2, slot);
            if (!replan.run()) {
                return fail("发布队列无法更新");
            }
        }
        if (!MayPostNow(taskPace, slot, postsToday(task, now), now)) {
            return true;
        }
        // A retry "tomorrow and more" was planned by a clock that has since gone back.
        Statement unstick(m_db, "UPDATE items SET not_before = ?2 WHERE task = ?1 AND state = ?3 AND not_before > ?4");
        unstick.bind(1, task).bind(2, now).bind(3, stateValue(QueueState::Waiting)).bind(4, now + kLongestRetryWait);
        if (!unstick.run()) {
            return fail("发布队列无法更新");
        }
        // Ids first, from the index alone: a row holds its article, and reading the rows to sort them
        // read every waiting article of the task (1.5 ms a claim with 500 waiting).
        Statement select(m_db, "SELECT id FROM items WHERE task = ?1 AND state = ?2 AND not_before <= ?3 "
                               "ORDER BY position");
        select.bind(1, task).bind(2, stateValue(QueueState::Waiting)).bind(3, now);
        std::vector<std::int64_t> due;
        while (select.step() == SQLITE_ROW) {
            due.push_back(select.integer(0));
            if (!taskPace.randomOrder) {
                break;
            }
        }
        if (due.empty()) {
            return true;
        }
        const std::size_t pick =
            taskPace.randomOrder && due.size() > 1 && random
                ? static_cast<std::size_t>(random(0, static_cast<int>(due.size()) - 1)) % due.size()
                : 0;
        const std::string sql = std::string("SELECT ") + kItemColumns + " FROM items WHERE id = ?1";
        Statement row(m_db, sql.c_str());
        row.bind(1, due[pick]);
        if (row.step() != SQLITE_ROW) {
            return fail("发布队列无法读取");
        }
        QueueItem item = readItem(row);
        Statement mark(m_db, "UPDATE items SET state = ?2, claimed_at = ?3 WHERE id = ?1 AND state = ?4");
        mark.bind(1, item.id).bind(2, stateValue(QueueState::Posting)).bind(3, now);
        mark.bind(4, stateValue(QueueState::Waiting));
        Statement plan(m_db, "INSERT INTO tasks(task, next_slot, last_post) VALUES(?1, ?2, ?3) "
                             "ON CONFLICT(task) DO UPDATE SET next_slot = ?2, last_post = ?3");
        plan.bind(1, task).bind(2, NextSlotAfter(taskPace, now, random)).bind(3, now);
        if (!mark.run() || sqlite3_changes(m_db) != 1 || !plan.run()) {
            return fail("发布队列无法更新");
        }
        claimed = std::move(item);
        claimed->state = QueueState::Posting;
        return true;
    });
    return claimed;
}

bool PublishQueue::finishPublished(std::int64_t id, std::string_view answer, UnixSeconds now)
{
    return inTransaction([&] {
        Statement done(m_db, "UPDATE items SET state = ?2, posted_at = ?3, last_answer = ?4 WHERE id = ?1");
        done.bind(1, id).bind(2, stateValue(QueueState::Published)).bind(3, now).bind(4, answer);
        Statement post(m_db, "INSERT INTO posts(task, at) SELECT task, ?2 FROM items WHERE id = ?1");
        post.bind(1, id).bind(2, now);
        return (done.run() && post.run() && siteAnswered(id)) || fail("发布结果无法保存");
    });
}

bool PublishQueue::siteAnswered(std::int64_t id)
{
    Statement reset(m_db, "UPDATE tasks SET outages = 0 WHERE task = (SELECT task FROM items WHERE id = ?1)");
    reset.bind(1, id);
    return reset.run();
}

bool PublishQueue::finishUnreachable(std::int64_t id, std::string_view answer, UnixSeconds now)
{
    return inTransaction([&] {
        Statement select(m_db, "SELECT i.task, t.outages, t.next_slot FROM items i JOIN tasks t ON t.task = i.task "
                               "WHERE i.id = ?1");
        select.bind(1, id);
        if (select.step() != SQLITE_ROW) {
            m_error = "发布队列中没有这一项";
            return false;
        }
        const std::string task = select.text(0);
        const int outages = static_cast<int>(select.integer(1)) + 1;
        // The whole task waits, longer after every attempt that found the site down, and tries
        // the same article first when it comes back.
        const UnixSeconds slot = std::max(select.integer(2), now + RetryDelaySeconds(pace(task), outages));
        Statement update(m_db, "UPDATE items SET state = ?2, last_answer = ?3 WHERE id = ?1");
        update.bind(1, id).bind(2, stateValue(QueueState::Waiting)).bind(3, answer);
        Statement wait(m_db, "UPDATE tasks SET outages = ?2, next_slot = ?3 WHERE task = ?1");
        wait.bind(1, task).bind(2, std::int64_t{outages}).bind(3, slot);
        return (update.run() && wait.run()) || fail("发布结果无法保存");
    });
}

std::optional<QueueState> PublishQueue::finishFailed(std::int64_t id, std::string_view answer, UnixSeconds now)
{
    QueueState after = QueueState::Waiting;
    const bool done = inTransaction([&] {
        Statement select(m_db, "SELECT task, tries FROM items WHERE id = ?1");
        select.bind(1, id);
        if (select.step() != SQLITE_ROW) {
            m_error = "发布队列中没有这一项";
            return false;
        }
        const PublishPace taskPace = pace(select.text(0));
        const int tries = static_cast<int>(select.integer(1)) + 1;
        const bool givenUp = tries >= taskPace.maxTries;
        after = givenUp ? QueueState::Failed : QueueState::Waiting;
        Statement update(m_db, "UPDATE items SET state = ?2, tries = ?3, not_before = ?4, last_answer = ?5, "
                               "posted_at = CASE WHEN ?2 = ?6 THEN ?7 ELSE posted_at END WHERE id = ?1");
        update.bind(1, id).bind(2, stateValue(givenUp ? QueueState::Failed : QueueState::Waiting));
        update.bind(3, std::int64_t{tries}).bind(4, givenUp ? 0 : now + RetryDelaySeconds(taskPace, tries));
        update.bind(5, answer).bind(6, stateValue(QueueState::Failed)).bind(7, now);
        return (update.run() && siteAnswered(id)) || fail("发布结果无法保存");
    });
    return done ? std::optional<QueueState>(after) : std::nullopt;
}

bool PublishQueue::finishDuplicate(std::int64_t id, UnixSeconds now)
{
    return inTransaction([&] {
        Statement update(m_db, "UPDATE items SET state = ?2, posted_at = ?3 WHERE id = ?1");
        update.bind(1, id).bind(2, stateValue(QueueState::Duplicate)).bind(3, now);
        return update.run() || fail("发布结果无法保存");
    });
}

bool PublishQueue::remove(std::int64_t id)
{
    return inTransaction([&] {
        // An item being posted stays: its program will report how the post went.
        Statement erase(m_db, "DELETE FROM items WHERE id = ?1 AND state <> ?2");
        erase.bind(1, id).bind(2, stateValue(QueueState::Posting));
        return erase.run() || fail("无法从发布队列删除");
    });
}

bool PublishQueue::moveToFront(std::int64_t id)
{
    return inTransaction([&] {
        Statement move(m_db, "UPDATE items SET position = (SELECT MIN(position) - 1 FROM items) WHERE id = ?1");
        move.bind(1, id);
        return move.run() || fail("发布队列无法更新");
    });
}

bool PublishQueue::retry(std::int64_t id)
{
    return inTransaction([&] {
        Statement again(m_db, "UPDATE items SET state = ?2, tries = 0, not_before = 0, posted_at = NULL "
                              "WHERE id = ?1 AND state IN (?2, ?3)");
        again.bind(1, id).bind(2, stateValue(QueueState::Waiting)).bind(3, stateValue(QueueState::Failed));
        return again.run() || fail("发布队列无法更新");
    });
}

bool PublishQueue::publishNow(std::int64_t id)
{
    return inTransaction([&] {
        Statement front(m_db, "UPDATE items SET position = (SELECT MIN(position) - 1 FROM items), not_before = 0 "
                              "WHERE id = ?1 AND state = ?2");
        front.bind(1, id).bind(2, stateValue(QueueState::Waiting));
        if (!front.run()) {
            return fail("发布队列无法更新");
        }
        if (sqlite3_changes(m_db) == 0) {
            return true;
        }
        Statement slot(m_db, "UPDATE tasks SET next_slot = 0 WHERE task = (SELECT task FROM items WHERE id = ?1)");
        slot.bind(1, id);
        return slot.run() || fail("发布队列无法更新");
    });
}

int PublishQueue::releaseStale(UnixSeconds now, UnixSeconds maxAge)
{
    int released = 0;
    inTransaction([&] {
        Statement release(m_db, "UPDATE items SET state = ?1 WHERE state = ?2 AND (claimed_at IS NULL OR "
                                "claimed_at < ?3 OR claimed_at > ?4)");
        release.bind(1, stateValue(QueueState::Waiting)).bind(2, stateValue(QueueState::Posting));
        release.bind(3, now - maxAge).bind(4, now + maxAge);
        if (!release.run()) {
            return fail("发布队列无法更新");
        }
        released = sqlite3_changes(m_db);
        return true;
    });
    return released;
}

std::vector<std::optional<UnixSeconds>> QueueItemTimes(PublishQueue& queue, std::string_view task,
                                                       const std::vector<QueueItem>& items, UnixSeconds now)
{
    std::vector<UnixSeconds> notBefore;
    for (const QueueItem& item : items) {
        if (item.state == QueueState::Waiting) {
            notBefore.push_back(item.notBefore);
        }
    }
    const std::vector<std::optional<UnixSeconds>> planned =
        PlannedPostTimes(queue.pace(task), queue.nextSlot(task, now), queue.postsToday(task, now), now, notBefore);
    std::vector<std::optional<UnixSeconds>> times;
    times.reserve(items.size());
    std::size_t waiting = 0;
    for (const QueueItem& item : items) {
        if (item.state == QueueState::Waiting) {
            times.push_back(planned[waiting++]);
        } else {
            times.push_back(item.state == QueueState::Published ? item.postedAt : std::nullopt);
        }
    }
    return times;
}

} // namespace zendra
