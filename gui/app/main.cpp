// zendra: the desktop application.

#include "gui/app/main_window.h"
#include "gui/images/test_image.h"
#include "gui/widgets/application_setup.h"
#include "gui/widgets/message_box.h"
#include "gui/widgets/web_editor.h"
#include "rewrite/local_service.h"
#include "rewrite/rewrite_client.h"
#include "rewrite/service_settings.h"
#include "store/file_kinds.h"
#include "store/run_directory.h"

#include <QApplication>
#include <QMetaObject>
#include <QPointer>

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    // Chromium refuses its sandbox to root and the editor page then never loads, with only
    // Chromium's own words on the terminal. The page runs no script and reads no file of its own,
    // so the program goes on without the sandbox and says why; it must be set before WebEngine starts.
    if (::geteuid() == 0 && std::getenv("QTWEBENGINE_DISABLE_SANDBOX") == nullptr) {
        ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
        std::cerr << "zendra: 以 root 身份运行，网页编辑器不能使用沙箱，已关闭沙箱运行；"
                     "请以普通用户身份运行 zendra\n";
    }
    // WebEngine shares its GL context with the widgets; it must be said before the application.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    zendra::ui::SetUpApplication(app);

    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        args.emplace_back(argv[i]);
    }
    const zendra::RunDirOption option = zendra::TakeRunDirOption(args);
    if (!option.ok) {
        std::cerr << "zendra: --run-dir 缺少文件夹\n用法: zendra [--run-dir 目录]\n";
        return 1;
    }
    const std::optional<zendra::RunDirectory> resolved = zendra::ResolveRunDirectory(option.directory);
    if (!resolved) {
        std::cerr << "zendra: " << zendra::kNoHomeFolderMessage << "\n";
        return 1;
    }
    const zendra::RunDirectory& run = *resolved;

    const bool writable = zendra::PrepareRunDirectory(run);
    if (writable) {
        zendra::WebEditor::InstallEditorPage(run);
        zendra::ui::EnsureTestImage(run);
    }

    auto client = std::make_shared<zendra::RewriteClient>();
    const zendra::LoadedServiceSettings loaded = zendra::LoadServiceSettings(run);
    const zendra::ServiceSettings& service = loaded.settings;
    client->initialise(service.key, service.strength);

    zendra::MainWindow window(run, client, service, zendra::BundledServiceProgram());
    window.setSettingsProblems(loaded.problems);
    window.show();
    // Files are read on worker threads too; the box opens on the window's thread.
    const QPointer<zendra::MainWindow> shown(&window);
    zendra::SetRefusedFileReporter([shown](const std::string& message) {
        std::cerr << "zendra: " << message << "\n";
        QMetaObject::invokeMethod(
            qApp,
            [shown, text = QString::fromStdString(message)] {
                if (shown) {
                    zendra::ui::ShowMessage(shown, text, {}, zendra::ui::Icon::Warning);
                }
            },
            Qt::QueuedConnection);
    });
    if (!writable) {
        zendra::ui::ShowMessage(
            &window,
            QStringLiteral("运行目录无法写入：%1\n任务和设置将无法保存，请用 --run-dir 选择可写的文件夹。")
                .arg(QString::fromStdString(zendra::PathToUtf8(run.root()))),
            {}, zendra::ui::Icon::Warning);
    }
    const int status = QApplication::exec();
    zendra::SetRefusedFileReporter({});
    client->close();
    return status;
}
