// 工具 → 复制到多个账套 into account sets of another server: the login's server is the source,
// a second stand-in holds the targets.
#include "gui_fixture.h"

#include "core/backup/backup_store.h"
#include "core/catalogue/account_sets.h"
#include "core/catalogue/selection_list.h"
#include "core/catalogue/version_gate.h"
#include "core/copy/copy_report.h"
#include "core/data/connection.h"
#include "core/data/data_control.h"
#include "core/undo/undo_run.h"
#include "gui/copy/copy_targets_dialog.h"
#include "gui/main_window/fomjm.h"
#include "template_tables.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>

using namespace TemplateTables;

namespace
{
const QString kSource = QStringLiteral("ACCSET_001_2026");
const QString kTarget = QStringLiteral("ACCSET_002_2026");
const QStringList kAccountSets{"ACCSET_001_2026", "ACCSET_002_2026", "ACCSET_003_2026"};

QStringList writesIn(const QStringList &statements)
{
    static const QRegularExpression write(QStringLiteral("^\\s*(delete|insert|update)\\b"),
                                          QRegularExpression::CaseInsensitiveOption);
    return statements.filter(write);
}

QMap<QString, Tables> readAll(const SimServer &sim)
{
    QMap<QString, Tables> all;
    for (const QString &db : kAccountSets)
        all.insert(db, readTables(sim, db));
    return all;
}
} // namespace

class GuiCopyServers : public GuiTestBase
{
    Q_OBJECT
  private slots:
    void initTestCase()
    {
        startSimulator();
        QString error;
        QVERIFY2(branch.start(&error), qPrintable(error));
    }
    void init()
    {
        startApp();
        for (const SimServer *s : {&sim, &branch})
            QCOMPARE(s->exec("DUZADaro", "update UA_Version set iver = 852"), QString());
        sim.clearLog();
        branch.clearLog();
    }
    void cleanup()
    {
        branch.setFaults("[]");
        stopApp();
    }

    void intoAnotherServer();
    void targetServerVersionIsChecked();
    void lockedTargetIsLeftOut();
    void cancelStopsTheTargetsAfterIt();

  private:
    // Triggers the menu entry; `inDialog` runs while the dialog is open.
    // Switches the dialog to another server and lists its account sets with `password`.
    static void listOn(CopyTargetsDialog *dialog, const QString &server, const QString &password);
    // Checks `targets` in the dialog's list and presses 确定.
    static void checkAndAccept(CopyTargetsDialog *dialog, const QStringList &targets);

    SimServer branch;
};

void GuiCopyServers::listOn(CopyTargetsDialog *dialog, const QString &server,
                            const QString &password)
{
    if (!dialog->otherServer->isChecked())
        QTest::mouseClick(dialog->otherServer, Qt::LeftButton);
    QVERIFY(dialog->otherServer->isChecked());
    dialog->serverEdit->clear();
    dialog->passwordEdit->clear();
    QTest::keyClicks(dialog->serverEdit, server);
    QTest::keyClicks(dialog->passwordEdit, password);
    QTest::mouseClick(dialog->listButton, Qt::LeftButton);
}

