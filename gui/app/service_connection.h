#pragma once

#include "gui/widgets/background_work.h"
#include "rewrite/local_service.h"
#include "rewrite/rewrite_client.h"
#include "rewrite/service_settings.h"

#include <QObject>
#include <QString>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zendra {

// The main window's connection to the rewrite service as its status bar tells it: the attempt
// in the background when the window opens, each outcome, and what could not be read in the
// service settings file. Given a service program, it starts that program on this machine when the
// settings name this machine and nothing answers there, and stops it when it goes.
class ServiceConnection : public QObject {
    Q_OBJECT
public:
    ServiceConnection(std::shared_ptr<RewriteClient> client, ServiceSettings service,
                      std::filesystem::path localProgram = {}, QObject* parent = nullptr);

    // The settings the rewrites use now.
    const ServiceSettings& settings() const { return m_service; }
    // Connects on a worker (starting the local service first where that is called for); the outcome
    // follows as a status text.
    void connectService();
    // New settings from the service settings window: the client takes the key and strength at once,
    // forgets its service and connects anew; the next rewrite goes where the settings say.
    void useSettings(const ServiceSettings& service);
    // What an attempt (this object's or a rewrite's own) came to, as the status bar says it.
    void reportConnection(const ConnectOutcome& outcome, const ServiceSettings& service);
    // What could not be read in the service settings file; every connection report keeps saying
    // it, since the defaults it fell back to decide where rewrites go.
    void setSettingsProblems(const std::vector<std::string>& problems);
    // What became of the local service at the last attempt; empty when there was nothing to say.
    const QString& localNote() const { return m_localNote; }
    // The local service this object started and runs; nothing when it runs none.
    const LocalService* localService() const { return m_local.get(); }

signals:
    void statusChanged(const QString& text);
    // The local service's outcome of an attempt, for a window that shows it (empty: nothing to say).
    void localServiceReported(const QString& text);

private:
    void showLocalOutcome(const LocalServiceOutcome& outcome);

    std::shared_ptr<RewriteClient> m_client;
    ServiceSettings m_service;
    QString m_settingsProblems;
    // What became of the local service, said with every connection report like the problems.
    QString m_localNote;
    std::shared_ptr<LocalService> m_local;

    // Last: its worker is stopped and joined before what it reports to goes (the local service is
    // stopped after it, when the last holder lets it go).
    ui::BackgroundWork m_work;
};

} // namespace zendra
