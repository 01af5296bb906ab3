/*
 * Drives the main window's copy button (CmdOK) end to end against a SimServer. It covers the
 * version gate and the empty-selection refusal, the Yes/No confirmation, a successful copy, an
 * injected insert failure and a cancelled long run. Each test logs in with kSource and kTarget,
 * puts templates into the selection with take, clears the simulator's log and clicks CmdOK. It
 * then checks the FakePrompter's recorded messages and the statements or rows the simulator saw.
 * init resets the version row to 852 before every test, so a test that changes it does not carry
 * over into the next.
 */
#include "gui_fixture.h"

#include "copy/copy_engine.h"

#include "copy/copy_run.h"
#include "data/data_control.h"
#include "main_window/fomjm.h"
#include "main_window/selection_list.h"

#include <QApplication>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTest>
#include <QTimer>

namespace
{
// Every test logs in with this pair, and rows read from both are compared to tell copied templates
// from untouched ones.
const QString kSource = QStringLiteral("ACCSET_001_2026");
const QString kTarget = QStringLiteral("ACCSET_002_2026");

// Scans the simulator's log for a LOGIN entry on this database, ignoring case; a refused copy must
// never have connected to the target.
bool loggedInTo(const SimServer &sim, const QString &database)
{
    for (const SimServer::LogEntry &e : sim.log()) {
        if (e.kind == QLatin1String("LOGIN") &&
            e.database.compare(database, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Statements that change a table (the compare before the confirmation only reads).
QStringList writes(const SimServer &sim)
{
    // Static, so the pattern is compiled once; the \\b stops a word that merely begins with
    // insert, delete or update from counting as a write.
    static const QRegularExpression write(QStringLiteral("^\\s*(insert|delete|update)\\b"),
                                          QRegularExpression::CaseInsensitiveOption);
    return sim.statements().filter(write);
}
} // namespace

class GuiCopy : public GuiTestBase
{
    Q_OBJECT
  public:
    GuiCopy() : GuiTestBase({{"--edge-cases", "--text-type", "varchar"}, 0}) {}

  private slots:
    void initTestCase() { startSimulator(); }
    void init()
    {
        startApp();
        // The gate accepts 852, as the 852 rows of gateAndSelectionChecks_data show; the
        // comparison treats an empty result from exec as success.
        QCOMPARE(sim.exec("DUZADaro", "update UA_Version set iver = 852"), QString());
    }
    void cleanup() { stopApp(); }

    void gateAndSelectionChecks_data();
    void gateAndSelectionChecks();
    void answeringNoWritesNothing();
    void confirmationBoxHasYesAsDefault();
    void copiesTheSelectionAndSaysHowMany();
    void failureIsReportedAndLeavesTemplateAsItWas();
    void longRunShowsProgressAndCanBeCancelled();

  private:
    void take(const QList<int> &ids);
    QList<QVariantList> rows(const QString &db, const QString &table, int id) const;
};

void GuiCopy::take(const QList<int> &ids)
{
    // Finds each id in column 0 of the catalogue model, makes that row current in DaGMB and clicks
    // Cmd1, as a user would; the final count check fails if any click added nothing.
    CatalogueModel *catalogue = form()->Adodc1->recordset();
    for (int id : ids) {
        int row = -1;
        // Keeps the last row whose column 0 equals the id; row stays -1 when none matches.
        for (int r = 0; r < catalogue->rowCount(); ++r) {
            if (catalogue->data(catalogue->index(r, 0)).toInt() == id)
                row = r;
        }
        QVERIFY2(row >= 0, qPrintable(QString("template %1 not in the catalogue").arg(id)));
        form()->DaGMB->setCurrentIndex(catalogue->index(row, 0));
        QTest::mouseClick(form()->Cmd1, Qt::LeftButton);
    }
    QCOMPARE(form()->selection->count(), ids.size());
}

QList<QVariantList> GuiCopy::rows(const QString &db, const QString &table, int id) const
{
    // Orders each table by its own key so that both databases return rows in the same order and
    // the lists compare equal: X, Y for VoucherFiexdLabel, VT_ID for VoucherTemplates, CardItemNum
    // otherwise.
    const QString key = table == QLatin1String("VoucherFiexdLabel") ? QStringLiteral("X, Y")
                        : table == QLatin1String("VoucherTemplates")
                            ? QStringLiteral("VT_ID")
                            : QStringLiteral("CardItemNum");
    QList<QVariantList> result =
        sim.query(db, QStringLiteral("select * from %1 where VT_ID = %2 order by %3")
                          .arg(table)
                          .arg(id)
                          .arg(key));
    if (table == QLatin1String("VoucherFiexdLabel")) {
        for (QVariantList &row : result)
            row.removeFirst(); // the identity column is numbered by each database itself
    }
    return result;
}

// 853, 85 and NULL expect the version refusal whether or not something is selected, while 852 and
// 8520 pass the gate and, with nothing selected, reach the empty-selection message.
void GuiCopy::gateAndSelectionChecks_data()
{
    QTest::addColumn<QString>("iver");
    QTest::addColumn<bool>("withSelection");
    QTest::addColumn<QString>("message");
    QTest::newRow("unsupported, empty selection") << "853" << false << versionRefusedText();
    QTest::newRow("unsupported, with selection") << "85" << true << versionRefusedText();
    QTest::newRow("NULL version") << "NULL" << true << versionRefusedText();
    QTest::newRow("852, empty selection") << "852" << false << emptySelectionText();
    QTest::newRow("8520, empty selection") << "8520" << false << emptySelectionText();
}

void GuiCopy::gateAndSelectionChecks()
{
    QFETCH(QString, iver);
    QFETCH(bool, withSelection);
    QFETCH(QString, message);
    // Overrides the 852 set by init; the value is pasted in unquoted, so the row "NULL" stores SQL
    // NULL.
    QCOMPARE(sim.exec("DUZADaro", "update UA_Version set iver = " + iver), QString());
    loginAs(kSource, kTarget);
    if (withSelection)
        take({101});
    // Clearing the log here means only statements caused by the click are checked below.
    sim.clearLog();
    QTest::mouseClick(form()->CmdOK, Qt::LeftButton);
    QCOMPARE(prompts.texts(), QStringList{message});
    QCOMPARE(prompts.messages.value(0).title, copyMessageTitle());
    // Only the version query may run: a refused copy reads nothing else and never logs in to the
    // target.
    QCOMPARE(sim.statements(), QStringList{"select iver from dbo.UA_Version"});
    QVERIFY(!loggedInTo(sim, kTarget));
}

void GuiCopy::answeringNoWritesNothing()
{
    loginAs(kSource, kTarget);
    take({101, 102});
    // askYesNo of the fake now returns false, which stands for the user answering No.
    prompts.answerYes = false;
    sim.clearLog();
    QTest::mouseClick(form()->CmdOK, Qt::LeftButton);
    QCOMPARE(prompts.messages.size(), 1);
    QVERIFY(prompts.messages.value(0).yesNo);
    QCOMPARE(prompts.messages.value(0).text, copyConfirmationText());
    // Pins the leading space of the confirmation text.
    QCOMPARE(prompts.messages.value(0).text.at(0), QLatin1Char(' '));
    // The compare before the question may read, so only insert, delete and update statements are
    // counted.
    QCOMPARE(writes(sim), QStringList());
}

void GuiCopy::confirmationBoxHasYesAsDefault()
{
    loginAs(kSource, kTarget);
    take({101});
    // With no prompter instance the test expects a real QMessageBox, so the timer below must find
    // and close it while the click's modal loop runs.
    Prompter::setInstance(nullptr);
    bool seen = false;
    QTimer closer;
    // Fires every 20 ms inside the box's modal loop; seen makes it act only once, and clicking No
    // lets mouseClick return.
    connect(&closer, &QTimer::timeout, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || seen)
            return;
        seen = true;
        QCOMPARE(box->windowTitle(), copyMessageTitle());
        QCOMPARE(box->text(), copyConfirmationText());
        QCOMPARE(box->icon(), QMessageBox::NoIcon);
        QCOMPARE(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(box->defaultButton(), box->button(QMessageBox::Yes));
        box->button(QMessageBox::No)->click();
    });
    closer.start(20);
    sim.clearLog();
    QTest::mouseClick(form()->CmdOK, Qt::LeftButton);
    closer.stop();
    // Puts the fake back so cleanup and the following tests use it again.
    Prompter::setInstance(&prompts);
    QVERIFY(seen);
    QCOMPARE(writes(sim), QStringList());
}

void GuiCopy::copiesTheSelectionAndSaysHowMany()
{
    loginAs(kSource, kTarget);
    // The success message must carry the count, 3 here, of the templates selected.
    const QList<int> ids{101, 102, 40000};
    take(ids);
    QTest::mouseClick(form()->CmdOK, Qt::LeftButton);
    QCOMPARE(prompts.texts(), QStringList({copyConfirmationText(),
                                           QStringLiteral("恭喜您，3 条单据模版复制成功！")}));
    for (int id : ids) {
        QCOMPARE(rows(kTarget, "VoucherTemplates", id), rows(kSource, "VoucherTemplates", id));
    }
    // The window looks the same after the run.
    QCOMPARE(form()->selection->count(), 3);
    QVERIFY(form()->isVisible());
}

void GuiCopy::failureIsReportedAndLeavesTemplateAsItWas()
{
    loginAs(kSource, kTarget);
    take({101, 102});
    // Both differ in the target, whatever earlier tests copied: both are written.
    QCOMPARE(sim.exec(kTarget, "update VoucherTemplates set VT_Width = VT_Width + 1 "
                               "where VT_ID in (101, 102)"),
             QString());
    // Snapshot of 102 after the bump, to prove the failed copy leaves it as it was.
    const QList<QVariantList> before = rows(kTarget, "VoucherTemplates", 102);
    // The test expects the first insert into VoucherTemplates (for 101) to go through and the one
    // for 102 to fail with error 547 and this message.
    sim.setFaults(R"([{"match": "^insert .*VoucherTemplates", "action": "error", "number": 547,
                       "class": 16, "message": "Injected failure.", "after": 1, "times": 1}])");
    QTest::mouseClick(form()->CmdOK, Qt::LeftButton);
    // Two messages: the confirmation, then a report naming 102 and the injected message, without
    // the congratulation text of the success message.
    QCOMPARE(prompts.messages.size(), 2);
    const QString report = prompts.messages.value(1).text;
    QCOMPARE(prompts.messages.value(1).title, copyMessageTitle());
    QVERIFY2(report.contains("102") && report.contains("Injected failure."), qPrintable(report));
    QVERIFY(!report.contains(QStringLiteral("恭喜")));
    QCOMPARE(rows(kTarget, "VoucherTemplates", 102), before);
    QCOMPARE(rows(kTarget, "VoucherTemplates", 101), rows(kSource, "VoucherTemplates", 101));
}

void GuiCopy::longRunShowsProgressAndCanBeCancelled()
{
    // More templates than one round trip carries: a cancel takes effect at the end of the
    // batch under way.
    QList<int> ids;
    for (const QVariantList &row :
         sim.query(kSource, "select VT_ID from VoucherTemplates where VT_TemplateMode = 0 or "
                            "VT_TemplateMode = 1 order by VT_ID"))
        ids << row.value(0).toInt();
    // kBatchSize + 6 templates need a second batch of 6, so a cancel during the first batch must
    // leave those 6 alone.
    ids = ids.mid(0, CopyEngine::kBatchSize + 6);
    QCOMPARE(ids.size(), CopyEngine::kBatchSize + 6);
    QList<int> differing;
    // Earlier tests may already have copied some templates; only those that still differ can show
    // whether a write happened after the cancel, and at least 3 are needed.
    for (int id : ids) {
        if (rows(kTarget, "VoucherTemplates", id) != rows(kSource, "VoucherTemplates", id))
            differing << id;
    }
    QVERIFY(differing.size() >= 3);
    loginAs(kSource, kTarget);
    take(ids);
    // Slowing this select by 700 ms keeps the run alive long enough for the 20 ms watcher to find
    // the progress dialog.
    sim.setFaults(R"([{"match": "^select VT_ID, VT_TemplateMode", "action": "delay", "ms": 700}])");
    bool sawProgress = false;
    QTimer watcher;
    connect(&watcher, &QTimer::timeout, this, [&] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<QProgressDialog *>(w);
            if (dialog && dialog->isVisible() && !sawProgress) {
                sawProgress = true;
                // The label shows progress out of the total, e.g. "/26" when 26 ids were taken.
                QVERIFY(dialog->labelText().contains(QStringLiteral("/%1").arg(ids.size())));
                dialog->cancel();
            }
        }
    });
    watcher.start(20);
    QTest::mouseClick(form()->CmdOK, Qt::LeftButton);
    watcher.stop();
    sim.setFaults("[]");
    QVERIFY(sawProgress);
    QCOMPARE(prompts.messages.size(), 2);
    const QString report = prompts.messages.value(1).text;
    QVERIFY2(!report.contains(QStringLiteral("恭喜")), qPrintable(report));
    // The templates before the cancel are copied whole, the ones after it untouched.
    int copied = 0;
    bool stopped = false;
    // copied counts the leading ids that now match the source; from the first mismatch on, every
    // id that differed before the run must still differ.
    for (int id : ids) {
        const bool same =
            rows(kTarget, "VoucherTemplates", id) == rows(kSource, "VoucherTemplates", id);
        if (!stopped && !same)
            stopped = true;
        if (!stopped)
            ++copied;
        else if (differing.contains(id))
            QVERIFY2(!same, qPrintable(QString("template %1 was copied after the cancel").arg(id)));
    }
    // The cancel lands during the first batch, so exactly kBatchSize templates are copied, and the
    // report must state that number.
    QCOMPARE(copied, CopyEngine::kBatchSize);
    QVERIFY2(report.contains(QString::number(copied)), qPrintable(report));
}

QTEST_MAIN(GuiCopy)
#include "gui_copy.moc"
