#include "gui/app/service_connection.h"

#include "gui/widgets/controls.h"

#include <QStringList>

#include <utility>

namespace zendra {

using ui::Qs;

ServiceConnection::ServiceConnection(std::shared_ptr<RewriteClient> client, ServiceSettings service, QObject* parent)
    : QObject(parent), m_client(std::move(client)), m_service(std::move(service))
{
}

void ServiceConnection::connectService()
{
    emit statusChanged(QStringLiteral("正在连接改写服务……"));
    const std::shared_ptr<RewriteClient> client = m_client;
    const ServiceSettings service = m_service;
    m_work.start([this, client, service](std::stop_token) {
        const ConnectOutcome outcome = ConnectToService(*client, service);
        ui::PostToUi(this, [this, outcome, service] { reportConnection(outcome, service); });
    });
}

void ServiceConnection::setSettingsProblems(const std::vector<std::string>& problems)
{
    QStringList lines;
    for (const std::string& problem : problems) {
        lines << Qs(problem);
    }
    m_settingsProblems = lines.join(QStringLiteral("；"));
    if (!m_settingsProblems.isEmpty()) {
        emit statusChanged(m_settingsProblems);
    }
}

void ServiceConnection::reportConnection(const ConnectOutcome& outcome, const ServiceSettings& service)
{
    const QString problems =
        m_settingsProblems.isEmpty() ? QString() : QStringLiteral("（%1）").arg(m_settingsProblems);
    if (outcome.connected) {
        emit statusChanged(QStringLiteral("已连接改写服务 %1:%2").arg(Qs(outcome.host)).arg(outcome.port) + problems);
        return;
    }
    emit statusChanged(
        QStringLiteral("无法连接改写服务（%1:%2，%3:%4）；启动 zendra-rewrited 后再按“原创”即可，无需重新打开程序")
            .arg(Qs(service.primaryHost))
            .arg(service.primaryPort)
            .arg(Qs(service.secondaryHost))
            .arg(service.secondaryPort) +
        problems);
}

} // namespace zendra
