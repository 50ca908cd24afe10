// The rewrite service's settings window against the real zendra-rewrited, and the main window's use
// of what it saves; the program's own service started by the main window.

#include "gui/app/main_window.h"
#include "gui/app/service_settings_window.h"
#include "gui/widgets/application_setup.h"
#include "gui/widgets/message_box.h"
#include "gui/widgets/web_editor.h"
#include "rewrite/local_service.h"
#include "service/service_process.h"
#include "store/file_kinds.h"
#include "support/stand_in_service.h"
#include "support/temp_dir.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace zendra;

namespace {

// Looks the control up by its object name among all descendants of the window. A missing name ends
// the whole test program through qFatal, so callers use the returned pointer without a null check;
// renaming a control in a window therefore stops the run here with the name printed.
template <typename W> W* child(QWidget* window, const char* name)
{
    W* w = window->findChild<W*>(QString::fromUtf8(name));
    if (w == nullptr) {
        qFatal("no control %s", name);
    }
    return w;
}

// The run directory of one test. The order of the members matters: run is built from dir.path(),
// so dir has to be constructed first, and it is destroyed last, taking the files on disk with it.
struct Run {
    QTemporaryDir dir;
    RunDirectory run{std::filesystem::path(dir.path().toStdString())};
};

// Settings with the given ports and key; hosts and strength keep the defaults of ServiceSettings.
// A test that needs others sets them on the result.
ServiceSettings at(int primary, int secondary, std::string key = {})
{
    ServiceSettings settings;
    settings.primaryPort = primary;
    settings.secondaryPort = secondary;
    settings.key = std::move(key);
    return settings;
}

// A port nobody holds once this returns.
int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed, so sin_port is 0 and bind lets the kernel pick an unused port, which getsockname
    // then reads back. The socket never listens, so the port can be bound again after the close. A
    // failure gives 0.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return 0;
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

// Presses the test button and returns the text of the result label. The wait counts only signals
// that arrive after it begins, so checked has to come through the event loop; one emitted inside
// click() would end in "(no outcome)" after 30 seconds.
QString testOutcome(ServiceSettingsWindow& window)
{
    QSignalSpy checked(&window, &ServiceSettingsWindow::checked);
    child<QPushButton>(&window, "测试连接按钮")->click();
    if (!checked.wait(30000)) {
        return QStringLiteral("(no outcome)");
    }
    return child<QLabel>(&window, "测试结果标签")->text();
}

} // namespace

// Each private slot is one test run by QTest::qExec. Every slot makes its own Run, so no settings
// file carries over from one test to the next. A failing QVERIFY or QCOMPARE returns from its slot
// at once, which lets later lines rely on what was checked before.
class ServiceSettingsWindowTest : public QObject {
    Q_OBJECT

private slots:
    void loadsTheFileMasksTheKeyAndTestsTheFields()
    {
        const test_support::TempDir keys;
        // The file ends in a newline that the key in the settings lacks; the successful connection
        // below shows that the service does not count it as part of the key.
        test_support::writeBytes(keys.path() / "key", "正确的密钥\n");
        test_support::ServiceProcess rewrited({"--key-file", (keys.path() / "key").string()});
        QVERIFY(rewrited.port() > 0);
        Run run;
        ServiceSettings written = at(rewrited.port(), rewrited.port(), "正确的密钥");
        written.secondaryHost = "::1";
        written.strength = RewriteStrength::Strong;
        QVERIFY(WriteServiceSettings(run.run, written));

        ServiceSettingsWindow window(run.run, QStringLiteral("已启动本机改写服务 127.0.0.1:8013"));
        window.show();
        QTRY_VERIFY(window.loaded());
        QCOMPARE(child<QLineEdit>(&window, "主机编辑框")->text(), QStringLiteral("127.0.0.1"));
        QCOMPARE(child<QSpinBox>(&window, "主端口编辑框")->value(), rewrited.port());
        QCOMPARE(child<QLineEdit>(&window, "备用主机编辑框")->text(), QStringLiteral("::1"));
        QCOMPARE(child<QComboBox>(&window, "强度组合框")->currentText(), QStringLiteral("强力（strong）：改动最多"));
        QCOMPARE(child<QLabel>(&window, "本机服务标签")->text(), QStringLiteral("已启动本机改写服务 127.0.0.1:8013"));
        auto* key = child<QLineEdit>(&window, "密钥编辑框");
        QCOMPARE(key->echoMode(), QLineEdit::Password);
        QCOMPARE(key->text(), QStringLiteral("正确的密钥"));
        QVERIFY(key->displayText() != key->text());

        const QString where = QStringLiteral("127.0.0.1:%1").arg(rewrited.port());
        QCOMPARE(testOutcome(window), QStringLiteral("已连接：%1 的改写服务接受了密钥和强度，试改写成功").arg(where));
        // Changed in the field only. The file still holds the right key, so a refusal proves that
        // the test button uses what the window shows and not what was saved.
        key->setText(QStringLiteral("错误的密钥"));
        QVERIFY(testOutcome(window).startsWith(QStringLiteral("密钥被拒绝：%1").arg(where)));

        const test_support::RefusingPort closed;
        child<QSpinBox>(&window, "主端口编辑框")->setValue(closed.port());
        // Both ports have to change, because the expected text reports a failure at both
        // addresses. The single arg fills both %1 markers, and the IPv6 host ::1 is shown in
        // brackets, as in [::1]:port.
        child<QSpinBox>(&window, "备用端口编辑框")->setValue(closed.port());
        QCOMPARE(testOutcome(window),
                 QStringLiteral("没有回答：127.0.0.1:%1 和 [::1]:%1 都连接不上").arg(closed.port()));
        // Only tried: the file is as it was, and the key went into no message.
        QCOMPARE(ReadServiceSettings(run.run), written);
        // Both the right and the wrong key contain this word, so one search covers the two.
        QVERIFY(rewrited.log().find("密钥") == std::string::npos);
    }

