#pragma once

#include "store/file_kinds.h"
#include "store/run_directory.h"

#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

namespace zendra {

// The task's picture addresses (图片链接地址.txt) are shared by the window, any number of
// zendra-cli runs and both batches, and each address may go into one article only. So the list
// is never written from a copy read earlier: every change reads the file afresh, changes it and
// writes it back while holding the task's lock (task_lock.h), and an article takes its addresses
// that way before it leaves the program. Two articles, two programs or a program killed midway
// then never use one address twice.
struct ImageLinksChange {
    // The change is on disk, or changed nothing and needed no write.
    bool ok = false;
    // When not ok: the file that could not be written (the list stays as it was).
    std::string failedFile;
    // The list as it stands now: after the change, or as read when it could not be made.
    LineList links;
};

// Reads the task's list under the task's lock, lets change edit it, and writes it back when it
// changed. When the lock cannot be taken or the file cannot be written, the change is not made
// and failedFile names the list; change has still run, on a list that is then thrown away.
ImageLinksChange ChangeImageLinks(const RunDirectory& run, std::string_view taskName,
                                  const std::function<void(LineList& links)>& change, std::stop_token stop = {});

// Puts addresses an article had taken back at the head of the list, in their order, for an article
// that never left the program (its file or row could not be written). Addresses already listed
// again are not doubled.
ImageLinksChange ReturnImageLinks(const RunDirectory& run, std::string_view taskName, const LineList& addresses);

// A window's edited copy of the list written back without undoing what other programs did since
// it was read: the rows the window removed from `read` leave the file, the rows it added are
// appended, and rows other programs took meanwhile stay taken.
ImageLinksChange SaveEditedImageLinks(const RunDirectory& run, std::string_view taskName, const LineList& read,
                                      const LineList& edited);

} // namespace zendra
