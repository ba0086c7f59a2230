#pragma once

#include <QApplication>
#include <QIcon>
#include <QStyle>
#include <QWidget>

// Small helpers the pages build their controls with.
namespace widgets {

// A new child of parent carrying the object name that tests, help and
// assistive tools find it by.
template <typename T> T* named(QWidget* parent, const char* objectName) {
    auto* widget = new T(parent);
    widget->setObjectName(QString::fromLatin1(objectName));
    return widget;
}

// One of the style's standard pictures.
inline QIcon standardIcon(QStyle::StandardPixmap which) {
    return QApplication::style()->standardIcon(which);
}

} // namespace widgets
