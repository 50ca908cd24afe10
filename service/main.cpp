// zendra-rewrited: the rewrite service the application calls.

#include "service/engine.h"
#include "service/rewrite_service.h"
#include "store/file_kinds.h"
#include "store/run_directory.h"
#include "text/ascii.h"
#include "text/command_line.h"
#include "text/numbers.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace zendra;

// Printed to standard output for --help and to standard error after a bad option. The defaults
// named in it are plain text: 8013 is set in parseOptions and the 4 calls and 30000 ms in
// LlmSettings, so a changed default has to be changed here too.
constexpr const char* kUsage =
    R"(usage: zendra-rewrited [options]

Rewrites articles for ZendraSEO. GET /health answers 200; POST /rewrite takes a
zlib-deflated GB18030 text and answers the same way.

  --listen HOST:PORT     address to serve (repeatable; default 127.0.0.1:8013;
                         port 0 takes a free port, named in the log)
  --key-file FILE        shared key, first line of FILE; calls without it get 401
  --key K                the same on the command line (visible to other users)
  --deadline-ms N        a rewrite not done after N ms answers "网络超时请重试"
                         (default 60000; 0 answers so at once)
  --workers N            rewrites done at the same time (default 2, at most 64)
  --seed N               the same text and seed always give the same rewrite
  --strength S           light, normal (default) or strong: how much is changed;
                         a request may ask for its own in X-Zendra-Strength
  --dict-dir DIR         cppjieba dictionaries (default: DATA/dict)
  --pangu-synonyms FILE  pangu pairs (default: DATA/synonyms/pangu.synonym.txt)
  --synonyms FILE        our synonym table (default: DATA/synonyms/synonyms.txt)
  --terms FILE           trade terms never split or changed (default:
                         DATA/synonyms/terms.txt)
  --language-model DIR   the folder of sunpinyin's lm_sc.t3g and pydict_sc.bin:
                         each change must fit its neighbours under this model
                         (default: where sunpinyin-data installs them)
  --backend B            builtin (default) or llm: paragraphs go to a language
                         model first, the built-in engine answers for any whose
                         answer fails the checks (a term lost, more than one
                         paragraph, length out of 0.8-1.3, a note) or errs
  --llm-endpoint URL     an OpenAI-compatible chat-completions address
  --llm-model NAME       the model to ask
  --llm-key-file FILE    its key, first line of FILE (never logged)
  --llm-concurrency N    calls to the model at the same time (default 4)
  --llm-timeout-ms N     one call's limit (default 30000)
  --until-stdin-closes   also stop when standard input closes: a program that
                         starts the service for its own lifetime passes a pipe,
                         so the service never outlives it, even killed
  --help                 this text

DATA is share/zendra beside the program's bin folder (../share/zendra); the
build keeps a copy there too. A missing or damaged data file ends the service
with a message naming it.

Logs one line per call to standard error: time, client, method, path, status,
bytes in and out, milliseconds; a control byte in a line as \xNN. Never the text
or the key. Stops cleanly on SIGTERM.
An address it cannot listen on (a port in use: "address in use") or a listener
that stops ends it with status 1 and a message naming the address.
)";

// What parseOptions gathers for main. It starts out with the defaults, so an option that is not
// given leaves its field as it is, and one given twice keeps the later value, except --listen,
// which adds an address each time.
struct Options {
    ServiceOptions service;
    EngineFiles files = DefaultEngineFiles();
    bool help = false;
    // Stays true even when a later --key-file replaces the key, because the first one was still
    // shown on the command line. The warning waits until the service exists to log it.
    bool keyOnCommandLine = false;
    bool untilStdinCloses = false;
    bool llmBackend = false;
    // Filled by the --llm-* options in whatever order they come, and copied into the service's
    // options only for --backend llm. Without that they are checked but have no effect.
    LlmSettings llm;
};

