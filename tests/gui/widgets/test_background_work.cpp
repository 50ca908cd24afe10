// The worker threads of a window: what one job's exception leaves behind.

#include "gui/widgets/background_work.h"

#include <QRegularExpression>
#include <QTest>

#include <stdexcept>

using zendra::ui::BackgroundWork;
using zendra::ui::PostToUi;

class TestBackgroundWork : public QObject {
    Q_OBJECT

private slots:
    void jobThatThrowsLeavesTheApplicationRunning_data();
    void jobThatThrowsLeavesTheApplicationRunning();
};

void TestBackgroundWork::jobThatThrowsLeavesTheApplicationRunning_data()
{
    QTest::addColumn<bool>("standard");
    QTest::addColumn<QString>("warning");
    QTest::newRow("std::exception") << true << QStringLiteral("file vanished");
    QTest::newRow("anything else") << false << QStringLiteral("an exception that is no std::exception");
}

// Without the guard the exception ends the process (std::terminate) and this test program with it.
void TestBackgroundWork::jobThatThrowsLeavesTheApplicationRunning()
{
    QFETCH(bool, standard);
    QFETCH(QString, warning);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("background job ended on an exception: ") +
                                                          QRegularExpression::escape(warning)));
    BackgroundWork work;
    work.start([standard](std::stop_token) {
        if (standard) {
            throw std::runtime_error("file vanished");
        }
        throw 7;
    });
    QTRY_COMPARE(work.running(), std::size_t{0});

    // The same work object still runs jobs and hands their results to the user-interface thread.
    QObject window;
    int delivered = 0;
    work.start([&window, &delivered](std::stop_token) { PostToUi(&window, [&delivered] { delivered = 42; }); });
    QTRY_COMPARE(delivered, 42);
    work.waitAll();
}

QTEST_GUILESS_MAIN(TestBackgroundWork)
#include "test_background_work.moc"
