// zendra: the desktop application.

#include "app/main_window.h"
#include "rewrite/rewrite_client.h"
#include "rewrite/service_settings.h"
#include "store/run_directory.h"
#include "ui/message_box.h"
#include "ui/web_editor.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

// A light look shared by every window: the program's only skin.
constexpr const char* kStyleSheet = R"(
QWidget { font-family: "WenQuanYi Micro Hei", "Microsoft YaHei", sans-serif; font-size: 12px; }
QPushButton { padding: 2px 6px; }
QPushButton#原创按钮4 { font-weight: bold; }
QGroupBox { border: 1px solid #b8c4d0; border-radius: 3px; margin-top: 8px; }
QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 3px; }
QStatusBar { color: #305070; }
)";

// True when the program can keep its files there.
bool prepareRunDirectory(const std::filesystem::path& root)
{
    // The error code overload does not throw, and its result can go unread: if the folder could
    // not be made, opening the probe below fails and gives the answer.
    std::error_code error;
    std::filesystem::create_directories(root, error);
    const std::filesystem::path probe = root / ".zendra-write-probe";
    FILE* file = std::fopen(probe.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    std::fclose(file);
    // A probe that cannot be removed does not change the answer; "wb" simply empties a leftover
    // one at the next start.
    std::filesystem::remove(probe, error);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // WebEngine shares its GL context with the widgets; it must be said before the application.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ZendraSEO"));

    // Read after QApplication is built, because Qt takes the options it knows out of argc and
    // argv; index 0 is the program's own path.
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        args.emplace_back(argv[i]);
    }
    const zendra::RunDirOption option = zendra::TakeRunDirOption(args);
    const zendra::RunDirectory run = zendra::ResolveRunDirectory(option.directory);

    // Qt's own buttons and dialogs speak the user's language.
    QTranslator qtTranslator;
    // The locale is fixed to Chinese (China), whatever the system's is. If no catalogue is found,
    // Qt's own texts stay untranslated and startup goes on.
    if (qtTranslator.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QApplication::installTranslator(&qtTranslator);
    }
    app.setStyleSheet(QString::fromUtf8(kStyleSheet));

    // Kept for later: an unwritable folder skips the editor page but does not end the program, and
    // the warning waits until there is a window to own it.
    const bool writable = prepareRunDirectory(run.root());
    if (writable) {
        zendra::WebEditor::InstallEditorPage(run);
    }

    auto client = std::make_shared<zendra::RewriteClient>();
    const zendra::ServiceSettings service = zendra::ReadServiceSettings(run);
    client->initialise(service.key);

    zendra::MainWindow window(run, client, service);
    window.show();
    if (!writable) {
        zendra::ui::ShowMessage(
            &window,
            QStringLiteral("运行目录无法写入：%1\n任务和设置将无法保存，请用 --run-dir 选择可写的文件夹。")
                .arg(QString::fromStdString(zendra::PathToUtf8(run.root()))),
            {}, zendra::ui::Icon::Warning);
    }
    // Blocks until the event loop ends. The client is closed while the window still exists, since
    // locals are destroyed in reverse order only after the return.
    const int status = QApplication::exec();
    client->close();
    return status;
}
