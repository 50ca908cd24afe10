// The publishing windows, offscreen: how long each takes to open on a run directory with 200
// modules, and how long a list page of 5,000 categories takes from the click until the box is
// filled and the window idle again, with the longest time the event loop was held up.
//
//   QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1 build/bin/bench_publish_windows

#include "bench/stall_meter.h"
#include "gui/publish/cookie_capture_window.h"
#include "gui/publish/module_editor_window.h"
#include "gui/publish/publish_test_window.h"
#include "gui/publish/site_settings_window.h"
#include "gui/widgets/application_setup.h"
#include "gui/widgets/message_box.h"
#include "publish/modules.h"
#include "store/profile.h"
#include "support/raw_http_server.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace zendra;
using test_support::httpAnswer;
using test_support::RawExchange;
using test_support::RawHttpServer;

using bench::StallMeter;

double milliseconds(const QElapsedTimer& clock)
{
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

// From construction until the window has been shown and every event it caused was handled.
double timeToOpen(const std::function<std::unique_ptr<QWidget>()>& make)
{
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<QWidget> window = make();
    window->show();
    QCoreApplication::processEvents();
    const double opened = milliseconds(clock);
    window->close();
    window.reset();
    QCoreApplication::processEvents();
    return opened;
}

ModuleFields module(int i)
{
    ModuleFields m;
    m.listPage = "/admin/list.php?m=" + std::to_string(i);
    m.regionStart = "<select name=\"cat\">";
    m.regionEnd = "</select>";
    m.categoryPattern = "<option value=\"[栏目ID]\">[栏目名称]</option>";
    m.formData = "title=[标签:标题]&content=[标签:内容]||&author=[标签:作者]&cat=[标签:栏目id]&t=[系统时间戳]";
    m.publishPage = "/admin/post.php?cat=[标签:分类栏目id]";
    m.successMarker = "成功";
    m.failureMarker = "失败";
    return m;
}

} // namespace

int main(int argc, char** argv)
{
    // The browser of the cookie window needs it, as the program does.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    ui::SetUpApplication(app);
    ui::MessageBoxRecorder boxes;
    QTemporaryDir dir;
    const RunDirectory run(std::filesystem::path(dir.path().toStdString()));
    const std::string task = "站点";
    std::filesystem::create_directories(*run.taskFolder(task));

    std::vector<std::string> names;
    for (int i = 0; i < 200; ++i) {
        names.push_back("模块" + std::to_string(i));
        SaveModule(run, names.back(), module(i));
    }
    WriteModuleNames(run, names);
    WriteProfileValue(run.moduleNameList(), "预置模块", "&WordPress");

    // The first window of a kind pays for loading fonts and styles once; the figures are of the
    // second opening, as a user meets it after the program has started.
    const auto report = [](const char* what, const std::function<std::unique_ptr<QWidget>()>& make) {
        timeToOpen(make);
        std::printf("%s: %.1f ms to open\n", what, timeToOpen(make));
    };
    report("site publish settings, 200 modules", [&] { return std::make_unique<SiteSettingsWindow>(run, task); });
    report("module editor", [&] { return std::make_unique<ModuleEditorWindow>(run, names[150]); });
    report("publish test", [&] {
        return std::make_unique<PublishTestWindow>(EncodeProfileLines(module(150).formData),
                                                   [] { return PublishTestInput{}; });
    });
    report("cookie capture (browser included)", [&] { return std::make_unique<CookieCaptureWindow>(run); });

    // A list page whose category block holds 5,000 categories.
    std::string page = "<html><body><select name=\"cat\">";
    for (int i = 0; i < 5000; ++i) {
        page += "<option value=\"" + std::to_string(i) + "\">栏目" + std::to_string(i) + "</option>";
    }
    page += "</select></body></html>";
    RawHttpServer site([&page](RawExchange& e) {
        e.send(httpAnswer("HTTP/1.1 200 OK", "Content-Type: text/html; charset=utf-8\r\n", page));
    });

    SiteSettingsWindow window(run, task);
    window.show();
    QCoreApplication::processEvents();
    window.findChild<QLineEdit*>(QStringLiteral("网站地址编辑框1"))->setText(QString::fromStdString(site.origin()));
    auto* box = window.findChild<QComboBox*>(QStringLiteral("获取栏目id列表组合框3"));
    bool shown = false;
    QObject::connect(&window, &SiteSettingsWindow::categoriesShown, [&] { shown = true; });
    StallMeter meter;
    meter.start();
    QElapsedTimer clock;
    clock.start();
    window.findChild<QPushButton*>(QStringLiteral("获取栏目id列表按钮"))->click();
    while (!shown) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    QCoreApplication::processEvents();
    const double filled = milliseconds(clock);
    std::printf("category list of %d items (%zu KB page): %.1f ms from the click to an idle window, "
                "longest stall %.1f ms\n",
                box->count(), page.size() / 1024, filled, meter.stop());
    return 0;
}
