#include "store/image_links.h"

#include "store/task_files.h"
#include "store/task_lock.h"

#include <algorithm>
#include <set>

namespace zendra {

ImageLinksChange ChangeImageLinks(const RunDirectory& run, std::string_view taskName,
                                  const std::function<void(LineList& links)>& change, std::stop_token stop)
{
    ImageLinksChange outcome;
    outcome.failedFile = std::string(task_files::kImageLinks);
    const std::optional<std::filesystem::path> file = run.taskFile(taskName, task_files::kImageLinks);
    if (!file) {
        return outcome;
    }
    const TaskLock lock(run, taskName, stop);
    LineList links = ReadImageLinks(run, taskName);
    outcome.links = links;
    change(links);
    if (!lock.held()) {
        return outcome;
    }
    if (links == outcome.links) {
        outcome.ok = true;
        outcome.failedFile.clear();
        return outcome;
    }
    if (WriteLineListFile(*file, links)) {
        outcome.ok = true;
        outcome.failedFile.clear();
        outcome.links = std::move(links);
    }
    return outcome;
}

// Addresses missing from the list go to its front in the order given: a, c, b returned to a list
// holding c makes a, b, c.
ImageLinksChange ReturnImageLinks(const RunDirectory& run, std::string_view taskName, const LineList& addresses)
{
    return ChangeImageLinks(run, taskName, [&](LineList& links) {
        LineList back;
        for (const std::string& address : addresses) {
            if (std::find(links.begin(), links.end(), address) == links.end()) {
                back.push_back(address);
            }
        }
        links.insert(links.begin(), back.begin(), back.end());
    });
}

ImageLinksChange SaveEditedImageLinks(const RunDirectory& run, std::string_view taskName, const LineList& read,
                                      const LineList& edited)
{
    // With read a, a, b, edited a, c and a file now holding a, a, b, d, one a and b are removed, c
    // is added, and the result is a, d, c.
    return ChangeImageLinks(run, taskName, [&](LineList& links) {
        // Counted, not merely looked up: a list may hold one address twice, and a window that
        // removed one of the two removes one.
        std::multiset<std::string> removed(read.begin(), read.end());
        std::multiset<std::string> added;
        for (const std::string& row : edited) {
            if (const auto kept = removed.find(row); kept != removed.end()) {
                removed.erase(kept);
            } else {
                added.insert(row);
            }
        }
        LineList merged;
        merged.reserve(links.size() + added.size());
        for (const std::string& row : links) {
            if (const auto gone = removed.find(row); gone != removed.end()) {
                removed.erase(gone);
            } else {
                merged.push_back(row);
            }
        }
        // A row the window added that the file already holds (another window saved it, an article
        // gave it back) is not listed twice: it would go into two articles.
        for (const std::string& row : edited) {
            // Walking edited keeps the window's row order, which the sorted multiset has lost.
            if (const auto fresh = added.find(row); fresh != added.end()) {
                added.erase(fresh);
                if (std::find(merged.begin(), merged.end(), row) == merged.end()) {
                    merged.push_back(row);
                }
            }
        }
        links = std::move(merged);
    });
}

} // namespace zendra
