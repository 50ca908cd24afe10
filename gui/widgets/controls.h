/*
 * Creates widgets at fixed positions as children of a given parent, which then owns them, and
 * turns UTF-8 text into QString. PlaceLabel and PlaceButton build on Place, which needs a widget
 * type that can be constructed from its parent alone.
 */
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QWidget>

namespace zendra::ui {

// Windows place their controls at fixed positions and give each the internal name that tests
// and tools find it by.

template <typename W> W* Place(QWidget* parent, const char* name, int x, int y, int w, int h)
{
    auto* widget = new W(parent);
    widget->setObjectName(QString::fromUtf8(name));
    widget->setGeometry(x, y, w, h);
    return widget;
}

inline QLabel* PlaceLabel(QWidget* parent, const char* name, const char* text, int x, int y, int w, int h)
{
    auto* label = Place<QLabel>(parent, name, x, y, w, h);
    label->setText(QString::fromUtf8(text));
    return label;
}

inline QPushButton* PlaceButton(QWidget* parent, const char* name, const char* text, int x, int y, int w, int h,
                                const char* tip = nullptr)
{
    auto* button = Place<QPushButton>(parent, name, x, y, w, h);
    button->setText(QString::fromUtf8(text));
    // Null means no tip; QString::fromUtf8 turns the rest into the tip's text.
    if (tip != nullptr) {
        button->setToolTip(QString::fromUtf8(tip));
    }
    return button;
}

inline QString Qs(std::string_view utf8)
{
    // The length is passed along because a string_view need not end in a zero byte.
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

} // namespace zendra::ui
