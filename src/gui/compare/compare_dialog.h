#pragma once

#include "core/compare/template_compare.h"
#include "core/data/worker.h"

#include <QDialog>

class QLabel;
class QPushButton;
class QSortFilterProxyModel;
class QStandardItemModel;
class QTabWidget;
class QTableView;
class SketchView;

// The comparison window: per template what a copy would do to the target, and for the chosen
// template the differing VoucherTemplates columns and the row counts of the four tables, and
// under 版式 a sketch of its layout in source and target with what the copy changes marked.
// Reads only; it writes nothing.
class CompareDialog : public QDialog
{
    Q_OBJECT
  public:
    CompareDialog(QString server, QString password, QString source, QString target,
                  QList<CopyItem> items, QWidget *parent = nullptr);

    // Compares in a thread of its own, so the window stays painted; the list fills when it has
    // finished (comparing() is false again). A failure is said under "提示信息".
    void runCompare();
    bool comparing() const;
    const CompareResult &result() const { return m_result; }

    // Background of a status in the list.
    static QColor statusColor(CompareStatus status);

    QLabel *summary = nullptr;
    QPushButton *stopButton = nullptr;   // 停止比较: enabled while a compare runs
    QTableView *templates = nullptr;     // id, name, status; sortable
    QTableView *columns = nullptr;       // column, source value, target value
    QTableView *tables = nullptr;        // table, rows in source, rows in target, outcome
    QStandardItemModel *model = nullptr; // under templates, through proxy
    QSortFilterProxyModel *proxy = nullptr;
    QStandardItemModel *columnModel = nullptr;
    QStandardItemModel *tableModel = nullptr;
    QTabWidget *detailTabs = nullptr; // 差异, 版式
    SketchView *sketch = nullptr;     // read when its tab is shown

  private:
    void showTemplate(int index);
    void showResult(const CompareResult &result);
    void showSketch();

    QString m_server;
    QString m_password;
    QString m_source;
    QString m_target;
    QList<CopyItem> m_items;
    CompareResult m_result;
    // Closing the window waits for a compare under way; it reads only.
    Worker *m_worker = nullptr;
};

// Opens a comparison window for the given templates (it deletes itself when closed) and
// starts its compare once the window is up.
CompareDialog *openCompareDialog(QWidget *parent, const QString &server, const QString &password,
                                 const QString &source, const QString &target,
                                 const QList<CopyItem> &items);
