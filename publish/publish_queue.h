#pragma once

#include "publish/publish_pace.h"
#include "store/run_directory.h"
#include "store/task_settings.h"
#include "text/fingerprint_index.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace zendra {

// The publishing queue of every task, with each task's pace and what it posted: one SQLite file in
// the run directory, shared by the window and any number of zendra-cli runs. Every change is one
// transaction, and an item is claimed in the same transaction that checks the task's pace, so two
// programs never post the same item or both take the same slot.
inline constexpr std::string_view kPublishQueueFile = "发布队列.db";

enum class QueueState {
    Waiting,   // to be posted when the pace allows (after notBefore, when a failed try waits)
    Posting,   // claimed by a program that is posting it now
    Published, // the site accepted it
    Failed,    // given up after the pace's number of tries; lastAnswer says why
    Duplicate, // the task had published this title before: never posted
};

// The state as the queue window and "zendra-cli queue" show it.
std::string_view QueueStateText(QueueState state);

// The form an item is posted with: the module's form data (line breaks as ModuleFields holds
// them) and the category name it fills in.
struct QueuedForm {
    std::string formData;
    std::string categoryName;

    bool operator==(const QueuedForm&) const = default;
};

// The site fields of the task as they were when the article was shaped: the post goes to the
// category and form the user had chosen for it, even when the task has since moved to another
// module. The login cookie and the site account (user, password) are not kept here: a post uses
// the task's current ones, since logins expire and a password is a secret that does not belong in
// the queue file.
struct QueuedSite {
    std::string siteEncoding;
    std::string publishPage;
    std::string referrer;
    std::string successMarker;
    std::string failureMarker;
    std::string siteAddress;
    std::string categoryId;
    // Nothing for items queued before the queue kept forms: they post with the task's current form.
    std::optional<QueuedForm> form;

    bool operator==(const QueuedSite&) const = default;
};
QueuedSite QueuedSiteOf(const TaskSettings& settings);
// The task's current settings with the item's site fields put in.
TaskSettings SettingsForPost(const TaskSettings& current, const QueuedSite& site);

struct QueueItem {
    std::int64_t id = 0;
    std::string task;
    std::string title;
    std::string article;
    QueuedSite site;
    QueueState state = QueueState::Waiting;
    UnixSeconds queuedAt = 0;
    UnixSeconds notBefore = 0; // a failed try waits until then
    int tries = 0;             // failed tries so far
    std::string lastAnswer;
    std::optional<UnixSeconds> postedAt;
};

class PublishQueue {
public:
    // Opens the queue file, creating it (readable by its owner only) when missing. Nothing when it
    // cannot be opened or is not a queue database (a damaged file is left as it is); error then
    // says why, naming the file.
    static std::unique_ptr<PublishQueue> Open(const std::filesystem::path& file, std::string* error = nullptr);
    static std::unique_ptr<PublishQueue> Open(const RunDirectory& run, std::string* error = nullptr);
    ~PublishQueue();
    PublishQueue(const PublishQueue&) = delete;
    PublishQueue& operator=(const PublishQueue&) = delete;

    // What the last failed call said, for a message.
    const std::string& lastError() const { return m_error; }

    // Adds an article at the end of the task's queue; its id, or nothing when it could not be stored.
    // With a fingerprint the article is recorded for the near-duplicate guard in the same step.
    std::optional<std::int64_t> enqueue(std::string_view task, std::string_view title, std::string_view article,
                                        const QueuedSite& site, UnixSeconds now,
                                        const std::optional<Fingerprint>& fingerprint = std::nullopt);

    // The fingerprints of the articles each task published or queued, with their titles and times,
    // for the near-duplicate guard. recordArticle keeps one (an article posted at once).
    bool recordArticle(std::string_view task, std::string_view title, const Fingerprint& fingerprint, UnixSeconds time);
    // The task's recorded articles from since on, oldest first; false when they could not be read.
    bool recordedArticles(std::string_view task, UnixSeconds since,
                          const std::function<void(std::string&& title, const Fingerprint&)>& each);
    // The one of them most similar to the article (the latest of equals), compared with each in
    // turn: for one article a scan costs less than sorting them all into bands.
    struct NearestRecorded {
        bool read = false;                     // false: the records could not be read, lastError says why
        std::optional<SimilarArticle> nearest; // nothing when none shares a run with the article
    };
    NearestRecorded nearestRecorded(std::string_view task, const Fingerprint& article, UnixSeconds since);

