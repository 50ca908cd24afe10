// The comparison view on the offscreen platform: the finished article's paragraphs stay lines.

#include "gui/widgets/comparison_view.h"

#include <QTextEdit>
#include <QtTest>

using zendra::ArticlePlainText;
using zendra::ComparisonView;

class TestComparisonView : public QObject {
    Q_OBJECT

private slots:
    void articleParagraphsStayLines_data();
    void articleParagraphsStayLines();
};

void TestComparisonView::articleParagraphsStayLines_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("text");
    // The shaping step ends each paragraph with "</p>" and opens none.
    QTest::newRow("paragraph ends") << QStringLiteral("第一段。</p>第二段。</p>第三段")
                                    << QStringLiteral("第一段。\n第二段。\n第三段");
    QTest::newRow("letter case and line breaks")
        << QStringLiteral("甲</P>乙<br>丙<BR/>丁") << QStringLiteral("甲\n乙\n丙\n丁");
    QTest::newRow("links stay text") << QStringLiteral("看<a href=\"http://x.test/\">番茄</a>。</p>完")
                                     << QStringLiteral("看番茄。\n完");
}

void TestComparisonView::articleParagraphsStayLines()
{
    QFETCH(QString, html);
    QFETCH(QString, text);
    QCOMPARE(ArticlePlainText(html), text);

    ComparisonView view;
    view.showArticle(QStringLiteral("原文一\n原文二"), html);
    QCOMPARE(view.rewriteBox()->toPlainText(), text);
    QCOMPARE(view.rewriteBox()->document()->blockCount(), text.count(QLatin1Char('\n')) + 1);
    QCOMPARE(view.sourceBox()->document()->blockCount(), 2);
}

QTEST_MAIN(TestComparisonView)
#include "test_comparison_view.moc"
