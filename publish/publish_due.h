#pragma once

#include "net/http_request.h"
#include "publish/publish_queue.h"
#include "publish/publisher.h"
#include "store/run_directory.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zendra {

// What one look at the queue posted.
struct DuePost {
    enum class Result { Published, WillRetry, GivenUp, Duplicate, SiteDown };
    std::string task;
    std::string title;
    Result result = Result::Published;
    std::string log; // the publisher's log lines
};

struct DueRun {
    std::vector<DuePost> posts;
    // Tasks with waiting items whose folder is gone: their items stay, and are never posted to
    // another task's site.
    std::vector<std::string> orphanedTasks;
};

// A claim older than this belongs to a program that ended in the middle of a post: longer than any
// post can take within the client's time-outs.
inline constexpr UnixSeconds kStaleClaimSeconds = 30 * 60;

// Posts what is due now: for every task of the queue (or the one named), as long as its pace lets
// it, the next item through the publisher with the task's current settings and the site fields
// the item was shaped with. A title the task has published before is not posted again.
DueRun PublishDue(const RunDirectory& run, PublishQueue& queue, std::optional<std::string_view> task, UnixSeconds now,
                  const std::function<int(int low, int high)>& random, const PublishClock& clock = CurrentPublishMoment,
                  const HttpLimits& limits = {});

// A task whose folder no longer exists.
bool IsOrphanedTask(const RunDirectory& run, std::string_view task);

// The text of a result, for logs and the command line.
std::string_view DueResultText(DuePost::Result result);

} // namespace zendra
