#pragma once

#include <QList>
#include <QString>

class QWidget;

namespace zendra::ui {

// Every message the application shows goes through here, with the icon and buttons its text
// calls for, so that a test can answer it before it opens.
enum class Icon { None, Information, Warning, Error, Question };
enum class Buttons { Ok, OkCancel };
enum class Answer { Ok, Cancel };

// The caption of a box shown without a title of its own.
QString DefaultCaption();

// A modal message box; returns the button the user pressed (Cancel when the box was closed).
Answer ShowMessage(QWidget* parent, const QString& text, const QString& title = {}, Icon icon = Icon::None,
                   Buttons buttons = Buttons::Ok);

struct ShownMessage {
    QString text;
    QString title; // the caption the box had
    Icon icon = Icon::None;
    Buttons buttons = Buttons::Ok;
};

// While one of these lives, no box opens: each message is recorded and answered from the
// queue, or with Ok once the queue is empty. For tests that run without anyone to click.
class MessageBoxRecorder {
public:
    MessageBoxRecorder();
    ~MessageBoxRecorder();
    MessageBoxRecorder(const MessageBoxRecorder&) = delete;
    MessageBoxRecorder& operator=(const MessageBoxRecorder&) = delete;

    void queueAnswers(const QList<Answer>& answers);
    QList<ShownMessage> takeShown();
};

} // namespace zendra::ui
