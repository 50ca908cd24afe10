#pragma once

#include "gui/widgets/background_work.h"
#include "rewrite/rewrite_client.h"
#include "rewrite/service_settings.h"

#include <QObject>
#include <QString>

#include <memory>
#include <string>
#include <vector>

namespace zendra {

// The main window's connection to the rewrite service as its status bar tells it: the attempt
// in the background when the window opens, each outcome, and what could not be read in the
// service settings file.
class ServiceConnection : public QObject {
    Q_OBJECT
public:
    ServiceConnection(std::shared_ptr<RewriteClient> client, ServiceSettings service, QObject* parent = nullptr);

    // Connects on a worker; the outcome follows as a status text.
    void connectService();
    // What an attempt (this object's or a rewrite's own) came to, as the status bar says it.
    void reportConnection(const ConnectOutcome& outcome, const ServiceSettings& service);
    // What could not be read in the service settings file; every connection report keeps saying
    // it, since the defaults it fell back to decide where rewrites go.
    void setSettingsProblems(const std::vector<std::string>& problems);

signals:
    void statusChanged(const QString& text);

private:
    std::shared_ptr<RewriteClient> m_client;
    ServiceSettings m_service;
    QString m_settingsProblems;

    // Last: its worker is joined before what it reports to goes.
    ui::BackgroundWork m_work;
};

} // namespace zendra
