#pragma once

#include <QList>
#include <QString>

class QWidget;

namespace zendra::ui {

// Every message the application shows goes through here, with the icon and buttons its text
// calls for, so that a test can answer it before it opens.
enum class Icon { None, Information, Warning, Error, Question };
enum class Buttons { Ok, OkCancel, SaveDiscardCancel };
// Save and Discard come only from SaveDiscardCancel ("保存" / "不保存" / "取消").
enum class Answer { Ok, Cancel, Save, Discard };

// The caption of a box shown without a title of its own.
QString DefaultCaption();

// A modal message box; returns the button the user pressed (Cancel when the box was closed). The
// box is at least wide enough for its title beside a window manager's buttons.
Answer ShowMessage(QWidget* parent, const QString& text, const QString& title = {}, Icon icon = Icon::None,
                   Buttons buttons = Buttons::Ok);

struct ShownMessage {
    QString text;
    QString title; // the caption the box had
    Icon icon = Icon::None;
    Buttons buttons = Buttons::Ok;
};

// While one of these lives, no box opens: each message is recorded and answered from the
// queue, or once the queue is empty with the box's first button (Ok, or Save). For tests that run
// without anyone to click.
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
