/*
 * A dialog compares the chosen templates between a source and a target account set as a Worker
 * job, then lists each template with a status colour; tabs below hold the selected template's
 * differing columns, its tables' row counts and a layout sketch. openCompareDialog creates it
 * self-deleting and queues runCompare for after it first shows. runCompare clears the list and
 * starts the job, whose finished signal passes the result to showResult, which fills the list. A
 * selected row maps through the sort proxy to the result index stored on its id cell, which drives
 * showTemplate and showSketch.
 */
#include "gui/compare/compare_dialog.h"

#include "gui/app/prompter.h"
#include "gui/sketch/sketch_view.h"

#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace
{

// Title of the box that reports a failed compare.
const QString kTitle = QStringLiteral("提示信息");
// Sort key of every cell: ids as numbers, statuses in the order of what the copy does.
constexpr int kSortRole = Qt::UserRole + 1;
// On the id cell: the template's position in the compare result.
constexpr int kIndexRole = Qt::UserRole + 2;
// Long texts are cut in the cell and shown whole in the tooltip.
constexpr int kCellTextLimit = 200;

// Each table here is read-only, selects one whole row at a time, hides row numbers and keeps every
// cell on one line.
QTableView *readOnlyTable(QWidget *parent, const char *name, QAbstractItemModel *model)
{
    auto *view = new QTableView(parent);
    view->setObjectName(QLatin1String(name));
    view->setModel(model);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->verticalHeader()->hide();
    view->setWordWrap(false);
    return view;
}

QWidget *titled(const QString &title, QWidget *content)
{
    // Created without a parent; adding it to a splitter reparents it.
    auto *box = new QGroupBox(title);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(content);
    return box;
}

// Example: a 250-character value shows its first 200 characters plus an ellipsis, with all 250 in
// the tooltip; shorter texts show unchanged.
QStandardItem *valueItem(const QVariant &value)
{
    const QString text = compareValueText(value);
    auto *item = new QStandardItem(
        text.size() > kCellTextLimit ? text.left(kCellTextLimit) + QStringLiteral("…") : text);
    item->setToolTip(text);
    return item;
}

QString tableOutcome(const TableComparison &t)
{
    // A table the copy would not write reads 不写入 whatever its row counts; otherwise differs picks
    // 不同 or 相同.
    if (!t.written)
        return QStringLiteral("不写入");
    return t.differs ? QStringLiteral("不同") : QStringLiteral("相同");
}

} // namespace

