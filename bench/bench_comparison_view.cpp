// The main window's comparison of source and rewrite, offscreen: from handing the two texts of a
// 2000-character article to the view until it is drawn and the event loop is idle again.
//
//   QT_QPA_PLATFORM=offscreen build-rel/bin/bench_comparison_view

#include "gui/widgets/comparison_view.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QString corpus;
    const QDir folder(QStringLiteral(ZENDRA_BENCH_CORPUS));
    for (const QString& name : folder.entryList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name)) {
        QFile file(folder.filePath(name));
        if (file.open(QIODevice::ReadOnly)) {
            corpus += QString::fromUtf8(file.readAll());
        }
    }
    const QString source = corpus.left(2000);
    // A rewrite that changes a character or two in every short stretch, as a word-level rewrite
    // does: the comparison has many spans to mark.
    QString rewrite = source;
    for (qsizetype i = 3; i < rewrite.size(); i += 7) {
        if (rewrite[i].unicode() >= 0x4E00) {
            rewrite[i] = QChar(0x4E00 + (rewrite[i].unicode() * 7) % 0x5000);
        }
    }

    zendra::ComparisonView view;
    view.resize(632, 360);
    view.show();
    QCoreApplication::processEvents();
    std::vector<double> times;
    for (int round = 0; round < 20; ++round) {
        QElapsedTimer clock;
        clock.start();
        view.showTexts(round % 2 == 0 ? source : source.left(1990), rewrite);
        view.repaint();
        QCoreApplication::processEvents();
        times.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    std::printf("comparison view, 2000-character pair: median %.1f ms, worst %.1f ms to shown (20 rounds)\n",
                times[times.size() / 2], times.back());
    return 0;
}