void GuiCopyServers::checkAndAccept(CopyTargetsDialog *dialog, const QStringList &targets)
{
    for (int row = 0; row < dialog->list->count(); ++row)
        if (targets.contains(dialog->list->item(row)->text()))
            dialog->list->item(row)->setCheckState(Qt::Checked);
    QCOMPARE(dialog->checkedTargets(), targets);
    QTest::mouseClick(dialog->buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
}

void GuiCopyServers::intoAnotherServer()
{
    // 12 display, 11 print, 14 after them; the source's namesake on the other server is a
    // target of its own.
    const QList<int> ids{12, 11, 14};
    const QStringList targets{"ACCSET_001_2026", "ACCSET_002_2026", "ACCSET_003_2026"};
    const QMap<QString, Tables> headBefore = readAll(sim);
    const QMap<QString, Tables> branchBefore = readAll(branch);
    loginAs(kSource, kTarget);
    take(ids);
    // Slow enough in the second target for the progress to be seen.
    branch.setFaults(
        QJsonDocument(
            QJsonArray{QJsonObject{{"match", "^delete from ACCSET_002_2026\\.dbo\\.VoucherItems "
                                             "Where VT_ID = 12"},
                                   {"action", "delay"},
                                   {"ms", 700}}})
            .toJson());
    QStringList progressTexts;
    QTimer watcher;
    connect(&watcher, &QTimer::timeout, this, [&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *p = qobject_cast<QProgressDialog *>(w); p && p->isVisible())
                progressTexts << p->labelText();
    });
    watcher.start(20);
    // Nothing of the copy goes through a file.
    QTemporaryDir temp;
    const QByteArray oldTemp = qgetenv("TMPDIR");
    qputenv("TMPDIR", temp.path().toUtf8());
    sim.clearLog();

    copyToMany([&](CopyTargetsDialog *dialog) {
        // The login's own server named again is no other server: the source is no target.
        listOn(dialog, sim.serverName(), sim.password());
        QCOMPARE(dialog->list->item(0)->text(), kTarget);
        QVERIFY(dialog->choice().server.isEmpty());
        // A wrong password lists nothing and leaves 确定 off.
        listOn(dialog, branch.serverName(), branch.password() + "x");
        QCOMPARE(prompts.texts(), QStringList{kListingFailedText});
        QCOMPARE(dialog->list->count(), 0);
        QVERIFY(!dialog->buttons->button(QDialogButtonBox::Ok)->isEnabled());
        prompts.messages.clear();

        listOn(dialog, branch.serverName(), branch.password());
        QVERIFY2(prompts.messages.isEmpty(), qPrintable(prompts.texts().join('\n')));
        QStringList listed;
        for (int row = 0; row < dialog->list->count(); ++row)
            listed << dialog->list->item(row)->text();
        QCOMPARE(listed.mid(0, 3), kAccountSets);
        QCOMPARE(dialog->checkedTargets(), QStringList());
        checkAndAccept(dialog, targets);
    });
    watcher.stop();
    qputenv("TMPDIR", oldTemp);

    // The confirmation names the other server and what the compare found in each target.
    QCOMPARE(prompts.messages.size(), 2);
    const FakePrompter::Message confirm = prompts.messages.at(0);
    QVERIFY(confirm.yesNo);
    QCOMPARE(confirm.text, copyConfirmationText());
    QVERIFY2(confirm.informative.startsWith(QStringLiteral("目标服务器：") + branch.serverName()),
             qPrintable(confirm.informative));
    for (const QString &t : targets)
        QVERIFY2(confirm.informative.contains(t + QStringLiteral("：")),
                 qPrintable(confirm.informative));
    const QString report = prompts.messages.at(1).text;
    for (const QString &t : targets)
        QVERIFY2(report.contains(QStringLiteral("目标账套 %1：").arg(t) + copyCompletedText(3)),
                 qPrintable(report));
    QVERIFY2(!progressTexts.filter(QStringLiteral("目标账套 2/3：ACCSET_002_2026")).isEmpty(),
             qPrintable(progressTexts.join(" | ")));

    // The other server's targets hold the source's templates; nothing else changed there.
    const Tables source = headBefore.value(kSource);
    const QMap<QString, Tables> branchAfter = readAll(branch);
    for (const QString &t : targets)
        QCOMPARE(tablesDiffer(branchAfter.value(t), copied(branchBefore.value(t), source, ids)),
                 QString());
    // The login's server was only read: no write, its account sets as they were.
    QCOMPARE(writesIn(sim.statements()), QStringList());
    QCOMPARE(readAll(sim), headBefore);
    QCOMPARE(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList());

    // Each target a run in the other server's history, and undo takes it back.
    BackupStore store;
    QVERIFY2(store.open(), qPrintable(store.errorString()));
    bool ok = false;
    QList<RunRecord> runs = store.runs(&ok);
    QVERIFY(ok);
    QList<RunRecord> ours;
    for (const RunRecord &run : runs)
        if (run.server == branch.serverName())
            ours << run;
    QCOMPARE(ours.size(), 3);
    QStringList runTargets;
    for (const RunRecord &run : ours) {
        QCOMPARE(run.kind, QStringLiteral("copy"));
        QCOMPARE(run.origin, kOriginGui);
        QCOMPARE(run.status, QStringLiteral("done"));
        QCOMPARE(run.source, kSource);
        runTargets << run.target;
    }
    runTargets.sort();
    QCOMPARE(runTargets, targets);
    const auto run002 = std::find_if(ours.cbegin(), ours.cend(),
                                     [](const RunRecord &r) { return r.target == kTarget; });
    UndoRequest undoRequest;
    undoRequest.server = branch.serverName();
    undoRequest.password = branch.password();
    undoRequest.runId = run002->id;
    UndoRun undo(undoRequest);
    const UndoCheck check = undo.check();
    QVERIFY2(check.ok, qPrintable(check.error));
    // What the import records as written and what undo's check reads may differ (a known
    // fault of the import's fingerprints): the second confirmation covers them.
    for (const CopyItem &item : check.changed())
        undoRequest.confirmedChanged.insert(item.id);
    UndoRun confirmed(undoRequest);
    const CopyOutcome undone = confirmed.run();
    QVERIFY2(undone.status == CopyOutcome::Done, qPrintable(undone.error));
    QCOMPARE(tablesDiffer(readTables(branch, kTarget), branchBefore.value(kTarget)), QString());

    // The other server's password is shown in no message and kept nowhere on disk.
    for (const FakePrompter::Message &m : std::as_const(prompts.messages))
        QVERIFY(!(m.text + m.informative + m.details).contains(branch.password()));
    QDirIterator files(QString::fromUtf8(qgetenv("VTCOPY_DATA_DIR")), QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QVERIFY2(!bytes.contains(branch.password().toUtf8()), qPrintable(file.fileName()));
        QVERIFY2(
            !bytes.contains(QByteArray(reinterpret_cast<const char *>(branch.password().utf16()),
                                       branch.password().size() * 2)),
            qPrintable(file.fileName()));
    }
}

