#pragma once

#include "core/data/worker.h"
#include "core/sketch/sketch.h"

#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;

// Paints a sketch at the widget's resolution and a zoom; as large as the sketch.
class SketchCanvas : public QWidget
{
    Q_OBJECT
  public:
    explicit SketchCanvas(QWidget *parent = nullptr);
    void setSketch(const Sketch &sketch, double zoom);
    const Sketch &sketch() const { return m_sketch; }
    double zoom() const { return m_zoom; }

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    Sketch m_sketch;
    double m_zoom = 1;
};

// The 版式 view: one template as a sketch of its layout, from the source alone or from source
// and target (each side, side by side, or one over the other), zoomable, exported to PNG, SVG
// or PDF. Rows are read off the window's thread; the view shows what it read last.
class SketchView : public QWidget
{
    Q_OBJECT
  public:
    enum Arrangement { SourceOnly, TargetOnly, SideBySide, Overlay };

    explicit SketchView(QWidget *parent = nullptr);

    // Where showTemplate() reads: the source and, when not empty, the target.
    void setDatabases(const QString &server, const QString &password, const QString &source,
                      const QString &target);
    // Reads the template's rows in a thread of its own and draws them; loaded() follows.
    // A template asked for while another is read is read next.
    void showTemplate(qint32 id);
    // Draws a layout at hand (a backup's rows): nothing is read.
    void showLayout(const TemplateLayout &layout);
    // Nothing to draw, and why.
    void showMessage(const QString &text);
    void clear();
    bool reading() const;
    qint32 shownId() const { return m_shownId; }

    // Writes the picture shown by the file's extension; false with *error.
    bool exportTo(const QString &path, QString *error) const;

    QComboBox *arrangement = nullptr;
    QComboBox *zoom = nullptr;
    QPushButton *exportButton = nullptr;
    QLabel *status = nullptr;
    QScrollArea *scroll = nullptr;
    SketchCanvas *canvas = nullptr;

  signals:
    // The rows of shownId() are read and drawn, or status says why not.
    void loaded();

  private:
    void startRead(qint32 id);
    void redraw();
    void chooseExport();

    QString m_server;
    QString m_password;
    QString m_source;
    QString m_target;
    qint32 m_shownId = 0;
    qint32 m_wanted = 0;
    bool m_hasWanted = false;
    std::optional<TemplateLayout> m_sourceLayout;
    std::optional<TemplateLayout> m_targetLayout;
    bool m_haveTarget = false;
    Worker *m_worker = nullptr;
};
