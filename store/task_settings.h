#pragma once

#include "store/file_kinds.h"
#include "store/run_directory.h"
#include "store/site_publish_settings.h"
#include "store/task_files.h"

#include <string>
#include <string_view>
#include <vector>

namespace zendra {

// The settings of the current task: what the main window shows in its switches and keeps for
// the rewrite job, the publisher and the batch. Windows edit a copy; the rewrite and the
// publisher read it, never the widgets.
struct TaskSettings {
    std::string taskName; // empty when no task is selected
    int taskItem = -1;    // index of the task in the task list, -1 when none

    bool keywordsSwitch = false;
    bool replacementSwitch = false;
    bool imagesSwitch = false;
    bool autoPublishSwitch = false;
    bool queueSwitch = false;                        // with auto-publish: into the queue, posted at the task's pace
    std::string letterFilter = std::string(kFlagOn); // "真" or "假"
    bool keywordLinksInPlace = false;                // links on the keywords themselves, not after marked words
    bool keepTitle = false;                          // the service gives the title back as it came

    std::string keywordCount;
    std::string minWords;
    std::string maxWords;
    std::string imageCount;

    PairList replacements; // text to find, replacement
    PairList keywords;     // link address, keyword
    PairList localImages;  // file name, local path
    LineList imageLinks;   // one image address per row, consumed by image insertion

    // The site the publisher posts to, as "模块配置.ini" holds it: one reader for the loader, the
    // settings window and the publisher.
    SitePublishSettings site;

    // Read for the rewrite only; the originality settings window writes them.
    std::vector<std::string> protectedWords;
};

// Reads the task's folder into a fresh record. Missing files give the defaults: switches off,
// letter filter on, links after the marked words, the title rewritten, empty texts and lists. A task name that cannot
// be a folder of ours (and the empty name of "no task") reads nothing: every field gets its default.
TaskSettings LoadTaskSettings(const RunDirectory& runDirectory, std::string_view taskName, int taskItem = -1);

// What a save did. With Saved, settings is the task read back; otherwise it is the record as it
// was given, so that what a rewrite used up (image addresses) stays used up in memory until a
// later save gets it to disk.
struct TaskSaveOutcome {
    enum class Status { Saved, NoTask, UnusableTask, WriteFailed };
    Status status = Status::Saved;
    std::string failedFile; // with WriteFailed: the first file of the task that was not written
    TaskSettings settings;

    bool saved() const { return status == Status::Saved; }
};

// Writes the lists and values a rewrite may have changed back into the task's folder (keyword
// list, replacement list, local images, image count, letter filter, keyword count, word limits,
// in that order). A file that cannot be written does not stop the others. With no task nothing is
// written: there is no task folder to write to.
//
// The picture addresses are not among them: other programs take addresses from the same file, so
// a copy read before could only bring back addresses they have used. Articles take theirs
// through image_links.h, which writes the file at once; the settings read back hold the list as
// it is on disk.
TaskSaveOutcome SaveTaskSettings(const RunDirectory& runDirectory, const TaskSettings& settings);

// Records the four switches, as every rewrite of a task does before it looks at the article.
// False when a flag could not be written or the task has no folder of ours.
bool WriteSwitchFlags(const RunDirectory& runDirectory, const TaskSettings& settings);

} // namespace zendra
