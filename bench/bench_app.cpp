// bench_app: the desktop application's start and task selection, on the offscreen platform
// (or a real display when there is one).
//   * from the process's start to the main window shown, and to the editor page loaded
//   * selecting a task whose folder holds 100,000 keywords and 100,000 image addresses, until
//     the window is idle again
// Run it several times for a cold and a warm start; every wait is bounded.

#include "gui/app/main_window.h"
#include "gui/app/task_tree.h"
#include "gui/widgets/web_editor.h"
#include "store/file_kinds.h"
#include "store/task_list.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>

namespace {

using namespace zendra;

// Milliseconds since the kernel started this process (field 22 of /proc/self/stat), so the
// loading of the libraries counts too.
double msSinceProcessStart()
{
    std::ifstream statFile("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
    }
    const double startSeconds = std::stod(field) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    std::ifstream uptimeFile("/proc/uptime");
    double uptime = 0;
    uptimeFile >> uptime;
    return (uptime - startSeconds) * 1000.0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);

    QTemporaryDir dir;
    const RunDirectory run(std::filesystem::path(dir.path().toStdString()));
    WebEditor::InstallEditorPage(run);
    const std::string big = "大任务";
    WriteTaskList(run.taskListFile(), {"小任务", big});
    std::filesystem::create_directories(*run.taskFolder("小任务"));
    std::filesystem::create_directories(*run.taskFolder(big));
    PairList keywords;
    LineList images;
    for (int i = 0; i < 100000; ++i) {
        keywords.emplace_back("http://www.example.com/k/" + std::to_string(i) + ".html", "关键词" + std::to_string(i));
        images.push_back("http://img.example.com/2026/12/" + std::to_string(i) + ".jpg");
    }
    WritePairListFile(*run.taskFile(big, "关键词.txt"), keywords);
    WriteLineListFile(*run.taskFile(big, "图片链接地址.txt"), images);

    const double beforeWindow = msSinceProcessStart();
    ServiceSettings service;
    service.primaryPort = service.secondaryPort = 1; // nobody: the connection fails at once
    MainWindow window(run, std::make_shared<RewriteClient>(), service);
    QSignalSpy pageLoaded(window.webEditor(), &WebEditor::editorPageLoaded);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window, 10000)) {
        std::cout << "the window was never shown\n";
        return 1;
    }
    const double shown = msSinceProcessStart();
    if (pageLoaded.isEmpty() && !pageLoaded.wait(30000)) {
        std::cout << "the editor page never loaded\n";
        return 1;
    }
    const double loaded = msSinceProcessStart();
    std::cout << "process start to main window shown: " << shown << " ms (window built and shown in "
              << shown - beforeWindow << " ms); to editor page loaded: " << loaded << " ms\n";

    auto* tree = window.findChild<QTreeWidget*>(QStringLiteral("树型框1"));
    for (int round = 0; round < 3; ++round) {
        tree->setCurrentItem(tree->topLevelItem(0));
        QCoreApplication::processEvents();
        QElapsedTimer timer;
        timer.start();
        tree->setCurrentItem(tree->topLevelItem(1));
        QCoreApplication::processEvents();
        const qint64 ms = timer.elapsed();
        std::cout << "selecting a task with 100000 keywords and 100000 image addresses: " << ms << " ms ("
                  << window.settings().keywords.size() << " keywords, " << window.settings().imageLinks.size()
                  << " addresses loaded)\n";
    }
    return 0;
}
