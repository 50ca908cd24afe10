#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace zendra::cli {

// Exit statuses, so that scripts can tell the failures apart.
enum Exit : int {
    kOk = 0,
    kUsage = 1,
    kNoTask = 2,
    kServiceDown = 3,
    kTimeout = 4,
    kArticleRefused = 5,
    kPublishFailed = 6,
    kSomeFailed = 7,
    kFileProblem = 8,        // a file cannot be read, or a folder named on the command line does not exist
    kAlreadyPublished = 9,   // the task has published the title before; --force posts it again
    kProtectedWordLost = 10, // the service's reply lacked a protected word: nothing published or used
    kBelowMinimum = 11,      // below the task's originality minimum: printed and saved, not published
    kHeldAsDuplicate = 12,   // like an article the task published or queued lately; --force posts it
};

// Options before the command, shared by every command.
struct GlobalOptions {
    std::optional<std::string> runDir;
    std::optional<std::string> serviceHost;
    std::optional<int> servicePort;
};

struct RewriteCommand {
    std::string task;
    std::string title;
    std::optional<std::string> articleFile; // standard input when absent
    bool force = false;     // post a title the task has published before, or a near-copy of a recent article
    bool keepTitle = false; // the service gives the title back as it came, whatever the task says
};

struct BatchCommand {
    std::string task;
    std::string outputFolder;
    bool links = false;
    bool replace = false;
    bool images = false;
    bool queue = false; // each written article also goes into the task's publishing queue
    std::vector<std::string> files;
};

struct HistoryCommand {
    std::string task;
};

struct PublishDueCommand {
    std::optional<std::string> task; // every task of the queue when absent
};

struct QueueCommand {
    std::string task;
};

// Shows the task's pace, after changing what is given.
struct PaceCommand {
    std::string task;
    std::optional<int> postsPerDay;
    std::optional<std::pair<int, int>> hours; // start and end minute of the day
    std::optional<int> gapMinutes;
    std::optional<int> spreadMinutes;
    std::optional<bool> randomOrder;
    std::optional<int> maxTries;
    std::optional<int> firstRetryMinutes;
};

// A command line read whole. When the program ends right here (help asked for, or a mistake),
// exitStatus says how, with the text for standard output or standard error.
struct CommandLine {
    std::optional<int> exitStatus;
    std::string output;
    std::string error;
    GlobalOptions global;
    std::variant<RewriteCommand, BatchCommand, HistoryCommand, PublishDueCommand, QueueCommand, PaceCommand> command;
};

CommandLine ParseCommandLine(std::vector<std::string> args);

} // namespace zendra::cli
