#pragma once

#include "rewrite/post_processing.h"
#include "store/run_directory.h"
#include "store/task_settings.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zendra {

// The local steps that shape a reply after the service: which run, and in which order. One
// article (the window, zendra-cli rewrite) and a batch entry (both batches, database rows) differ
// here and only here; ArticleShaping and BatchShaping say how and why.
struct ShapingSteps {
    bool removeLetters = false;
    bool links = false;
    bool pictures = false;
    // Pictures before links, where one article has links before pictures.
    bool picturesFirst = false;
};

// One article's steps, as the task's switches say: the letter filter when the task has it on, the
// keyword links, then the pictures. The picture step turns the article's full stops into "。";
// running it after the links lets it see their addresses and leave their dots alone.
ShapingSteps ArticleShaping(const TaskSettings& settings);

// A batch entry's steps: the letters always go, whatever the task's filter says, and the pictures
// come before the links, as the batch page's boxes ask. Batch outputs are text files that users
// feed to their own sites' importers, and every run has written them this way; a changed order
// would give the same entry another file (its full stops, and the place of each link) than the
// runs before it.
ShapingSteps BatchShaping(bool links, bool pictures);

// What the shaping did with the task's picture addresses.
struct PicturesTaken {
    // The addresses the article holds now, taken from the task's list in their order.
    LineList addresses;
    // The addresses could not be recorded as used (their file could not be written): the article
    // went without pictures, and this names the file.
    std::string notTakenFile;
    // The task's list after the article took its addresses; nothing when the pictures were off.
    std::optional<LineList> listAfter;
};

struct ShapingHooks {
    RandomRow randomRow = UniformRandomRow();
    std::function<void(int percent)> progress;
    // Where the pictures take their addresses: the task's list in this run directory, claimed
    // under the task's lock and written at once (image_links.h), so that no other article, program
    // or later run uses them again. Without it they come from a copy of settings.imageLinks, which
    // only a caller that owns the list may do; listAfter then holds that copy after the article.
    std::optional<RunDirectory> claimPicturesFrom = std::nullopt;
};

// Runs the steps on the draft of a reply whose marked words were taken out. The letter filter
// leaves the task's protected words whole; the links go where the task's choice puts them (on the
// keywords themselves, or after the marked words), for one article and a batch entry alike.
PicturesTaken ShapeReply(ArticleDraft& draft, const std::vector<std::string>& markedWords, const TaskSettings& settings,
                         const ShapingSteps& steps, const ShapingHooks& hooks);

// The finished article as the editor page shows it and the site receives it: the full stops
// of the article's own sentences become "。" (the inserted links and pictures keep their
// addresses), and every CR LF becomes "</p>".
std::string ShapeFinishedArticle(const ArticleDraft& draft);

} // namespace zendra
