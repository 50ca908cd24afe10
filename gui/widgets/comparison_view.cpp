#include "gui/widgets/comparison_view.h"

#include "text/originality.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextEdit>
#include <QVBoxLayout>

#include <cmath>
#include <vector>

namespace zendra {

namespace {

// Removed text of the source and new text of the rewrite, in the colours editors use for them.
const QColor kRemovedColour(255, 210, 210);
const QColor kAddedColour(200, 240, 200);

QTextEdit* pane(QWidget* parent, const char* name)
{
    auto* box = new QTextEdit(parent);
    box->setObjectName(QString::fromUtf8(name));
    box->setReadOnly(true);
    box->setAcceptRichText(false);
    return box;
}

void highlight(QTextEdit* box, const QString& text, const std::vector<TextSpan>& spans, const QColor& colour)
{
    box->setPlainText(text);
    QTextCharFormat marked;
    marked.setBackground(colour);
    QTextCursor cursor(box->document());
    cursor.beginEditBlock();
    for (const TextSpan& span : spans) {
        cursor.setPosition(span.start);
        cursor.setPosition(span.start + span.length, QTextCursor::KeepAnchor);
        cursor.mergeCharFormat(marked);
    }
    cursor.endEditBlock();
}

} // namespace

QString ArticlePlainText(const QString& articleHtml)
{
    // A closing tag without its opening one ends no block for the HTML reader, so every paragraph
    // of the article would run into the next: each end becomes a line break first.
    static const QRegularExpression paragraphEnd(QStringLiteral("</p\\s*>"), QRegularExpression::CaseInsensitiveOption);
    QString html = articleHtml;
    html.replace(paragraphEnd, QStringLiteral("<br>"));
    QString text = QTextDocumentFragment::fromHtml(html).toPlainText();
    text.replace(QChar::LineSeparator, QLatin1Char('\n')).replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text;
}

ComparisonView::ComparisonView(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    for (auto [box, caption, name] :
         {std::tuple{&m_source, "原文", "对比原文框"}, std::tuple{&m_rewrite, "改写结果", "对比结果框"}}) {
        auto* column = new QVBoxLayout;
        column->setSpacing(2);
        column->addWidget(new QLabel(QString::fromUtf8(caption), this));
        *box = pane(this, name);
        column->addWidget(*box);
        layout->addLayout(column);
    }
    // The two panes scroll together, at the same share of their length: the texts differ in
    // length, so the same pixel offset would not show the same part of the article.
    const auto follow = [this](QTextEdit* from, QTextEdit* to) {
        connect(from->verticalScrollBar(), &QScrollBar::valueChanged, this, [this, from, to](int value) {
            if (m_syncing) {
                return;
            }
            m_syncing = true;
            const QScrollBar* source = from->verticalScrollBar();
            QScrollBar* target = to->verticalScrollBar();
            const double share = source->maximum() > 0 ? static_cast<double>(value) / source->maximum() : 0.0;
            target->setValue(static_cast<int>(std::lround(share * target->maximum())));
            m_syncing = false;
        });
    };
    follow(m_source, m_rewrite);
    follow(m_rewrite, m_source);
}

void ComparisonView::showTexts(const QString& source, const QString& rewrite)
{
    const ChangedSpans spans = CompareTexts(source.toStdString(), rewrite.toStdString());
    highlight(m_source, source, spans.source, kRemovedColour);
    highlight(m_rewrite, rewrite, spans.rewrite, kAddedColour);
}

void ComparisonView::showArticle(const QString& source, const QString& articleHtml)
{
    showTexts(source, ArticlePlainText(articleHtml));
}

} // namespace zendra
