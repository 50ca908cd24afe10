// The keyword settings window with big lists, offscreen: how long until a task with 100,000
// keywords is shown, and how long the user-interface thread is held up at most while a 50 MB
// file of 1.5 million rows is imported, harvested rows are added, and a row is deleted.
//
//   QT_QPA_PLATFORM=offscreen build-rel/bin/bench_settings_windows

#include "bench/stall_meter.h"
#include "gui/settings/keyword_settings_window.h"
#include "gui/widgets/message_box.h"
#include "settings/related_keywords.h"
#include "store/file_kinds.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

namespace {

using namespace zendra;

using bench::StallMeter;

// Keeps the event loop turning on the calling thread until done() holds, and returns the
// milliseconds that took. The condition is tested before any event is handled, so one that already
// holds returns at once. There is no time limit: a condition that never comes true hangs the
// bench.
double runUntil(const std::function<bool()>& done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

// Row 7 is 24 bytes in UTF-8 and a row with a six-digit index is 34, which is how 50 MiB comes to
// about 1.5 million rows.
std::string row(std::size_t i)
{
    return "http://a.cn/" + std::to_string(i) + "||关键" + std::to_string(i) + "\r\n";
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ui::MessageBoxRecorder boxes;
    // Declared before the window, so the folder is removed only after the window has been
    // destroyed.
    QTemporaryDir dir;
    const RunDirectory run(std::filesystem::path(dir.path().toStdString()));
    const std::string task = "大任务";
    std::filesystem::create_directories(*run.taskFolder(task));

    PairList keywords;
    for (std::size_t i = 0; i < 100'000; ++i) {
        // Address and keyword both differ from what row() writes, so no imported row repeats one
        // listed here and the two counts can simply be added.
        keywords.emplace_back("http://www.example.com/" + std::to_string(i) + ".html", "关键词" + std::to_string(i));
    }
    WritePairListFile(*run.taskFile(task, "关键词.txt"), keywords);

    const std::filesystem::path importFile = dir.path().toStdString() + "/import.txt";
    std::size_t rows = 0;
    {
        // The enclosing block closes the stream, so the last buffered rows are in the file before
        // the import opens it.
        std::ofstream out(importFile, std::ios::binary);
        std::size_t bytes = 0;
        while (bytes < 50u * 1024 * 1024) {
            const std::string line = row(rows++);
            out << line;
            bytes += line.size();
        }
    }

    StallMeter meter;
    QElapsedTimer clock;
    // Started before the window is constructed, so the longest stall covers building it as well as
    // loading the list.
    meter.start();
    clock.start();
    KeywordSettingsWindow window(run, task);
    window.show();
    const double built = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    runUntil([&] { return window.loaded(); });
    const double usable = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    std::printf("open with 100,000 keywords: %.1f ms until usable (%.1f ms of it building the window), "
                "longest stall %.1f ms\n",
                usable, built, meter.stop());

    meter.start();
    window.importFile(QString::fromStdString(importFile.string()));
    // The wait below needs exactly this count: with 1,500,000 rows written it ends at 1,600,000
    // keywords.
    const std::size_t target = 100'000 + rows;
    const double imported = runUntil([&] { return window.keywords().size() == target; });
    const double importStall = meter.stop();
    std::printf("import of a 50 MB file (%zu rows): %.0f ms until the rows are listed, longest stall %.1f ms\n", rows,
                imported, importStall);

    // deleteRow is timed as a single call, so the answer to its message box has to be waiting
    // beforehand.
    boxes.queueAnswers({ui::Answer::Ok});
    meter.start();
    clock.restart();
    window.deleteRow(static_cast<int>(target / 2));
    const double deleted = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    runUntil([] { return true; });
    std::printf("delete one row of %zu: %.1f ms, longest stall %.1f ms\n", target, deleted, meter.stop());

    // A 5 MB result page whose related-searches block holds 10,000 links.
    std::string page = "<html><body>" + std::string(2u * 1024 * 1024, 'x') + "<th>相关搜索</th><th>";
    for (int i = 0; i < 10'000; ++i) {
        page += "<a href=\"/s?wd=" + std::to_string(i) + "\">相关" + std::to_string(i) + "</a>";
    }
    page += "</th></tr></table>";
    // Pads the page to 5 MiB behind the links. The min keeps the unsigned subtraction from
    // wrapping: a page already longer would get 0 bytes more.
    page.append(5u * 1024 * 1024 - std::min(page.size(), std::size_t{5} * 1024 * 1024), 'y');
    clock.restart();
    const std::size_t found = RelatedSearches(page).size();
    std::printf("related searches of a 5 MB page: %zu in %.1f ms (on the harvest worker)\n", found,
                static_cast<double>(clock.nsecsElapsed()) / 1e6);
    return 0;
}
