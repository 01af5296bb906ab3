#pragma once

#include <QRect>
#include <QWidget>

// Places and sizes are given in twips (1/1440 inch); the screen's logical resolution turns
// them into pixels, 15 twips a pixel at 96 dpi.
inline qreal twipsScale(const QWidget *widget)
{
    const qreal dpi = widget ? widget->logicalDpiX() : 96.0;
    return (dpi > 0 ? dpi : 96.0) / 1440.0;
}

inline int twips(const QWidget *widget, int value)
{
    return qRound(value * twipsScale(widget));
}

inline void placeInTwips(QWidget *control, int left, int top, int width, int height)
{
    const QWidget *reference = control->parentWidget() ? control->parentWidget() : control;
    control->setGeometry(twips(reference, left), twips(reference, top), twips(reference, width),
                         twips(reference, height));
}