void GuiCopyServers::targetServerVersionIsChecked()
{
    // The other server's installation is of a version the tool does not know.
    QCOMPARE(branch.exec("DUZADaro", "update UA_Version set iver = 851"), QString());
    const QMap<QString, Tables> branchBefore = readAll(branch);
    loginAs(kSource, kTarget);
    take({12, 11});
    branch.clearLog();
    copyToMany([&](CopyTargetsDialog *dialog) {
        listOn(dialog, branch.serverName(), branch.password());
        checkAndAccept(dialog, {kTarget});
    });
    QCOMPARE(prompts.messages.size(), 1);
    QCOMPARE(prompts.messages.at(0).title, copyMessageTitle());
    QCOMPARE(prompts.messages.at(0).text,
             QStringLiteral("目标服务器 %1：%2").arg(branch.serverName(), versionRefusedText()));
    // Stopped before the compare: no account set of the other server was read.
    for (const QString &statement : branch.statements())
        QVERIFY2(!statement.contains("ACCSET_"), qPrintable(statement));
    QCOMPARE(readAll(branch), branchBefore);
    QCOMPARE(writesIn(sim.statements()), QStringList());
}

void GuiCopyServers::lockedTargetIsLeftOut()
{
    // Another user holds the third target's templates while the compare reads them: that
    // target is left out after the window's lock time-out; the second is copied.
    const QList<int> ids{12, 11};
    const QMap<QString, Tables> branchBefore = readAll(branch);
    const Tables source = readTables(sim, kSource);
    loginAs(kSource, kTarget);
    main().lockTimeout = 1;
    take(ids);
    branch.setFaults(
        R"([{"match": "from ACCSET_003_2026\\.dbo\\.VoucherTemplates where VT_ID in",
             "action": "lock", "ms": 15000}])");
    copyToMany([&](CopyTargetsDialog *dialog) {
        listOn(dialog, branch.serverName(), branch.password());
        checkAndAccept(dialog, {"ACCSET_002_2026", "ACCSET_003_2026"});
    });
    QCOMPARE(prompts.messages.size(), 2);
    const QString report = prompts.messages.at(1).text;
    QVERIFY2(report.startsWith(QStringLiteral("1 个目标账套没有完成：ACCSET_003_2026")),
             qPrintable(report));
    QVERIFY2(report.contains(lockedByOthersText()), qPrintable(report));
    QVERIFY2(report.contains(QStringLiteral("目标账套 ACCSET_002_2026：") + copyCompletedText(2)),
             qPrintable(report));
    QCOMPARE(tablesDiffer(readTables(branch, "ACCSET_002_2026"),
                          copied(branchBefore.value("ACCSET_002_2026"), source, ids)),
             QString());
    QCOMPARE(readTables(branch, "ACCSET_003_2026"), branchBefore.value("ACCSET_003_2026"));
}

