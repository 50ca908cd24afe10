#pragma once

#include "gui/widgets/message_box.h"

#include <QObject>

#include <initializer_list>

class QAbstractItemModel;
class QWidget;

namespace zendra::ui {

// Whether a settings window holds edits that Save has not written. It counts every change made
// once watching starts, so a window starts watching after it has shown what it read; an edit
// undone by hand still counts.
class UnsavedEdits : public QObject {
    Q_OBJECT
public:
    explicit UnsavedEdits(QObject* parent) : QObject(parent) {}

    // The window's text boxes, check boxes, choice boxes and number boxes, hidden ones too (they are
    // saved as well), except read-only ones and those in skip: boxes that only feed a button.
    void watchControls(QWidget* window, std::initializer_list<const QWidget*> skip = {});
    void watchModel(QAbstractItemModel* model);

    void markEdited() { m_edited = true; }
    void markSaved() { m_edited = false; }
    bool any() const { return m_edited; }

private:
    bool m_edited = false;
};

// The question of a settings window closed with unsaved edits: Save, Discard or Cancel.
Answer AskToSaveBeforeClosing(QWidget* window);

} // namespace zendra::ui
