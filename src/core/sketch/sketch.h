#pragma once

#include "core/sketch/layout_diff.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QRectF>

class QPainter;

// A schematic of one template's stored geometry, or of a template in source and target: built
// once in twips, painted at any zoom on any paint device (widget, image, SVG, PDF). It draws
// what it can; what it could not draw is in omitted().
class Sketch
{
  public:
    enum class Arrangement { SideBySide, Overlay };

    static Sketch ofTemplate(const TemplateLayout &layout);
    // target nullopt: the copy adds the template, everything is marked added.
    static Sketch ofDifference(const TemplateLayout &source,
                               const std::optional<TemplateLayout> &target,
                               Arrangement arrangement);

    // Device pixels at a resolution (dots per inch) and zoom (1 = the stored size).
    QSize pixelSize(double dpi, double zoom) const;
    // Paints at the painter's origin.
    void paint(QPainter &painter, double dpi, double zoom) const;

    // What was stored but could not be drawn, or not where it is stored, and why.
    const QStringList &omitted() const { return m_omitted; }
    // The changes the picture marks, as lines (empty for one template).
    const QStringList &changes() const { return m_changes; }
    bool isEmpty() const { return m_shapes.isEmpty(); }

    // Colours of the marks, shared with the legend.
    static QColor markColor(int kinds);

    struct Shape {
        enum Kind { Box, Text, Line } kind = Box;
        QRectF rect; // twips; a line runs from topLeft to bottomRight
        QColor color;
        QColor fill; // invalid: none
        Qt::PenStyle style = Qt::SolidLine;
        qreal penWidth = 1; // pixels at zoom 1
        QString text;
        QFont font;            // family and style; the size is fontTwips
        qreal fontTwips = 180; // 9 points
        int flags = Qt::AlignLeft | Qt::AlignVCenter;
    };

  private:
    QList<Shape> m_shapes;
    QRectF m_extent; // twips
    QStringList m_omitted;
    QStringList m_changes;
    friend class SketchBuilder;
};

// 96 dpi, the zoom lowered where the picture would pass 8000 pixels a side (said in *note).
QImage sketchImage(const Sketch &sketch, double zoom, QString *note = nullptr);
// PNG, SVG or PDF by the path's extension; false with *error (nothing half-written is left).
bool saveSketch(const Sketch &sketch, const QString &path, double zoom, QString *error);
// Whether saveSketch() knows the path's extension.
bool sketchFormatKnown(const QString &path);