    void aHostWithItsPortIsRefusedBeforeAnythingIsWritten()
    {
        Run run;
        ServiceSettingsWindow window(run.run, {});
        QTRY_VERIFY(window.loaded());
        ui::MessageBoxRecorder boxes;
        child<QLineEdit>(&window, "备用主机编辑框")->setText(QStringLiteral("http://10.0.0.2:8014"));
        child<QPushButton>(&window, "保存按钮")->click();
        const QList<ui::ShownMessage> shown = boxes.takeShown();
        // Checked before shown[0] is read, since an empty list must not be indexed.
        QCOMPARE(shown.size(), 1);
        QVERIFY(shown[0].text.contains(QStringLiteral("“http://10.0.0.2:8014”不是主机名或地址")));
        QVERIFY(!std::filesystem::exists(ServiceSettingsFile(run.run)));
        QVERIFY(window.result() != QDialog::Accepted);
    }

    // Closing with an unsaved edit asks 保存 / 不保存 / 取消 and does what the answer says; without
    // one it closes at once.
    void closingWithUnsavedEditsAsks()
    {
        Run run;
        ServiceSettingsWindow window(run.run, {});
        window.show();
        QTRY_VERIFY(window.loaded());
        ui::MessageBoxRecorder boxes;
        // Nothing was edited since loading, so no question may appear.
        window.reject();
        QVERIFY(boxes.takeShown().isEmpty());
        QVERIFY(!window.isVisible());

        window.show();
        child<QSpinBox>(&window, "主端口编辑框")->setValue(18999);
        // Answers are queued before reject(), which asks and acts on the answer before it returns.
        boxes.queueAnswers({ui::Answer::Cancel});
        window.reject();
        QCOMPARE(boxes.takeShown().size(), 1);
        QVERIFY(window.isVisible());
        boxes.queueAnswers({ui::Answer::Discard});
        window.reject();
        QVERIFY(!window.isVisible());
        QVERIFY(!std::filesystem::exists(ServiceSettingsFile(run.run)));

        // The port is not typed again. The discarded 18999 is still in the field and still counts
        // as unsaved, so closing asks once more and Save writes it.
        window.show();
        boxes.queueAnswers({ui::Answer::Save});
        window.reject();
        QVERIFY(!window.isVisible());
        QCOMPARE(ReadServiceSettings(run.run).primaryPort, 18999);
    }

