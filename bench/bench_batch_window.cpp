// The batch window against zendra-cli batch: 1,000 text files of 1,000 characters rewritten by a
// real zendra-rewrited (2 workers), once through the window (offscreen) and once through the
// command line, on the same files with the same options. Printed: both times, their ratio (goal:
// the window within 10% of the command line), and the longest time the window's event loop was
// held up while the files were read and while the run went on (goal: under 100 ms).
//
//   QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1 build/bin/bench_batch_window

#include "bench/corpus_pieces.h"
#include "bench/spawned_service.h"
#include "bench/stall_meter.h"
#include "gui/batch/batch_window.h"
#include "gui/widgets/application_setup.h"
#include "store/task_list.h"
#include "support/run_program.h"

#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

using namespace zendra;
using namespace zendra::bench;
namespace fs = std::filesystem;

// Builds one set of source files from the corpus, then puts them through the window and afterwards
// through the command line, both against the same service process and run directory. The window is
// driven through its own checkboxes and button, and waitFor turns its signals into blocking waits.
// The service, the task folder and the sources have to exist before the window is built. Each side
// writes to its own output folder, so their files can be counted separately.
constexpr std::size_t kFiles = 1000;
constexpr std::size_t kCharacters = 1000;
const std::string kTask = "bench";

// Runs the event loop until the signal comes (or a generous limit passes).
template <typename Signal> bool waitFor(BatchWindow& window, Signal signal)
{
    QEventLoop loop;
    QObject::connect(&window, signal, &loop, &QEventLoop::quit);
    // The loop is also the timer's context object, so when the signal comes first, the pending
    // timer goes away with the loop.
    QTimer::singleShot(std::chrono::minutes(30), &loop, &QEventLoop::quit);
    QElapsedTimer clock;
    clock.start();
    loop.exec();
    // exec() ends the same way for the signal and for the limit, so the result is judged by the
    // elapsed time.
    return clock.elapsed() < std::chrono::milliseconds(std::chrono::minutes(30)).count();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ui::SetUpApplication(app);

    // Port 0 lets the system pick a free port, which service.port() then reports. Declared before
    // the window, the service is also destroyed after it.
    SpawnedService service({ZENDRA_REWRITED_PATH, "--listen", "127.0.0.1:0", "--seed", "1", "--workers", "2"});
    if (service.port() == 0) {
        std::printf("the service did not start\n");
        return 1;
    }
    std::string all;
    for (const Article& article : LoadCorpus(ZENDRA_BENCH_CORPUS)) {
        all += article.body + "\n";
    }
    const fs::path root = fs::temp_directory_path() / "zendra-bench-batch-window";
    // The folder name is the same in every run, so what an interrupted run left is removed first;
    // old output files would otherwise be counted below.
    fs::remove_all(root);
    const RunDirectory run(root / "run");
    fs::create_directories(*run.taskFolder(kTask));
    WriteTaskList(run.taskListFile(), {kTask});
    const fs::path sources = root / "sources";
    fs::create_directories(sources);
    QStringList paths;
    std::vector<std::string> arguments;
    for (std::size_t i = 0; i < kFiles; ++i) {
        const fs::path file = sources / ("文章" + std::to_string(i) + ".txt");
        // The start handed to CorpusPiece moves by 997 per file: 0, 997, 1994 and so on. The
        // temporary stream closes at the end of the statement, so each file is complete before
        // anything reads it.
        std::ofstream(file, std::ios::binary) << CorpusPiece(all, i * 997, kCharacters);
        paths << QString::fromStdString(file.string());
        arguments.push_back(file.string());
    }

    // The window.
    ServiceSettings settings;
    settings.primaryPort = service.port();
    settings.secondaryPort = service.port();
    BatchWindow window(run, LoadTaskSettings(run, kTask, 0), std::make_shared<RewriteClient>(), settings);
    window.show();
    // Handles the events already queued by show() before the meter starts, so they don't count as
    // a stall of the reading.
    QCoreApplication::processEvents();
    StallMeter stalls;
    stalls.start();
    window.addFiles(paths);
    waitFor(window, &BatchWindow::entriesAdded);
    const double readingStall = stalls.stop();
    fs::create_directories(root / "out-window");
    window.setOutputFolder(QString::fromStdString((root / "out-window").string()));
    // The object names must follow those set in the window, as findChild returns null for a name
    // it can't match. The two boxes correspond to --links and --images below.
    window.findChild<QCheckBox*>(QStringLiteral("超链接选择框"))->setChecked(true);
    window.findChild<QCheckBox*>(QStringLiteral("插入图片选择框"))->setChecked(true);
    QElapsedTimer clock;
    // Meter and clock start before the click because click() runs directly connected handlers
    // before it returns.
    stalls.start();
    clock.start();
    window.findChild<QPushButton*>(QStringLiteral("开始批量原创按钮"))->click();
    const bool finished = waitFor(window, &BatchWindow::runFinished);
    const double windowSeconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    const double runStall = stalls.stop();

    // The command line, on the same files with the same options.
    fs::create_directories(root / "out-cli");
    std::vector<std::string> command = {ZENDRA_CLI_PATH,
                                        "--run-dir",
                                        run.root().string(),
                                        "--service",
                                        "127.0.0.1:" + std::to_string(service.port()),
                                        "batch",
                                        "--task",
                                        kTask,
                                        "--out",
                                        (root / "out-cli").string(),
                                        "--links",
                                        "--images"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const auto start = Clock::now();
    const test_support::ProgramResult cli = test_support::RunProgram(command);
    // Covers the whole child process, its startup included, while the window's clock began at the
    // click, after its files had been added.
    const double cliSeconds = MsSince(start) / 1000.0;

    // Counts the direct entries of a folder without descending, so a subfolder would count as one.
    // The folder must exist, or the iterator throws.
    const auto count = [](const fs::path& folder) {
        return std::distance(fs::directory_iterator(folder), fs::directory_iterator());
    };
    std::printf("%zu files of %zu characters, links and pictures on, service with 2 workers\n", kFiles, kCharacters);
    std::printf("  window:       %.1f s (%ld files written%s)\n", windowSeconds,
                static_cast<long>(count(root / "out-window")), finished ? "" : ", did not finish");
    std::printf("  zendra-cli:   %.1f s (%ld files written, exit %d)\n", cliSeconds,
                static_cast<long>(count(root / "out-cli")), cli.exitCode);
    // 11.0 s against 10.0 s gives 1.100, just within the goal. A missed goal is only printed and
    // doesn't change the exit code.
    std::printf("  window / cli: %.3f (goal: at most 1.10)\n", windowSeconds / cliSeconds);
    std::printf("  longest stall of the window: %.1f ms reading the files, %.1f ms during the run (goal: under "
                "100 ms)\n",
                readingStall, runStall);
    fs::remove_all(root);
    return 0;
}