CompareDialog::CompareDialog(QString server, QString password, QString source, QString target,
                             QList<CopyItem> items, QWidget *parent)
    : QDialog(parent), m_server(std::move(server)), m_password(std::move(password)),
      m_source(std::move(source)), m_target(std::move(target)), m_items(std::move(items))
{
    setObjectName(QStringLiteral("CompareDialog"));
    setWindowTitle(QStringLiteral("比较所选模版：%1 → %2").arg(m_source, m_target));
    setWindowFlag(Qt::WindowMaximizeButtonHint);

    summary = new QLabel(this);
    summary->setObjectName(QStringLiteral("summary"));
    summary->setWordWrap(true);

    model = new QStandardItemModel(0, 3, this);
    model->setHorizontalHeaderLabels(
        {QStringLiteral("编号"), QStringLiteral("名称"), QStringLiteral("比较结果")});
    proxy = new QSortFilterProxyModel(this);
    proxy->setSourceModel(model);
    // Sorting uses kSortRole instead of the display text, so id 10 follows 9 rather than 1, and
    // statuses follow their enum order.
    proxy->setSortRole(kSortRole);
    templates = readOnlyTable(this, "templates", proxy);
    templates->setSortingEnabled(true);
    templates->sortByColumn(-1, Qt::AscendingOrder); // list order until the user sorts

    columnModel = new QStandardItemModel(0, 3, this);
    columnModel->setHorizontalHeaderLabels(
        {QStringLiteral("不同的列"), QStringLiteral("源账套"), QStringLiteral("目标账套")});
    columns = readOnlyTable(this, "columns", columnModel);

    tableModel = new QStandardItemModel(0, 4, this);
    tableModel->setHorizontalHeaderLabels({QStringLiteral("表"), QStringLiteral("源账套行数"),
                                           QStringLiteral("目标账套行数"),
                                           QStringLiteral("比较结果")});
    tables = readOnlyTable(this, "tables", tableModel);

    QHeaderView *header = templates->horizontalHeader();
    header->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(1, QHeaderView::Stretch);
    header->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    header = columns->horizontalHeader();
    header->setSectionResizeMode(1, QHeaderView::Stretch);
    header->setSectionResizeMode(2, QHeaderView::Stretch);

    auto *details = new QSplitter(Qt::Horizontal, this);
    details->addWidget(titled(QStringLiteral("VoucherTemplates 中不同的列"), columns));
    details->addWidget(titled(QStringLiteral("各表行数"), tables));
    details->setStretchFactor(0, 3);
    details->setStretchFactor(1, 2);
    sketch = new SketchView(this);
    // The sketch reads from the same server and account sets as the compare.
    sketch->setDatabases(m_server, m_password, m_source, m_target);
    detailTabs = new QTabWidget(this);
    detailTabs->setObjectName(QStringLiteral("detailTabs"));
    detailTabs->addTab(details, QStringLiteral("差异(&D)"));
    detailTabs->addTab(sketch, QStringLiteral("版式(&L)"));
    auto *split = new QSplitter(Qt::Vertical, this);
    split->addWidget(templates);
    split->addWidget(detailTabs);

    // A compare of thousands of templates takes a while on a slow link: it can be stopped.
    stopButton = new QPushButton(QStringLiteral("停止比较(&S)"), this);
    stopButton->setObjectName(QStringLiteral("stopButton"));
    // Enabled only while a job runs.
    stopButton->setEnabled(false);
    // Only asks the job to stop; the result still comes through the finished handler, which
    // disables the button again.
    connect(stopButton, &QPushButton::clicked, this, [this] {
        if (m_worker)
            m_worker->cancel();
        stopButton->setEnabled(false);
    });
    auto *top = new QHBoxLayout;
    top->addWidget(summary, 1);
    top->addWidget(stopButton);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(split, 1);
    resize(900, 640);

    // Row positions are those of the proxy; mapping the id cell back to the source model yields
    // kIndexRole, the result index, so a sorted list still shows the right details. No current row
    // gives -1, which clears them.
    connect(templates->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &current) {
                showTemplate(
                    current.isValid()
                        ? proxy->mapToSource(current.siblingAtColumn(0)).data(kIndexRole).toInt()
                        : -1);
            });
    // Switching to the sketch tab loads the sketch of the template already selected.
    connect(detailTabs, &QTabWidget::currentChanged, this, &CompareDialog::showSketch);
}

QColor CompareDialog::statusColor(CompareStatus status)
{
    switch (status) {
    case CompareStatus::New:
        return QColor(0xd4, 0xf4, 0xd4);
    case CompareStatus::Overwrite:
        return QColor(0xff, 0xe8, 0xb0);
    case CompareStatus::Same:
        return QColor(0xf0, 0xf0, 0xf0);
    case CompareStatus::NotCopied:
        return QColor(0xdc, 0xe6, 0xf4);
    case CompareStatus::NotInSource:
        return QColor(0xf8, 0xc8, 0xc8);
    }
    // Reached only for a value outside the enum; an invalid colour leaves the default background.
    return QColor();
}

void CompareDialog::runCompare()
{
    // Rows and details are cleared first, so an empty item list or a rerun shows nothing stale.
    model->removeRows(0, model->rowCount());
    showTemplate(-1);
    if (m_items.isEmpty()) {
        summary->setText(QStringLiteral("没有要比较的单据模版。"));
        return;
    }
    // While a job is running a second call stops here, after the list has already been cleared.
    if (comparing())
        return;
    // The worker is made once and reused by later runs; its progress text goes straight into the
    // summary.
    if (!m_worker) {
        m_worker = new Worker(this);
        connect(m_worker, &Worker::progress, this,
                [this](int, int, const QString &text) { summary->setText(text); });
    }
    summary->setText(QStringLiteral("正在比较…"));
    stopButton->setEnabled(true);
    setCursor(Qt::WaitCursor);
    // The job owns what it reads from: the window may close before it has finished.
    const auto pending = std::make_shared<CompareResult>();
    // SingleShotConnection: each run adds a handler bound to its own result and removed after it
    // fires, so a reused worker does not replay the handlers of earlier runs.
    connect(
        m_worker, &Worker::finished, this,
        [this, pending] {
            unsetCursor();
            stopButton->setEnabled(false);
            showResult(*pending);
        },
        Qt::SingleShotConnection);
    // Connection details and items are captured as copies and the result through the shared
    // pointer, so the job holds no reference to the dialog.
    m_worker->start([pending, server = m_server, password = m_password, source = m_source,
                     target = m_target, items = m_items](Worker::Context &context) {
        TemplateCompare compare(server, password, source, target, items);
        compare.setCancelToken(&context.cancelToken());
        compare.setProgress([&context](int done, int total) {
            context.report(done, total, compareProgressText(done, total));
        });
        *pending = compare.run();
    });
}

