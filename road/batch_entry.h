#pragma once

#include "rewrite/post_processing.h"
#include "rewrite/rewrite_job.h"
#include "store/run_directory.h"
#include "store/task_settings.h"

#include <filesystem>
#include <string>

namespace zendra {

// The road of one batch entry, the same for the batch window's two pages, zendra-cli batch and
// database rows: the replacement list on the content, the exchange with the service, the returned
// title, and the shaping steps in the batch's own order (BatchShaping says why). Writing the
// article and queueing it are the batch's (batch_worker.h).

struct BatchEntry {
    std::string title;
    std::string content;
    // The file the entry was read from, when it came from one: no output may replace it.
    std::filesystem::path source = {};
};

// The batch page's content boxes.
struct BatchSwitches {
    bool links = false;   // 插入超链接
    bool replace = false; // 内容替换
    bool images = false;  // 插入图片
};

enum class BatchArticleOutcome {
    Succeeded,
    TimeoutReply,      // the service answered its timeout text
    CallFailed,        // the service did not answer
    WriteFailed,       // no file could be written under a safe name
    EmptyEntry,        // nothing to rewrite: the content is empty or white space only
    ProtectedWordLost, // the reply lacked one of the task's protected words
};

// One entry through the batch's steps. Nothing is written; the pictures' addresses are taken from
// the task's list in the run directory at once (image_links.h), and a caller that does not keep
// the article gives them back with ReturnImageLinks.
struct BatchArticle {
    BatchArticleOutcome outcome = BatchArticleOutcome::Succeeded;
    std::string returnedTitle; // empty when the service returned none
    std::string text;          // the finished article (UTF-8), when Succeeded
    LineList pictures;         // the addresses the text holds, taken from the task's list
    // The addresses could not be recorded as used, so the article has no pictures: the file.
    std::string picturesNotTaken;
    std::string lostWord;                    // with ProtectedWordLost
    CallFailure failure = CallFailure::None; // with CallFailed
};
BatchArticle RewriteBatchArticle(const RunDirectory& runDirectory, const TaskSettings& settings,
                                 const BatchEntry& entry, const BatchSwitches& switches,
                                 const RewriteExchange& exchange, const RandomRow& randomRow);

} // namespace zendra
