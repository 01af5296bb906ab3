/*
 * Shows the layout of one document template, read from the source account set and, when one is
 * set, the target, and draws it as a Sketch on a canvas inside a scroll area. showTemplate starts
 * the read on a background Worker, and while a read is running only the most recently wanted id is
 * kept and read next. When the read ends, the handler stores the layouts and calls redraw, which
 * builds the Sketch for the chosen arrangement and zoom and writes the status line. The drawn
 * sketch can be exported through chooseExport.
 */
#include "gui/sketch/sketch_view.h"

#include "core/data/connection.h"
#include "gui/app/prompter.h"

#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <memory>

namespace
{

// Zoom choices in percent; redraw divides the chosen one by 100, so 150 gives a factor of 1.5.
const int kZooms[] = {25, 50, 75, 100, 150, 200, 300, 400};

} // namespace

SketchCanvas::SketchCanvas(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("canvas"));
}

void SketchCanvas::setSketch(const Sketch &sketch, double zoom)
{
    m_sketch = sketch;
    m_zoom = zoom;
    // The canvas takes the sketch's pixel size at this DPI and zoom, so the scroll area can scroll
    // over it; an empty sketch shrinks it to 1 by 1.
    resize(m_sketch.isEmpty() ? QSize(1, 1) : m_sketch.pixelSize(logicalDpiX(), m_zoom));
    update();
}

void SketchCanvas::paintEvent(QPaintEvent *)
{
    if (m_sketch.isEmpty())
        return;
    QPainter painter(this);
    m_sketch.paint(painter, logicalDpiX(), m_zoom);
}

SketchView::SketchView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("SketchView"));
    arrangement = new QComboBox(this);
    arrangement->setObjectName(QStringLiteral("arrangement"));
    arrangement->addItem(QStringLiteral("源账套"), SourceOnly);
    arrangement->addItem(QStringLiteral("目标账套"), TargetOnly);
    arrangement->addItem(QStringLiteral("并排"), SideBySide);
    arrangement->addItem(QStringLiteral("叠加"), Overlay);
    arrangement->setCurrentIndex(arrangement->findData(Overlay));
    zoom = new QComboBox(this);
    zoom->setObjectName(QStringLiteral("zoom"));
    for (int percent : kZooms)
        zoom->addItem(QStringLiteral("%1%").arg(percent), percent);
    zoom->setCurrentIndex(zoom->findData(100));
    exportButton = new QPushButton(QStringLiteral("导出…"), this);
    exportButton->setObjectName(QStringLiteral("export"));
    status = new QLabel(this);
    status->setObjectName(QStringLiteral("status"));
    status->setWordWrap(true);
    status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // No parent here: setWidget hands the canvas to the scroll area, which then owns it.
    canvas = new SketchCanvas;
    scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("scroll"));
    scroll->setWidget(canvas);
    scroll->setBackgroundRole(QPalette::Dark);

    auto *bar = new QHBoxLayout;
    auto *shown = new QLabel(QStringLiteral("显示(&S)："), this);
    shown->setBuddy(arrangement);
    auto *zoomLabel = new QLabel(QStringLiteral("缩放(&Z)："), this);
    zoomLabel->setBuddy(zoom);
    bar->addWidget(shown);
    bar->addWidget(arrangement);
    bar->addWidget(zoomLabel);
    bar->addWidget(zoom);
    bar->addStretch(1);
    bar->addWidget(exportButton);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addLayout(bar);
    layout->addWidget(scroll, 1);
    layout->addWidget(status);

    // Connected only after the starting indices are set, so building the combo boxes does not call
    // redraw; clear() then draws once.
    connect(arrangement, &QComboBox::currentIndexChanged, this, &SketchView::redraw);
    connect(zoom, &QComboBox::currentIndexChanged, this, &SketchView::redraw);
    connect(exportButton, &QPushButton::clicked, this, &SketchView::chooseExport);
    clear();
}

void SketchView::setDatabases(const QString &server, const QString &password, const QString &source,
                              const QString &target)
{
    m_server = server;
    m_password = password;
    m_source = source;
    m_target = target;
}

void SketchView::clear()
{
    m_sourceLayout.reset();
    m_targetLayout.reset();
    m_haveTarget = false;
    m_shownId = 0;
    redraw();
}

void SketchView::showTemplate(qint32 id)
{
    // Only the latest request is kept: while reading 5, asking for 7 and then 9 leaves 9 to be
    // read when 5 is done, and 7 is never read.
    if (reading()) {
        m_wanted = id;
        m_hasWanted = true;
        return;
    }
    startRead(id);
}

bool SketchView::reading() const
{
    return m_worker && m_worker->isRunning();
}