// The write end of standard input is gone (the program that started the service has ended).
// Anything written to it is read and dropped.
bool stdinClosed()
{
    // The zero timeout makes this a glance that never blocks, so the waiting loop in main can ask
    // on each turn.
    pollfd input{0, POLLIN, 0};
    // Zero means nothing has happened on the input, and an error of poll itself is also taken as
    // still open: only a clear sign of the end may stop the service.
    if (::poll(&input, 1, 0) <= 0) {
        return false;
    }
    // Unread bytes come before the hang-up signs, since a pipe can report both at once. One call
    // drops at most 256 bytes, so with 1000 bytes left by a writer that has gone, four calls drain
    // them and the fifth reports the end.
    if ((input.revents & POLLIN) != 0) {
        char buffer[256];
        const ssize_t got = ::read(0, buffer, sizeof buffer);
        return got == 0;
    }
    // Reached when there is nothing to read: POLLHUP is a pipe whose writer has gone, and POLLNVAL
    // a descriptor 0 that was never open.
    return (input.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// Reads the key for both --key-file and --llm-key-file. On failure it returns nothing and sets
// error, which names the file but never what it holds.
std::optional<std::string> readKeyFile(const std::string& path, std::string& error)
{
    // The administrator names the file; a link there (to a secrets store) is theirs.
    const std::optional<std::string> bytes = ReadPickedFileBytes(PathFromUtf8(path));
    if (!bytes) {
        error = "cannot read the key file " + path;
        return std::nullopt;
    }
    // Without a line break find_first_of gives npos and the whole file is the first line. Cutting
    // at \r as well as \n keeps a file with Windows line ends from adding a stray byte to the key.
    const std::string key(Trim(std::string_view(*bytes).substr(0, bytes->find_first_of("\r\n")), kBlanks));
    // An empty key must not get through: the service takes an empty key to mean that calls need
    // none, so a blank file would switch the check off.
    if (key.empty()) {
        error = "the key file " + path + " holds no key";
        return std::nullopt;
    }
    struct stat info {};
    // 077 covers all the rights of group and others: mode 0640 leaves 040 and warns, 0600 leaves 0
    // and does not. It is only a warning, and a stat that fails is passed over because the key has
    // already been read.
    if (::stat(path.c_str(), &info) == 0 && (info.st_mode & 077) != 0) {
        std::cerr << "zendra-rewrited: warning: " << path << " can be read by other users\n";
    }
    return key;
}

// A number option's value from low to high, or an error saying what the option wants.
bool numberOption(std::string_view name, const std::string& value, long long low, long long high, long long& out,
                  std::string_view wanted, std::string& error)
{
    const std::optional<long long> number = ParseNumber(value, low, high);
    // With limits 1 and 64, a --workers value of 65 gives "--workers wants a number from 1 to 64".
    // On failure out is left untouched.
    if (!number) {
        error = std::string(name) + " wants " + std::string(wanted);
        return false;
    }
    out = *number;
    return true;
}

// Goes through the arguments once, then fills in the default address and checks what depends on
// several options together. It returns false with error set at the first problem; options may be
// half filled by then, and main uses none of it.
bool parseOptions(int argc, char** argv, Options& options, std::string& error)
{
    static constexpr std::string_view kValueOptions[] = {
        "--listen",          "--key",           "--key-file",  "--deadline-ms",
        "--workers",         "--seed",          "--dict-dir",  "--pangu-synonyms",
        "--synonyms",        "--strength",      "--terms",     "--backend",
        "--language-model",  "--llm-endpoint",  "--llm-model", "--llm-key-file",
        "--llm-concurrency", "--llm-timeout-ms"};
    const std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--help" || args[i] == "-h") {
            // Parsing goes on after --help, so a wrong option later on the line still ends in an
            // error and status 2 instead of the help text.
            options.help = true;
            continue;
        }
        if (args[i] == "--until-stdin-closes") {
            options.untilStdinCloses = true;
            continue;
        }
        std::string_view name;
        OptionValue read;
        // The name found is a view into the static table, so it stays valid in the branches below.
        // It stays empty when no candidate matches, which is how an unknown option is told apart.
        for (const std::string_view candidate : kValueOptions) {
            read = ReadOptionAt(args, i, candidate);
            if (read.status != OptionValue::Status::Absent) {
                name = candidate;
                break;
            }
        }
        if (name.empty()) {
            error = "unknown option " + args[i];
            return false;
        }
        if (read.missing()) {
            error = std::string(name) + " needs a value";
            return false;
        }
        const std::string& value = read.value;
        long long number = 0;
        if (name == "--listen") {
            const std::optional<ListenAddress> address = ParseListenAddress(value);
            if (!address) {
                error = "--listen wants HOST:PORT, not " + value;
                return false;
            }
            options.service.listen.push_back(*address);
        } else if (name == "--key") {
            options.service.key = value;
            options.keyOnCommandLine = true;
        } else if (name == "--key-file") {
            const std::optional<std::string> key = readKeyFile(value, error);
            if (!key) {
                return false;
            }
            options.service.key = *key;
        } else if (name == "--deadline-ms") {
            // The upper limit is one day, 86,400,000 ms, which still fits the int it is cast to.
            if (!numberOption(name, value, 0, 24LL * 3600 * 1000, number, "a number of milliseconds", error)) {
                return false;
            }
            options.service.deadlineMs = static_cast<int>(number);
        } else if (name == "--workers") {
            if (!numberOption(name, value, 1, 64, number, "a number from 1 to 64", error)) {
                return false;
            }
            options.service.workers = static_cast<int>(number);
        } else if (name == "--seed") {
            // The limit of INT64_MAX keeps the value inside long long, so the cast to unsigned
            // changes nothing. A seed of 0 counts as given: the service asks whether there is a
            // seed, not whether it is other than zero.
            if (!numberOption(name, value, 0, INT64_MAX, number, "a non-negative number", error)) {
                return false;
            }
            options.service.seed = static_cast<std::uint64_t>(number);
        } else if (name == "--strength") {
            const std::optional<Strength> strength = ParseStrength(value);
            if (!strength) {
                error = "--strength wants light, normal or strong, not " + value;
                return false;
            }
            options.service.strength = *strength;
        } else if (name == "--backend") {
            if (value != "builtin" && value != "llm") {
                error = "--backend wants builtin or llm, not " + value;
                return false;
            }
            options.llmBackend = value == "llm";
        } else if (name == "--llm-endpoint") {
            // Only the scheme is looked at, and in lower case; the rest of the address is not
            // checked here.
            if (!value.starts_with("http://") && !value.starts_with("https://")) {
                error = "--llm-endpoint wants an http:// or https:// address";
                return false;
            }
            options.llm.endpoint = value;
        } else if (name == "--llm-model") {
            options.llm.model = value;
        } else if (name == "--llm-key-file") {
            const std::optional<std::string> key = readKeyFile(value, error);
            if (!key) {
                return false;
            }
            options.llm.key = *key;
        } else if (name == "--llm-concurrency") {
            if (!numberOption(name, value, 1, 64, number, "a number from 1 to 64", error)) {
                return false;
            }
            options.llm.concurrency = static_cast<int>(number);
        } else if (name == "--llm-timeout-ms") {
            if (!numberOption(name, value, 1, 600'000, number, "a number of milliseconds", error)) {
                return false;
            }
            options.llm.timeoutMs = static_cast<int>(number);
        } else if (name == "--language-model") {
            // One folder sets two files, so the model and its lexicon are replaced together.
            options.files.languageModel = PathFromUtf8(value) / "lm_sc.t3g";
            options.files.lexicon = PathFromUtf8(value) / "pydict_sc.bin";
        } else if (name == "--terms") {
            options.files.terms = PathFromUtf8(value);
        } else if (name == "--dict-dir") {
            options.files.dictDir = PathFromUtf8(value);
        } else if (name == "--pangu-synonyms") {
            options.files.panguSynonyms = PathFromUtf8(value);
        } else {
            // Only --synonyms is left at this point. A name added to kValueOptions without a
            // branch of its own would end up here and replace the synonym table's path.
            options.files.ownSynonyms = PathFromUtf8(value);
        }
    }
    // The default address is used only when none was given, so a single --listen replaces it
    // rather than adding to it.
    if (options.service.listen.empty()) {
        options.service.listen.push_back({"127.0.0.1", 8013});
    }
    // Checked after the loop so that the options may come in any order. The key is not required.
    // Copying the settings is what switches the model on: the service builds its LlmBackend only
    // when they are present.
    if (options.llmBackend) {
        if (options.llm.endpoint.empty() || options.llm.model.empty()) {
            error = "--backend llm needs --llm-endpoint and --llm-model";
            return false;
        }
        options.service.llm = options.llm;
    }
    return true;
}

} // namespace

