#pragma once

#include <QWidget>

class QLabel;
class QTextEdit;

namespace zendra {

// The visible text of a finished article, a line per paragraph.
QString ArticlePlainText(const QString& articleHtml);

// The source of a rewrite beside the rewrite itself, the changed spans of each highlighted, the
// two scrolling together: what a user looks at to judge how far the rewrite moved from the source.
class ComparisonView : public QWidget {
    Q_OBJECT
public:
    explicit ComparisonView(QWidget* parent = nullptr);

    // Both texts are plain text; the comparison is made here.
    void showTexts(const QString& source, const QString& rewrite);
    // The rewrite as the finished article's HTML, whose paragraphs end in "</p>" without an opening
    // tag: shown as plain text with a line break where each paragraph or "<br>" ends.
    void showArticle(const QString& source, const QString& articleHtml);

    QTextEdit* sourceBox() const { return m_source; }
    QTextEdit* rewriteBox() const { return m_rewrite; }

private:
    QTextEdit* m_source = nullptr;
    QTextEdit* m_rewrite = nullptr;
    bool m_syncing = false;
};

} // namespace zendra
