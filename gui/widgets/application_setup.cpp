#include "gui/widgets/application_setup.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace zendra::ui {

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

} // namespace

void SetUpApplication(QApplication& app)
{
    QApplication::setApplicationName(QStringLiteral("ZendraSEO"));
    // Qt's own dialogs follow the program's language, not the machine's.
    auto* translator = new QTranslator(&app);
    if (translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QApplication::installTranslator(translator);
    }
    app.setStyleSheet(QString::fromUtf8(kStyleSheet));
}

} // namespace zendra::ui