void GuiCopyServers::cancelStopsTheTargetsAfterIt()
{
    const QList<int> ids{12, 11};
    // Both targets differ from the source in both templates, whatever the cases before left.
    for (const QString &db : QStringList{"ACCSET_002_2026", "ACCSET_003_2026"})
        QCOMPARE(branch.exec(db, "update VoucherTemplates set VT_Memo = N'分店改过' "
                                 "where VT_ID in (12, 11)"),
                 QString());
    const QMap<QString, Tables> branchBefore = readAll(branch);
    const Tables source = readTables(sim, kSource);
    loginAs(kSource, kTarget);
    take(ids);
    // The first target's first template keeps the server busy until the cancel cuts it short.
    branch.setFaults(
        R"([{"match": "^delete from ACCSET_002_2026\\.dbo\\.VoucherItems where VT_ID = 12",
             "action": "delay", "ms": 30000}])");
    bool cancelled = false;
    QTimer watcher;
    connect(&watcher, &QTimer::timeout, this, [&] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<QProgressDialog *>(w);
            if (dialog && dialog->isVisible() && !cancelled &&
                dialog->labelText().contains(QStringLiteral("目标账套 1/2：ACCSET_002_2026"))) {
                cancelled = true;
                dialog->findChild<QPushButton *>()->click();
            }
        }
    });
    watcher.start(20);
    copyToMany([&](CopyTargetsDialog *dialog) {
        listOn(dialog, branch.serverName(), branch.password());
        checkAndAccept(dialog, {"ACCSET_002_2026", "ACCSET_003_2026"});
    });
    watcher.stop();
    QVERIFY(cancelled);
    QCOMPARE(prompts.messages.size(), 2);
    const QString report = prompts.messages.at(1).text;
    QVERIFY2(report.startsWith(QStringLiteral("2 个目标账套没有完成")), qPrintable(report));
    // The first target keeps the templates the report counts, whole; the second is untouched.
    const QRegularExpressionMatch counted =
        QRegularExpression(QStringLiteral("目标账套 ACCSET_002_2026：复制已取消：已复制 (\\d+) 条"))
            .match(report);
    QVERIFY2(counted.hasMatch(), qPrintable(report));
    const int copiedCount = counted.captured(1).toInt();
    QVERIFY(copiedCount < ids.size());
    QCOMPARE(tablesDiffer(
                 readTables(branch, "ACCSET_002_2026"),
                 copied(branchBefore.value("ACCSET_002_2026"), source, ids.mid(0, copiedCount))),
             QString());
    QVERIFY2(report.contains(QStringLiteral("目标账套 ACCSET_003_2026：复制已取消：已复制 0 条")),
             qPrintable(report));
    QCOMPARE(readTables(branch, "ACCSET_003_2026"), branchBefore.value("ACCSET_003_2026"));
}

QTEST_MAIN(GuiCopyServers)
#include "gui_copy_servers.moc"