void SketchView::startRead(qint32 id)
{
    if (!m_worker)
        m_worker = new Worker(this);
    m_hasWanted = false;
    status->setText(QStringLiteral("正在读取单据模版 %1 的版式…").arg(id));
    setCursor(Qt::WaitCursor);
    // The source comes first and the target second, which is the order the finish handler takes
    // them out of read->layouts.
    QStringList databases{m_source};
    if (!m_target.isEmpty())
        databases << m_target;
    // The job owns what it reads into: the window may close before it has finished.
    const auto read = std::make_shared<LayoutRead>();
    connect(
        m_worker, &Worker::finished, this,
        [this, read, id] {
            unsetCursor();
            // A newer id was asked for during this read, so its result is dropped and the wanted
            // id is read instead; a repeat of the same id just shows this result.
            if (m_hasWanted && m_wanted != id) {
                startRead(m_wanted);
                return;
            }
            m_shownId = id;
            m_haveTarget = !m_target.isEmpty();
            m_sourceLayout.reset();
            m_targetLayout.reset();
            if (read->ok) {
                // QList::value gives a default-constructed element for a missing index, so a read
                // without a target leaves the target layout empty.
                m_sourceLayout = read->layouts.value(0);
                m_targetLayout = read->layouts.value(1);
            }
            redraw();
            if (!read->ok)
                status->setText(
                    QStringLiteral("无法读取单据模版 %1 的版式：%2").arg(id).arg(read->error));
            emit loaded();
        },
        Qt::SingleShotConnection);
    m_worker->start([read, id, databases, server = m_server, password = m_password,
                     at = m_target.isEmpty() ? m_source : m_target](Worker::Context &context) {
        Connection connection;
        if (!connection.open(LoginTarget{server, password, at})) {
            read->error = connection.lastError();
            return;
        }
        // Attached so that cancelling the worker can reach the open connection, and detached
        // before the connection goes out of scope.
        context.cancelToken().attach(&connection);
        *read = readLayouts(connection, id, databases);
        context.cancelToken().attach(nullptr);
    });
}

void SketchView::showLayout(const TemplateLayout &layout)
{
    // Shows a layout already in hand, without a read, as source only.
    m_shownId = layout.id;
    m_sourceLayout = layout;
    m_targetLayout.reset();
    m_haveTarget = false;
    redraw();
    emit loaded();
}

void SketchView::showMessage(const QString &text)
{
    // Clear comes first because its redraw writes the status line, which would replace the text.
    clear();
    status->setText(text);
}

void SketchView::redraw()
{
    const int mode = arrangement->currentData().toInt();
    // Without a target only the source can be shown (0 in the flags role: not selectable).
    for (int m : {TargetOnly, SideBySide, Overlay}) {
        const int row = arrangement->findData(m);
        arrangement->setItemData(row, m_haveTarget ? QVariant() : QVariant(0), Qt::UserRole - 1);
    }
    arrangement->setEnabled(m_haveTarget);
    // With the combo disabled, a mode left on Overlay or SideBySide still draws the source alone
    // through the !m_haveTarget branch.
    const double factor = zoom->currentData().toInt() / 100.0;
    Sketch sketch;
    QString text;
    if (!m_sourceLayout) {
        text = m_shownId ? QStringLiteral("源账套中没有单据模版 %1，无版式可画。").arg(m_shownId)
                         : QStringLiteral("选择一个单据模版查看其版式。");
    } else if (!m_haveTarget || mode == SourceOnly) {
        sketch = Sketch::ofTemplate(*m_sourceLayout);
    } else if (mode == TargetOnly) {
        if (m_targetLayout)
            sketch = Sketch::ofTemplate(*m_targetLayout);
        else
            text = QStringLiteral("目标账套中没有单据模版 %1：复制将整个新增。").arg(m_shownId);
    } else {
        sketch = Sketch::ofDifference(*m_sourceLayout, m_targetLayout,
                                      mode == Overlay ? Sketch::Arrangement::Overlay
                                                      : Sketch::Arrangement::SideBySide);
    }
    canvas->setSketch(sketch, factor);
    exportButton->setEnabled(!sketch.isEmpty());
    if (!sketch.isEmpty()) {
        QStringList parts;
        // The count of changes is given only for the side-by-side and overlay drawings.
        if (m_haveTarget && mode != SourceOnly && mode != TargetOnly)
            parts << (sketch.changes().isEmpty()
                          ? QStringLiteral("版式相同：复制不改变所画的任何地方。")
                          : QStringLiteral("复制将改变 %1 处。").arg(sketch.changes().size()));
        if (!sketch.omitted().isEmpty())
            parts << QStringLiteral("有 %1 处未画出或未按所存画出，见图下方。")
                         .arg(sketch.omitted().size());
        text = parts.join(QLatin1Char(' '));
    }
    status->setText(text);
}

bool SketchView::exportTo(const QString &path, QString *error) const
{
    // Exports what the canvas currently shows, at its zoom; error must point to a string.
    if (canvas->sketch().isEmpty()) {
        *error = QStringLiteral("没有可导出的版式。");
        return false;
    }
    return saveSketch(canvas->sketch(), path, canvas->zoom(), error);
}

void SketchView::chooseExport()
{
    // The suggested name carries the shown template's id and sits in the user's documents folder.
    const QString suggested = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) +
                              QStringLiteral("/模版%1版式.png").arg(m_shownId);
    const QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("导出版式"), suggested,
        QStringLiteral("PNG 图片 (*.png);;SVG 图形 (*.svg);;PDF 文档 (*.pdf)"));
    // An empty path means the dialog was cancelled.
    if (path.isEmpty())
        return;
    QString error;
    if (!exportTo(path, &error))
        prompter().information(this, QStringLiteral("提示信息"), error);
}
