#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace zendra {

// Times in the queue are whole seconds since 1970-01-01 00:00 UTC; days and times of day are those
// of the local time zone.
using UnixSeconds = std::int64_t;

// How fast a task's queue is published. Sites that receive many posts in a short time look like
// spam to search engines, and hosts throttle them; a pace spreads the posts over the working day.
struct PublishPace {
    int postsPerDay = 20;       // successful posts per local calendar day; 0 stops the task
    int startMinute = 9 * 60;   // posts only from this minute of the day ...
    int endMinute = 18 * 60;    // ... up to this one (exclusive); equal to start for the whole day,
                                // smaller than start for a window across midnight
    int minGapMinutes = 30;     // between two posts of the task, failed ones included
    int spreadMinutes = 10;     // plus a random 0 .. spread minutes, so posts do not tick like a clock
    bool randomOrder = false;   // oldest first otherwise
    int maxTries = 5;           // a post that fails this often is given up
    int firstRetryMinutes = 10; // the wait after the first failure; it doubles with every further one

    bool operator==(const PublishPace&) const = default;
};

// The system clock now.
UnixSeconds UnixSecondsNow();

// A whole number from low to high, both included, from a generator seeded once per call of this
// function: the spread of the gaps and the random order of a queue.
std::function<int(int low, int high)> SeededRandom();

// Whether the pace makes sense: counts and minutes within their ranges. A pace read from the
// database that is not is replaced by the default.
bool IsValidPace(const PublishPace& pace);

// Whether a moment lies inside the pace's time window of its local day.
bool InPublishWindow(const PublishPace& pace, UnixSeconds moment);

// The start of the local calendar day holding moment.
UnixSeconds LocalDayStart(UnixSeconds moment);

// The first moment at or after from that lies inside the window.
UnixSeconds NextWindowOpening(const PublishPace& pace, UnixSeconds from);

// When a task may post next, after a post (or an attempt) at lastPost: the gap plus a spread drawn
// from random(0, spreadMinutes), moved into the window. Without a last post, at once.
UnixSeconds NextSlotAfter(const PublishPace& pace, std::optional<UnixSeconds> lastPost,
                          const std::function<int(int low, int high)>& random);

// The slot a task keeps, as the clock sees it now. A slot further ahead than one whole gap and
// spread from now can only come from a clock that went back (or a last post "in the future"); it is
// planned again from now, so a clock set back by a day does not stop a task for a day. The caller
// keeps the slot this gives.
UnixSeconds CheckedSlot(const PublishPace& pace, UnixSeconds slot, UnixSeconds now);

// Whether a task may post at now: its slot (as CheckedSlot sees it) has come, now lies inside the
// window, and fewer than postsPerDay posts succeeded on now's local day.
bool MayPostNow(const PublishPace& pace, UnixSeconds slot, int postsToday, UnixSeconds now);

// How long after its tries-th failure (1, 2, ...) a post is tried again: firstRetryMinutes
// doubled for each further failure, at most a day.
UnixSeconds RetryDelaySeconds(const PublishPace& pace, int tries);

// When the waiting items of a task's queue, front to back, are expected to go out: the first at
// the task's slot (as CheckedSlot sees it) or its own notBefore, each further one a gap later, all
// inside the window and no more than postsPerDay on one local day (postsToday already went out on
// now's day). The random spread is left out, so the times are the earliest the pace allows. Nothing
// for any item while the pace stops the task (0 a day).
std::vector<std::optional<UnixSeconds>> PlannedPostTimes(const PublishPace& pace, UnixSeconds slot, int postsToday,
                                                         UnixSeconds now, const std::vector<UnixSeconds>& notBefore);

} // namespace zendra
