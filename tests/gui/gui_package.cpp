// 工具 → 导出所选模版 and 从文件导入模版, through the real event loop.
#include "gui_fixture.h"

#include "core/catalogue/selection_list.h"
#include "core/data/data_control.h"
#include "core/package/template_package.h"
#include "gui/main_window/fomjm.h"

#include <QAction>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

namespace
{
const QString kSource = QStringLiteral("ACCSET_001_2026");
const QString kTarget = QStringLiteral("ACCSET_002_2026");
// The four tables whose rows make up a template; rowsOf queries each of them for every identifier.
const QStringList kTables{"VoucherTemplates", "VoucherItems", "VoucherItems_Prn",
                          "VoucherFiexdLabel"};
} // namespace

class GuiPackage : public GuiTestBase
{
    Q_OBJECT
  private slots:
    void initTestCase() { startSimulator(); }
    void init() { startApp(); }
    void cleanup() { stopApp(); }

    void exportThenImportIntoTheTarget();

  private:
    QStringList rowsOf(const QString &db, const QList<int> &ids) const;
};

// The templates' rows in the four tables (labels without their identity column).
QStringList GuiPackage::rowsOf(const QString &db, const QList<int> &ids) const
{
    QStringList rows;
    // Rows are gathered per identifier, then per table, then sorted at the end, so comparing two
    // databases does not depend on the order in which rows come back.
    for (int id : ids)
        for (const QString &table : kTables)
            for (QVariantList row : sim.query(
                     db, QStringLiteral("select * from %1 where VT_ID = %2").arg(table).arg(id))) {
                if (table == QLatin1String("VoucherFiexdLabel"))
                    row.removeFirst();
                QStringList cells;
                for (const QVariant &v : row)
                    cells << (v.isNull() ? QStringLiteral("<NULL>") : v.toString());
                // Each line is prefixed with its table, e.g. "VoucherTemplates:12|…", so equal
                // cells from different tables never compare equal.
                rows << table + ':' + cells.join('|');
            }
    rows.sort();
    return rows;
}

void GuiPackage::exportThenImportIntoTheTarget()
{
    // 12 a display template, 11 a print one: both differ between the two account sets.
    const QList<int> ids{12, 11};
    // This guards the test: if the sets already matched, the final comparison would pass even
    // without an import.
    QVERIFY(rowsOf(kSource, ids) != rowsOf(kTarget, ids));
    loginAs(kSource, kTarget);
    take(ids);
    QTemporaryDir dir;
    // The save dialog is answered with this path, and the exported file is then expected at the
    // same path with .vtpl appended.
    prompts.fileName = dir.filePath("chosen");

    form()->actionExport->trigger();
    QCOMPARE(prompts.fileDialogs, QStringList{"导出所选模版"});
    const QString file = prompts.fileName + ".vtpl";
    QVERIFY2(prompts.texts().last().contains("已把 2 条单据模版导出到"),
             qPrintable(prompts.texts().join('\n')));
    QString error;
    // Reads the written file back without the window; on failure, error holds the reason that
    // QVERIFY2 prints.
    const std::optional<TemplatePackage> package = PackageFile::read(file, &error);
    QVERIFY2(package, qPrintable(error));
    QCOMPARE(package->templates.size(), 2);
    // The first stored template is 12, matching the order in which the ids were given to take
    // rather than ascending order.
    QCOMPARE(package->templates.at(0).id, 12);
    QCOMPARE(package->origin.database, kSource);

    // Imported into the login's target, the selection's rows replace the target's.
    const QStringList source = rowsOf(kSource, ids);
    // Clearing the messages makes first() below refer to the import's confirmation rather than the
    // export's notice.
    prompts.messages.clear();
    prompts.fileName = file;
    // Answers the overwrite question with yes so the import proceeds.
    prompts.answerYes = true;
    form()->actionImport->trigger();
    QCOMPARE(prompts.fileDialogs.last(), QStringLiteral("从文件导入模版"));
    // At least the confirmation and the closing notice must have been shown.
    QVERIFY(prompts.messages.size() >= 2);
    const FakePrompter::Message &confirmation = prompts.messages.first();
    QVERIFY(confirmation.yesNo);
    QVERIFY2(confirmation.informative.contains("覆盖 2 条"), qPrintable(confirmation.informative));
    QVERIFY2(prompts.texts().last().contains("导入完成"), qPrintable(prompts.texts().join('\n')));
    QCOMPARE(rowsOf(kTarget, ids), source);
}

QTEST_MAIN(GuiPackage)
#include "gui_package.moc"
