/*
 * Runs one pass over the publish queue, turning due items into posts and storing how each went.
 * Claims left behind by an ended run are released first, then each task's items are claimed,
 * published and finished one at a time. The queue holds the state, and claiming an item also moves
 * its task's next slot, so every claim needs a matching finish call.
 */
#include "publish/publish_due.h"

#include "store/task_settings.h"

#include <filesystem>

namespace zendra {

namespace {

// A pace without a gap would let one look post a whole queue; a look stops here and the next one
// goes on.
constexpr int kMostPostsPerTaskAndLook = 100;

} // namespace

bool IsOrphanedTask(const RunDirectory& run, std::string_view task)
{
    const std::optional<std::filesystem::path> folder = run.taskFolder(task);
    std::error_code error;
    // The error_code overload doesn't throw; a folder that can't be examined counts as missing.
    return !folder || !std::filesystem::is_directory(*folder, error);
}

std::string_view DueResultText(DuePost::Result result)
{
    switch (result) {
    case DuePost::Result::Published:
        return "发布成功";
    case DuePost::Result::WillRetry:
        return "发布失败，稍后重试";
    case DuePost::Result::GivenUp:
        return "发布失败，不再重试";
    case DuePost::Result::Duplicate:
        return "已发布过，没有再次发布";
    case DuePost::Result::SiteDown:
        return "网站无法连接，稍后重试";
    }
    return "";
}

DueRun PublishDue(const RunDirectory& run, PublishQueue& queue, std::optional<std::string_view> task, UnixSeconds now,
                  const std::function<int(int low, int high)>& random, const PublishClock& clock,
                  const HttpLimits& limits)
{
    DueRun result;
    queue.releaseStale(now, kStaleClaimSeconds);
    std::vector<std::string> tasks = task ? std::vector<std::string>{std::string(*task)} : queue.tasks();
    for (const std::string& name : tasks) {
        // Checked before claiming, so an orphaned task's items stay waiting and its slot doesn't
        // move.
        if (IsOrphanedTask(run, name)) {
            result.orphanedTasks.push_back(name);
            continue;
        }
        for (int i = 0; i < kMostPostsPerTaskAndLook; ++i) {
            // now stays fixed for the whole look: with a 30-minute gap, the first claim moves the
            // slot at least 30 minutes past it, and the second claim returns nothing.
            const std::optional<QueueItem> item = queue.claimDue(name, now, random);
            if (!item) {
                break;
            }
            const TaskSettings settings = SettingsForPost(LoadTaskSettings(run, name), item->site);
            const PublishOutcome outcome =
                PublishArticle(run, settings, PublishInput{item->title, item->article, false}, clock, limits);
            DuePost post{name, item->title, DuePost::Result::Published, outcome.log};
            if (outcome.alreadyPublished) {
                post.result = DuePost::Result::Duplicate;
                // Adds no row to the posts table, so a duplicate doesn't use up the daily count.
                queue.finishDuplicate(item->id, now);
            } else if (outcome.siteUnreachable) {
                post.result = DuePost::Result::SiteDown;
                queue.finishUnreachable(item->id, outcome.log, now);
            } else if (outcome.succeeded) {
                queue.finishPublished(item->id, outcome.log, now);
            } else {
                // With maxTries 5, the fifth failure returns Failed; an empty result, when storing
                // fails, is reported as WillRetry.
                const std::optional<QueueState> after = queue.finishFailed(item->id, outcome.log, now);
                post.result = after == QueueState::Failed ? DuePost::Result::GivenUp : DuePost::Result::WillRetry;
            }
            result.posts.push_back(std::move(post));
        }
    }
    return result;
}

} // namespace zendra
