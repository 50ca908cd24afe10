// The message boxes on the offscreen platform: the save question's buttons, the room for a title,
// and what the recorder answers.

#include "gui/widgets/message_box.h"

#include <QApplication>
#include <QFontMetrics>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

using namespace zendra::ui;

class TestMessageBox : public QObject {
    Q_OBJECT

private slots:
    void saveQuestionHasChineseButtonsAndEachAnswers_data();
    void saveQuestionHasChineseButtonsAndEachAnswers();
    void aShortTextStillLeavesRoomForTheTitle();
    void theRecorderAnswersFromItsQueueThenWithTheFirstButton();
};

void TestMessageBox::saveQuestionHasChineseButtonsAndEachAnswers_data()
{
    QTest::addColumn<QString>("pressed");
    QTest::addColumn<int>("answer");
    QTest::newRow("save") << QStringLiteral("保存") << static_cast<int>(Answer::Save);
    QTest::newRow("discard") << QStringLiteral("不保存") << static_cast<int>(Answer::Discard);
    QTest::newRow("cancel") << QStringLiteral("取消") << static_cast<int>(Answer::Cancel);
}

void TestMessageBox::saveQuestionHasChineseButtonsAndEachAnswers()
{
    QFETCH(QString, pressed);
    QFETCH(int, answer);
    QStringList captions;
    QTimer::singleShot(0, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box != nullptr);
        for (QAbstractButton* button : box->buttons()) {
            captions << button->text();
        }
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == pressed) {
                button->click();
            }
        }
    });
    QCOMPARE(static_cast<int>(ShowMessage(nullptr, QStringLiteral("设置已修改"), QStringLiteral("关闭任务配置"),
                                          Icon::Question, Buttons::SaveDiscardCancel)),
             answer);
    captions.sort();
    QStringList expected{QStringLiteral("保存"), QStringLiteral("不保存"), QStringLiteral("取消")};
    expected.sort();
    QCOMPARE(captions, expected);
}

void TestMessageBox::aShortTextStillLeavesRoomForTheTitle()
{
    const QString title = QStringLiteral("删除所有关键词");
    int width = 0;
    int titleWidth = 0;
    QTimer::singleShot(0, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box != nullptr);
        width = box->width();
        titleWidth = QFontMetrics(box->font()).horizontalAdvance(title);
        box->button(QMessageBox::Ok)->click();
    });
    ShowMessage(nullptr, QStringLiteral("好"), title);
    // A window manager puts its buttons beside the title; the box leaves it that much more.
    QVERIFY2(width >= titleWidth + 120, qPrintable(QStringLiteral("%1 for %2").arg(width).arg(titleWidth)));
}

void TestMessageBox::theRecorderAnswersFromItsQueueThenWithTheFirstButton()
{
    MessageBoxRecorder boxes;
    boxes.queueAnswers({Answer::Discard});
    QCOMPARE(ShowMessage(nullptr, QStringLiteral("a"), {}, Icon::Question, Buttons::SaveDiscardCancel),
             Answer::Discard);
    QCOMPARE(ShowMessage(nullptr, QStringLiteral("b"), {}, Icon::Question, Buttons::SaveDiscardCancel), Answer::Save);
    QCOMPARE(ShowMessage(nullptr, QStringLiteral("c"), {}, Icon::None, Buttons::OkCancel), Answer::Ok);
    const QList<ShownMessage> shown = boxes.takeShown();
    QCOMPARE(shown.size(), qsizetype{3});
    QCOMPARE(shown.at(0).buttons, Buttons::SaveDiscardCancel);
    QCOMPARE(shown.at(2).title, DefaultCaption());
}

QTEST_MAIN(TestMessageBox)
#include "test_message_box.moc"
