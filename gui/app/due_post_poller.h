#pragma once

#include "gui/widgets/background_work.h"
#include "store/run_directory.h"

#include <QObject>
#include <QString>

namespace zendra {

// While the main window is open it publishes what the publishing queue has due, for every task,
// as zendra-cli publish-due does from a timer; the claim in the queue keeps the two from posting
// an item twice. One look at a time, on a worker, once a minute and whenever asked.
class DuePostPoller : public QObject {
    Q_OBJECT
public:
    explicit DuePostPoller(RunDirectory run, QObject* parent = nullptr);

    // Looks at the queue now; during a look, once more when it ends.
    void publishDue();

signals:
    // The posting-log lines of the posts a look made (CR LF).
    void logged(const QString& lines);
    // The queue file could not be opened; said at every look.
    void openFailed(const QString& error);
    // A look (and any asked for during it) has ended.
    void done();

private:
    // The look for due posts has ended: another one when asked for meanwhile, else done.
    void looked();

    RunDirectory m_run;
    bool m_looking = false;
    bool m_lookAgain = false;

    // Last: its worker is joined before what it reports to goes.
    ui::BackgroundWork m_work;
};

} // namespace zendra
