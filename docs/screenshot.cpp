// zendra_screenshot: the picture of the main window in the README. Builds a demo run directory,
// rewrites an article through the rewrite service named on the command line and saves the
// screen once the editor page shows the result. Run it through docs/screenshot.sh (a virtual
// display and a local service).

#include "gui/app/main_window.h"
#include "gui/widgets/application_setup.h"
#include "gui/widgets/web_editor.h"
#include "store/file_kinds.h"
#include "store/task_files.h"
#include "store/task_list.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <iostream>

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    zendra::ui::SetUpApplication(app);
    if (argc < 3) {
        std::cerr << "usage: zendra_screenshot PORT OUTPUT.png\n";
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const QString output = QString::fromLocal8Bit(argv[2]);

    using namespace zendra;
    QTemporaryDir dir;
    const RunDirectory run(std::filesystem::path(dir.path().toStdString()));
    WebEditor::InstallEditorPage(run);
    WriteTaskList(run.taskListFile(), {"新闻站", "企业博客", "行业资讯"});
    std::filesystem::create_directories(*run.taskFolder("企业博客"));
    // As a task the program creates starts: letters kept, links where the keywords stand.
    WriteNewTaskDefaults(run, "企业博客");
    const auto file = [&](const char* name) { return *run.taskFile("企业博客", name); };
    WriteFlagFile(file("记录选择.txt"), true);
    WriteFlagFile(file("记录选择1.txt"), true);
    WriteValueFile(file("插入关键词.txt"), "3");
    WritePairListFile(file("关键词.txt"), {{"http://www.example.com/seo.html", "网站优化"}});

    ServiceSettings service;
    service.primaryPort = port;
    service.secondaryPort = port;
    MainWindow window(run, std::make_shared<RewriteClient>(), service);
    window.move(0, 0);
    window.show();
    QSignalSpy loaded(window.webEditor(), &WebEditor::editorPageLoaded);
    if (loaded.isEmpty() && !loaded.wait(30000)) {
        std::cerr << "the editor page did not load\n";
        return 1;
    }
    auto* tree = window.findChild<QTreeWidget*>(QStringLiteral("树型框1"));
    tree->setCurrentItem(tree->topLevelItem(1));
    window.findChild<QLineEdit*>(QStringLiteral("标题内容编辑框"))->setText(QStringLiteral("中小企业如何做好网站优化"));
    window.findChild<QPlainTextEdit*>(QStringLiteral("超级编辑框1"))
        ->setPlainText(QStringLiteral("网站优化是一项长期的工作，很多站长在做网站的时候，总是希望排名能够快速提升。\n"
                                      "但是搜索引擎的算法在不断变化，所以我们需要坚持更新原创内容，同时注意内容质量。\n"
                                      "对于中小企业来说，首先要明确网站的目标用户，然后围绕用户关心的问题组织文章。"));
    auto* status = window.findChild<QStatusBar*>(QStringLiteral("状态条1"));
    for (int i = 0; i < 300 && !status->currentMessage().contains(QStringLiteral("已连接")); ++i) {
        QEventLoop wait;
        QTimer::singleShot(100, &wait, &QEventLoop::quit);
        wait.exec();
    }
    QSignalSpy completed(&window, &MainWindow::rewriteCompleted);
    QSignalSpy shown(window.webEditor(), &WebEditor::articleShown);
    window.findChild<QPushButton*>(QStringLiteral("原创按钮4"))->click();
    if (!completed.wait(60000) || (shown.isEmpty() && !shown.wait(30000))) {
        std::cerr << "the rewrite did not finish\n";
        return 1;
    }
    // Let the page paint the article before the screen is read.
    QEventLoop settle;
    QTimer::singleShot(1500, &settle, &QEventLoop::quit);
    settle.exec();
    const QPixmap picture =
        window.screen()->grabWindow(0, 0, 0, window.frameGeometry().width(), window.frameGeometry().height());
    if (!picture.save(output)) {
        std::cerr << "cannot write " << output.toStdString() << "\n";
        return 1;
    }
    std::cout << "saved " << output.toStdString() << "\n";
    return 0;
}
