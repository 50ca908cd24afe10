/*
 * Tries to reach the rewrite service on a background worker and turns every outcome into status
 * text. An attempt copies what it needs, first lets the local service start if there is one, then
 * connects, and posts both results back to the UI thread. There showLocalOutcome stores a note and
 * reportConnection adds it, with any settings problems, to the connection message. The members are
 * therefore touched on the UI thread alone, and the local outcome has to be posted before the
 * connection report that quotes it.
 */
#include "gui/app/service_connection.h"

#include "gui/widgets/controls.h"

#include <QStringList>

#include <iostream>
#include <utility>

namespace zendra {

using ui::Qs;

ServiceConnection::ServiceConnection(std::shared_ptr<RewriteClient> client, ServiceSettings service,
                                     std::filesystem::path localProgram, QObject* parent)
    : QObject(parent), m_client(std::move(client)), m_service(std::move(service)),
      m_local(localProgram.empty() ? nullptr : std::make_shared<LocalService>(std::move(localProgram)))
{
}

void ServiceConnection::connectService()
{
    emit statusChanged(QStringLiteral("正在连接改写服务……"));
    // The worker gets its own copies, so useSettings can replace m_service while an attempt is
    // still running, and the shared pointers keep the client and the local service alive for it.
    const std::shared_ptr<RewriteClient> client = m_client;
    const std::shared_ptr<LocalService> local = m_local;
    const ServiceSettings service = m_service;
    m_work.start([this, client, local, service](std::stop_token stop) {
        if (local) {
            const LocalServiceOutcome started = local->ensure(
                service, std::chrono::duration_cast<std::chrono::milliseconds>(LocalService::kStartDeadline), stop);
            ui::PostToUi(this, [this, started] { showLocalOutcome(started); });
        }
        const ConnectOutcome outcome = ConnectToService(*client, service);
        // The settings travel with the outcome: a failure has to name the addresses this attempt
        // tried, not the ones m_service may hold by now.
        ui::PostToUi(this, [this, outcome, service] { reportConnection(outcome, service); });
    });
}

void ServiceConnection::useSettings(const ServiceSettings& service)
{
    m_service = service;
    // They were the file's as read at start-up; the window has just written good ones.
    m_settingsProblems.clear();
    // The note describes an attempt under the old settings; a report arriving before the new local
    // outcome would still quote it.
    m_localNote.clear();
    m_client->initialise(service.key, service.strength);
    // The order matters: the client has its new key and strength and has let go of its old service
    // before the new attempt is queued.
    m_client->disconnect();
    connectService();
}

void ServiceConnection::showLocalOutcome(const LocalServiceOutcome& outcome)
{
    const std::string text = LocalServiceText(outcome);
    // Stored even when empty, so that an attempt with nothing to say wipes the note of the one
    // before.
    m_localNote = Qs(text);
    if (!text.empty()) {
        // Also for a user who started the program from a terminal, and for whoever reads its output.
        std::cerr << "zendra: " << text << "\n";
        emit statusChanged(m_localNote);
    }
    emit localServiceReported(m_localNote);
}

void ServiceConnection::setSettingsProblems(const std::vector<std::string>& problems)
{
    QStringList lines;
    for (const std::string& problem : problems) {
        lines << Qs(problem);
    }
    // Problems "A" and "B" become "A；B"; an empty list gives an empty string, which clears the
    // earlier problems without sending a status text.
    m_settingsProblems = lines.join(QStringLiteral("；"));
    if (!m_settingsProblems.isEmpty()) {
        emit statusChanged(m_settingsProblems);
    }
}

void ServiceConnection::reportConnection(const ConnectOutcome& outcome, const ServiceSettings& service)
{
    QStringList notes;
    for (const QString& note : {m_localNote, m_settingsProblems}) {
        if (!note.isEmpty()) {
            notes << note;
        }
    }
    // With local note "A" and settings problem "B" this is "（A；B）"; with one of them it holds that
    // one alone, and with neither it is empty and the message ends without brackets.
    const QString said = notes.isEmpty() ? QString() : QStringLiteral("（%1）").arg(notes.join(QStringLiteral("；")));
    if (outcome.connected) {
        // The notes are appended after the arg() calls, so a percent sign and digit inside a note
        // cannot be taken for a place marker.
        emit statusChanged(QStringLiteral("已连接改写服务 %1:%2").arg(Qs(outcome.host)).arg(outcome.port) + said);
        return;
    }
    emit statusChanged(
        QStringLiteral("无法连接改写服务（%1:%2，%3:%4）；启动 zendra-rewrited 后再按“原创”即可，无需重新打开程序")
            .arg(Qs(service.primaryHost))
            .arg(service.primaryPort)
            .arg(Qs(service.secondaryHost))
            .arg(service.secondaryPort) +
        said);
}

} // namespace zendra