    // Save writes the file for its owner alone, and the main window's client goes where it says for
    // the very next call, with the strength it names.
    void savedSettingsTakeEffectAtOnce()
    {
        test_support::StandInService before([](const std::string&) { return std::string("旧"); });
        test_support::StandInService after([](const std::string&) { return std::string("新"); });
        Run run;
        WebEditor::InstallEditorPage(run.run);
        auto client = std::make_shared<RewriteClient>();
        MainWindow main(run.run, client, at(before.port(), before.port()));
        main.show();
        auto* status = child<QStatusBar>(&main, "状态条1");
        QTRY_VERIFY_WITH_TIMEOUT(status->currentMessage().contains(QStringLiteral("已连接改写服务")), 30000);
        QCOMPARE(ExchangeText(*client, "一", 10000).text, std::string("旧"));

        child<QPushButton>(&main, "服务设置按钮")->click();
        auto* window = main.findChild<ServiceSettingsWindow*>();
        QVERIFY(window != nullptr);
        QTRY_VERIFY(window->loaded());
        child<QSpinBox>(window, "主端口编辑框")->setValue(after.port());
        child<QSpinBox>(window, "备用端口编辑框")->setValue(after.port());
        child<QLineEdit>(window, "密钥编辑框")->setText(QStringLiteral("新密钥"));
        // Index 1 is the light strength, as the expected settings below require.
        child<QComboBox>(window, "强度组合框")->setCurrentIndex(1);
        child<QPushButton>(window, "保存按钮")->click();

        ServiceSettings expected = at(after.port(), after.port(), "新密钥");
        expected.strength = RewriteStrength::Light;
        // Compared without waiting: the file and the main window's connection must both be up to
        // date by the time the click returns.
        QCOMPARE(ReadServiceSettings(run.run), expected);
        QCOMPARE(main.serviceConnection().settings(), expected);
        struct stat info {};
        QCOMPARE(::stat(ServiceSettingsFile(run.run).c_str(), &info), 0);
        // The mask drops the file type bits and leaves the permissions: read and write for the
        // owner, nothing for group or others.
        QCOMPARE(info.st_mode & 0777, 0600u);
        QTRY_VERIFY_WITH_TIMEOUT(
            status->currentMessage().contains(QStringLiteral("已连接改写服务 127.0.0.1:%1").arg(after.port())), 30000);
        QCOMPARE(ExchangeText(*client, "二", 10000).text, std::string("新"));
        // One request each, 一 before the save and 二 after it. The connection checks behind the
        // status messages must not show up in this count.
        QCOMPARE(before.requests().size(), 1u);
        QCOMPARE(after.requests().size(), 1u);
    }

    // Nothing on the configured port of this machine: the main window starts the service beside it,
    // says so, rewrites through it, and stops it when it goes.
    void theMainWindowStartsItsOwnServiceAndStopsIt()
    {
        const int port = freePort();
        Run run;
        WebEditor::InstallEditorPage(run.run);
        auto client = std::make_shared<RewriteClient>();
        client->initialise("本机密钥");
        // Declared outside the block so that the process can still be looked up after the main
        // window is gone.
        pid_t pid = -1;
        {
            MainWindow main(run.run, client, at(port, port, "本机密钥"), ZENDRA_REWRITED_PATH);
            main.show();
            auto* status = child<QStatusBar>(&main, "状态条1");
            QTRY_VERIFY_WITH_TIMEOUT(status->currentMessage().contains(QStringLiteral("已连接改写服务")), 60000);
            QVERIFY(status->currentMessage().contains(QStringLiteral("已启动本机改写服务 127.0.0.1:%1").arg(port)));
            QVERIFY(main.serviceConnection().localService()->running());
            // Has to be read while the window lives, as the local service is reached through it.
            pid = main.serviceConnection().localService()->pid();
            QVERIFY(ExchangeText(*client, "这个方法非常重要。", 30000).ok);
        }
        // Signal 0 delivers nothing and only asks whether the process exists. An exited child that
        // was not yet waited for would still be found, so this also requires the window's teardown
        // to have reaped it.
        QVERIFY(::kill(pid, 0) != 0);
        QCOMPARE(ProbeRewritePort("127.0.0.1", port), PortAnswer::Nothing);
    }
};

int main(int argc, char** argv)
{
    // Qt requires this attribute to be set before the application object is constructed.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    ui::SetUpApplication(app);
    ServiceSettingsWindowTest test;
    // The number of failed tests becomes the exit code, so 0 means that all passed.
    return QTest::qExec(&test, argc, argv);
}

#include "test_service_settings_window.moc"