// Returns 2 for a bad command line, 1 when loading, listening or a listener fails, and 0 for the
// help text or an ordinary stop.
int main(int argc, char** argv)
{
    Options options;
    std::string error;
    if (!parseOptions(argc, argv, options, error)) {
        std::cerr << "zendra-rewrited: " << error << "\n" << kUsage;
        return 2;
    }
    if (options.help) {
        std::cout << kUsage;
        return 0;
    }

    // Signals are taken by this thread alone: every thread started from here on inherits
    // the blocked set, and a write to a closed connection must not end the service.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // Blocking is also what lets sigtimedwait collect the signals below. One sent while the engine
    // is loading stays pending and is taken on the first turn of the loop.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    const auto loadStart = std::chrono::steady_clock::now();
    const std::unique_ptr<RewriteEngine> engine = RewriteEngine::load(options.files, error);
    if (!engine) {
        std::cerr << "zendra-rewrited: " << error << "\n";
        return 1;
    }
    const auto loadMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - loadStart).count();

    // The service keeps a reference to the engine, so it is declared after it and destroyed before
    // it. Its options are copied, which is why the log line below can still read them here.
    RewriteService service(*engine, options.service, std::cerr);
    if (options.keyOnCommandLine) {
        service.logLine("warning: a key given with --key can be read by other users (ps); prefer --key-file");
    }
    service.logLine("engine loaded in " + std::to_string(loadMs) + " ms, dictionaries in " +
                    PathToUtf8(options.files.dictDir) + ", " + std::to_string(engine->synonymCount()) +
                    " synonym entries, " + std::to_string(options.service.workers) + " workers, deadline " +
                    std::to_string(options.service.deadlineMs) + " ms" +
                    (options.service.key.empty() ? "" : ", key required"));
    if (!service.start(error)) {
        std::cerr << "zendra-rewrited: " << error << "\n";
        return 1;
    }
    // Waited for in slices, so that a listener that ends by itself ends the program within a
    // tenth of a second instead of leaving it running without that address.
    int signal = -1;
    const timespec slice{0, 100'000'000};
    // sigtimedwait returns the signal's number, 15 for SIGTERM, or -1 when the slice runs out, so
    // zero or less means keep waiting. The failure is looked at again after each slice.
    while (signal <= 0 && !service.failure()) {
        signal = sigtimedwait(&stopSignals, nullptr, &slice);
        // Asked only when the option is given, because a service started with /dev/null as its
        // input reads an end there at once and would stop within the first slice.
        if (signal <= 0 && options.untilStdinCloses && stdinClosed()) {
            service.logLine("stopping: standard input closed");
            break;
        }
    }
    // After a closed input or a failed listener signal is not positive, so no signal is named as
    // the reason.
    if (signal > 0) {
        service.logLine(std::string("stopping on ") + (signal == SIGTERM ? "SIGTERM" : "SIGINT"));
    }
    service.stop();
    service.wait();
    // Asked again after wait(), so a listener that failed while the program was already stopping
    // on a signal still ends it with status 1.
    if (const std::optional<std::string> failure = service.failure()) {
        std::cerr << "zendra-rewrited: " << *failure << "\n";
        return 1;
    }
    service.logLine("stopped");
    return 0;
}