bool CompareDialog::comparing() const
{
    return m_worker && m_worker->isRunning();
}

void CompareDialog::showResult(const CompareResult &result)
{
    // Kept so that showTemplate and showSketch can index into it after the list is filled.
    m_result = result;
    // Stopped by the user: said in the window, no message box to click away.
    if (!m_result.ok && m_result.error == compareCancelledText()) {
        summary->setText(compareCancelledText());
        return;
    }
    if (!m_result.ok) {
        summary->setText(compareFailedText(m_result.error));
        // A real failure is shown both in the summary and in a message box.
        prompter().information(this, kTitle, compareFailedText(m_result.error));
        return;
    }
    summary->setText(compareCountsText(m_result));
    for (int i = 0; i < m_result.templates.size(); ++i) {
        const TemplateComparison &c = m_result.templates.at(i);
        auto *id = new QStandardItem(QString::number(c.id));
        id->setData(c.id, kSortRole);
        // i is the template's position in m_result.templates, the index that selection later reads
        // back.
        id->setData(i, kIndexRole);
        auto *name = new QStandardItem(c.name);
        name->setData(c.name, kSortRole);
        auto *status = new QStandardItem(compareStatusText(c.status));
        status->setData(int(c.status), kSortRole);
        const QList<QStandardItem *> row{id, name, status};
        // Every cell of a row gets the status colour, so the whole row shows the status.
        for (QStandardItem *item : row)
            item->setBackground(statusColor(c.status));
        model->appendRow(row);
    }
    // Selecting the proxy's first row, the top of the current sort, fires currentRowChanged and
    // fills the details; with no templates the index is invalid and nothing is selected.
    templates->setCurrentIndex(proxy->index(0, 0));
}

void CompareDialog::showTemplate(int index)
{
    columnModel->removeRows(0, columnModel->rowCount());
    tableModel->removeRows(0, tableModel->rowCount());
    // -1, or an index past the current result, only leaves the details empty.
    if (index < 0 || index >= m_result.templates.size())
        return;
    const TemplateComparison &c = m_result.templates.at(index);
    // Each differing column gives a row with its name and the source and target values, which
    // valueItem cuts to the cell limit.
    for (const ColumnDifference &d : c.columns)
        columnModel->appendRow(
            {new QStandardItem(d.column), valueItem(d.source), valueItem(d.target)});
    for (const TableComparison &t : c.tables) {
        tableModel->appendRow(
            {new QStandardItem(t.table), new QStandardItem(QString::number(t.sourceRows)),
             new QStandardItem(QString::number(t.targetRows)), new QStandardItem(tableOutcome(t))});
    }
    columns->resizeColumnToContents(0);
    tables->resizeColumnsToContents();
    // Refreshes the sketch when its tab is the one showing.
    showSketch();
}

void CompareDialog::showSketch()
{
    // Rows are read only for the tab in sight, and once per template.
    if (detailTabs->currentWidget() != sketch)
        return;
    const QModelIndex current = templates->currentIndex();
    // The same proxy-to-source mapping as the selection handler in the constructor.
    const int index = current.isValid()
                          ? proxy->mapToSource(current.siblingAtColumn(0)).data(kIndexRole).toInt()
                          : -1;
    if (index < 0 || index >= m_result.templates.size()) {
        sketch->clear();
        return;
    }
    const qint32 id = m_result.templates.at(index).id;
    // The sketch reloads only for a different template, or for the same one while it is still
    // reading.
    if (id != sketch->shownId() || sketch->reading())
        sketch->showTemplate(id);
}

CompareDialog *openCompareDialog(QWidget *parent, const QString &server, const QString &password,
                                 const QString &source, const QString &target,
                                 const QList<CopyItem> &items)
{
    auto *dialog = new CompareDialog(server, password, source, target, items, parent);
    // Deleted when closed; a job still running keeps its result alive through the shared pointer
    // it holds.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    // Once the window has been drawn.
    QTimer::singleShot(0, dialog, &CompareDialog::runCompare);
    // The pointer stays valid only until the user closes the window.
    return dialog;
}
