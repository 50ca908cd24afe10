/*
 * Lets the user edit, try out and save the rewrite service's addresses, key and strength. The
 * constructor lays out the controls and has a worker read the settings file; showLoaded then fills
 * the fields and opens the window for use. Testing and saving both go through fields(), which
 * turns the controls into one ServiceSettings or refuses with a message. A test runs on the worker
 * with its own copy and returns through showCheck, while a save writes the file directly,
 * announces the settings and closes the window.
 */
#include "gui/app/service_settings_window.h"

#include "gui/widgets/controls.h"
#include "gui/widgets/message_box.h"
#include "gui/widgets/pair_list_view.h"
#include "text/host_port.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStringList>

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <utility>

namespace zendra {

namespace {

using ui::Place;
using ui::PlaceButton;
using ui::PlaceLabel;
using ui::Qs;

// The strength box's rows, in this order.
constexpr struct {
    // A row's position here is also its index in the combo box: showLoaded and fields() convert
    // between the two by position, so a new strength needs only a new row.
    RewriteStrength strength;
    const char* caption;
} kStrengths[] = {
    {RewriteStrength::ServiceDefault, "由改写服务决定"},
    {RewriteStrength::Light, "轻度（light）：多保留原文"},
    {RewriteStrength::Normal, "普通（normal）"},
    {RewriteStrength::Strong, "强力（strong）：改动最多"},
};

QSpinBox* placePort(QWidget* parent, const char* name, int x, int y)
{
    auto* port = Place<QSpinBox>(parent, name, x, y, 80, 24);
    // The spin box clamps to this range, so a port of 0 from the file would show as 1 and one of
    // 70000 as 65535.
    port->setRange(1, 65535);
    return port;
}

QString address(const std::string& host, int port)
{
    return Qs(HostPortText(host, port));
}

} // namespace

ServiceSettingsWindow::ServiceSettingsWindow(RunDirectory run, const QString& localNote, QWidget* parent)
    : QDialog(parent), m_run(std::move(run)), m_edits(new ui::UnsavedEdits(this))
{
    setWindowTitle(QStringLiteral("改写服务设置"));
    setFixedSize(420, 330);

    auto* hosts = Place<QGroupBox>(this, "服务地址分组框", 8, 6, 404, 90);
    hosts->setTitle(QStringLiteral("服务地址"));
    PlaceLabel(hosts, "主机标签", "主服务：", 10, 24, 64, 24);
    m_primaryHost = Place<QLineEdit>(hosts, "主机编辑框", 76, 24, 202, 24);
    PlaceLabel(hosts, "主端口标签", "端口", 284, 24, 30, 24);
    m_primaryPort = placePort(hosts, "主端口编辑框", 316, 24);
    PlaceLabel(hosts, "备用主机标签", "备用服务：", 10, 56, 64, 24);
    m_secondaryHost = Place<QLineEdit>(hosts, "备用主机编辑框", 76, 56, 202, 24);
    PlaceLabel(hosts, "备用端口标签", "端口", 284, 56, 30, 24);
    m_secondaryPort = placePort(hosts, "备用端口编辑框", 316, 56);
    m_primaryHost->setToolTip(QStringLiteral("127.0.0.1 时，本机没有改写服务在运行，程序会自己启动一个"));

    auto* call = Place<QGroupBox>(this, "调用分组框", 8, 102, 404, 90);
    call->setTitle(QStringLiteral("每次改写"));
    PlaceLabel(call, "密钥标签", "密钥：", 10, 24, 64, 24);
    m_key = Place<QLineEdit>(call, "密钥编辑框", 76, 24, 320, 24);
    // The key lets anyone have the service rewrite for them: typed blind, never shown again.
    m_key->setEchoMode(QLineEdit::Password);
    m_key->setPlaceholderText(QStringLiteral("改写服务不要求密钥时留空"));
    PlaceLabel(call, "强度标签", "改写强度：", 10, 56, 64, 24);
    m_strength = Place<QComboBox>(call, "强度组合框", 76, 56, 210, 24);
    for (const auto& row : kStrengths) {
        m_strength->addItem(QString::fromUtf8(row.caption));
    }

    auto* local = PlaceLabel(this, "本机服务标签", "", 12, 198, 396, 36);
    local->setWordWrap(true);
    // Set once from the text handed in; a local service outcome that arrives while the window is
    // open does not change it.
    local->setText(localNote);
    m_result = PlaceLabel(this, "测试结果标签", "", 12, 236, 396, 52);
    m_result->setWordWrap(true);
    m_result->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_result->setTextInteractionFlags(Qt::TextSelectableByMouse);

    m_test = PlaceButton(this, "测试连接按钮", "测试连接", 8, 296, 96, 28, "用上面填写的设置连接改写服务并改写一句话");
    m_save = PlaceButton(this, "保存按钮", "保存", 332, 296, 80, 28);
    connect(m_test, &QPushButton::clicked, this, &ServiceSettingsWindow::test);
    connect(m_save, &QPushButton::clicked, this, &ServiceSettingsWindow::save);

    // Both stay off until showLoaded has run; before that the fields are blank, and saving them
    // would replace the user's file with nothing useful.
    for (QWidget* control : std::initializer_list<QWidget*>{m_test, m_save}) {
        control->setEnabled(false);
    }
    // The run directory is captured by value, so the worker reads no member of the window; the
    // widgets are touched only in the posted call.
    m_work.start([this, run = m_run](std::stop_token) {
        LoadedServiceSettings loaded = LoadServiceSettings(run);
        ui::PostToUi(this, [this, loaded = std::move(loaded)] { showLoaded(loaded); });
    });
}

ServiceSettingsWindow::~ServiceSettingsWindow() = default;

void ServiceSettingsWindow::showLoaded(const LoadedServiceSettings& loaded)
{
    const ServiceSettings& settings = loaded.settings;
    m_primaryHost->setText(Qs(settings.primaryHost));
    m_primaryPort->setValue(settings.primaryPort);
    m_secondaryHost->setText(Qs(settings.secondaryHost));
    m_secondaryPort->setValue(settings.secondaryPort);
    m_key->setText(Qs(settings.key));
    // A strength that is not in the table matches no row and leaves the combo box where it was, on
    // the first row after construction.
    for (int row = 0; row < static_cast<int>(std::size(kStrengths)); ++row) {
        if (kStrengths[row].strength == settings.strength) {
            m_strength->setCurrentIndex(row);
        }
    }
    QStringList problems;
    for (const std::string& problem : loaded.problems) {
        problems << Qs(problem);
    }
    // One problem per line; when the file was read without any, this empties the label.
    m_result->setText(problems.join(QLatin1Char('\n')));
    m_test->setEnabled(true);
    m_save->setEnabled(true);
    m_loaded = true;
    // From here on a change is the user's.
    m_edits->watchControls(this);
}

// Discarding leaves the switch and closes through the base class, while any answer other than save
// or discard keeps the window open with its edits. The save path ends in accept(), not here, so
// the question is not asked twice.
void ServiceSettingsWindow::reject()
{
    if (m_edits->any()) {
        switch (ui::AskToSaveBeforeClosing(this)) {
        case ui::Answer::Save:
            // Closes once the file is written; a refused field or a failed write keeps the window.
            save();
            return;
        case ui::Answer::Discard:
            break;
        default:
            return;
        }
    }
    QDialog::reject();
}

// Checks the primary host first and stops at the first one refused, so the user sees one message
// at a time, with the focus in the box to correct. The ports need no check, since their spin boxes
// hold only numbers in range.
std::optional<ServiceSettings> ServiceSettingsWindow::fields()
{
    ServiceSettings settings;
    for (auto [box, host] :
         {std::pair{m_primaryHost, &settings.primaryHost}, std::pair{m_secondaryHost, &settings.secondaryHost}}) {
        const std::string text = box->text().trimmed().toStdString();
        if (!IsPlainHost(text)) {
            ui::ShowMessage(this,
                            QStringLiteral("“%1”不是主机名或地址：请只填写主机，不带 http:// 和端口").arg(Qs(text)));
            box->setFocus();
            return std::nullopt;
        }
        *host = text;
    }
    settings.primaryPort = m_primaryPort->value();
    settings.secondaryPort = m_secondaryPort->value();
    // Spaces around the key are dropped, as they are for the hosts; a pasted key with a trailing
    // blank is sent without it.
    settings.key = m_key->text().trimmed().toStdString();
    // A combo box without a selection reports -1, which becomes row 0 and so leaves the strength
    // to the service.
    settings.strength = kStrengths[std::max(0, m_strength->currentIndex())].strength;
    return settings;
}

void ServiceSettingsWindow::test()
{
    const std::optional<ServiceSettings> settings = fields();
    if (!settings) {
        return;
    }
    // Off until showCheck turns it on again, so a second test cannot be started from the button
    // while one is under way.
    m_test->setEnabled(false);
    m_result->setText(QStringLiteral("正在测试连接……"));
    // The tested settings go along by value: the fields stay editable during the test, and the
    // result has to name the addresses that were really tried.
    m_work.start([this, tried = *settings](std::stop_token) {
        const ServiceCheck check = CheckService(tried);
        ui::PostToUi(this, [this, check, tried] { showCheck(check, tried); });
    });
}

void ServiceSettingsWindow::showCheck(const ServiceCheck& check, const ServiceSettings& tried)
{
    using Status = ServiceCheck::Status;
    const QString where = address(check.host, check.port);
    switch (check.status) {
    case Status::Connected:
        m_result->setText(QStringLiteral("已连接：%1 的改写服务接受了密钥和强度，试改写成功").arg(where));
        break;
    case Status::NoAnswer:
        // The two-argument arg() fills both markers in one pass, so text in the first address is
        // not searched for the second marker.
        m_result->setText(
            QStringLiteral("没有回答：%1 和 %2 都连接不上")
                .arg(address(tried.primaryHost, tried.primaryPort), address(tried.secondaryHost, tried.secondaryPort)));
        break;
    case Status::KeyRefused:
        m_result->setText(QStringLiteral("密钥被拒绝：%1 的改写服务要求另一个密钥（系统服务的密钥在 "
                                         "/etc/zendra/rewrited.key）")
                              .arg(where));
        break;
    case Status::Failed:
        m_result->setText(
            QStringLiteral("%1 连接上了，但试改写失败：%2").arg(where, Qs(CallFailureText(check.failure))));
        break;
    }
    // Reached from every status, since each case breaks out of the switch; a return in one of them
    // would leave the test button disabled.
    m_test->setEnabled(true);
    emit checked();
}

void ServiceSettingsWindow::save()
{
    // The button is disabled until loading is done, but this function holds the rule itself for
    // any other way in.
    if (!m_loaded) {
        return;
    }
    const std::optional<ServiceSettings> settings = fields();
    if (!settings) {
        return;
    }
    // On failure the window stays open and the edits still count as unsaved, so closing it asks
    // again.
    if (!WriteServiceSettings(m_run, *settings)) {
        ui::ShowMessage(this, ui::WriteFailedMessage(std::string(kServiceSettingsFileName)), {}, ui::Icon::Warning);
        return;
    }
    // Only after the write succeeded: the edits are marked as saved, listeners get the very
    // settings the file now holds, and the window closes last.
    m_edits->markSaved();
    emit saved(*settings);
    accept();
}

} // namespace zendra