    // The task's items in queue order, without their articles: waiting and posting ones first,
    // front to back, then the finished ones, latest first.
    std::vector<QueueItem> items(std::string_view task);
    // One item whole, its article included.
    std::optional<QueueItem> item(std::int64_t id);
    // Every task that has items, in name order.
    std::vector<std::string> tasks();

    PublishPace pace(std::string_view task);
    bool setPace(std::string_view task, const PublishPace& pace);
    // When the task may post next (0 when at once), as the pace and the last post decide.
    UnixSeconds nextSlot(std::string_view task, UnixSeconds now);

    // The next item of the task that is due at now, marked Posting; nothing when the pace does not
    // allow a post now or no item waits. The attempt counts as the task's last post for the gap.
    // random draws the spread of the next gap and, in random order, the item.
    std::optional<QueueItem> claimDue(std::string_view task, UnixSeconds now,
                                      const std::function<int(int low, int high)>& random);

    // What came of a claimed item's post. A failure waits for its retry, or is given up after the
    // pace's number of tries.
    bool finishPublished(std::int64_t id, std::string_view answer, UnixSeconds now);
    // The item's state afterwards (Waiting for a retry, Failed when given up); nothing on an error.
    std::optional<QueueState> finishFailed(std::int64_t id, std::string_view answer, UnixSeconds now);
    bool finishDuplicate(std::int64_t id, UnixSeconds now);
    // Nothing of the post reached the site (it refused the connection or could not be found): the
    // item waits at its place without spending a try, and the task waits as a whole, longer after
    // each such attempt in a row (as retries do, at most a day), so an outage of hours neither
    // burns through the queue nor gives its articles up.
    bool finishUnreachable(std::int64_t id, std::string_view answer, UnixSeconds now);

    // The queue window's actions.
    bool remove(std::int64_t id);
    bool moveToFront(std::int64_t id);
    // A failed or waiting item waits no longer and has its tries counted from zero again.
    bool retry(std::int64_t id);
    // The item goes to the front and the task's slot is now: the next run posts it, whatever the
    // gap says (the window, the cap and the other program's claim still hold).
    bool publishNow(std::int64_t id);

    // Items left Posting by a program that ended before it could say how the post went go back to
    // Waiting once they are older than maxAge. The publish record keeps a title that did reach the
    // site from being posted again.
    int releaseStale(UnixSeconds now, UnixSeconds maxAge);

    // Successful posts of the task on now's local day.
    int postsToday(std::string_view task, UnixSeconds now);

    // A number that changes whenever another connection (another program, or another connection
    // of this one) has committed a change to the queue since the last call; a window that shows
    // the queue reads it again only then. Nothing on an error.
    std::optional<std::int64_t> changeCount();

private:
    explicit PublishQueue(sqlite3* db);
    bool exec(const char* sql);
    // Adds a column a queue file of an earlier version lacks; rows already there keep the
    // column's default.
    bool addColumn(const char* table, const char* column, const char* declaration);
    bool addFingerprintTable();
    bool insertFingerprint(std::string_view task, std::string_view title, const Fingerprint& fingerprint,
                           UnixSeconds time);
    // The site of the item's task answered: its count of outages starts again.
    bool siteAnswered(std::int64_t id);
    bool fail(const char* what);
    template <typename F> bool inTransaction(F&& work);

    sqlite3* m_db = nullptr;
    std::string m_error;
};

// The time the queue window and "zendra-cli queue" show for each of the task's items (as items()
// gives them): for a waiting one when the pace plans to post it, for a published one when it went
// out; nothing for the rest, and for every waiting one while the pace stops the task.
std::vector<std::optional<UnixSeconds>> QueueItemTimes(PublishQueue& queue, std::string_view task,
                                                       const std::vector<QueueItem>& items, UnixSeconds now);

} // namespace zendra
