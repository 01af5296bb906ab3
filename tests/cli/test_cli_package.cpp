// Templates that travel: package files, import, the copy between servers and the copy as a
// script, through the built vtcopy-cli against two stand-ins.
#include "cli_result.h"
#include "core/copy/copy_statements.h"
#include "core/package/template_package.h"
#include "sim_server.h"
#include "template_tables.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#ifndef VTCOPY_CLI
#error "VTCOPY_CLI must name the vtcopy-cli executable"
#endif

using namespace TemplateTables;

namespace
{

const QString kSource = QStringLiteral("ACCSET_001_2026");
const QString kTarget = QStringLiteral("ACCSET_002_2026");

using Result = CliResult;

// The tool as a user runs it against `sim` (its password in the environment), with the
// backup store in `store` and temporary files in `temp`.
Result runCli(const SimServer &sim, const QStringList &args, const QString &store,
              const QString &temp = QString(), const SimServer *source = nullptr)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QLatin1String(name));
    env.insert(QStringLiteral("VTCOPY_SA_PASSWORD"), sim.password());
    if (source)
        env.insert(QStringLiteral("VTCOPY_SOURCE_SA_PASSWORD"), source->password());
    env.insert(QStringLiteral("VTCOPY_DATA_DIR"), store);
    if (!temp.isEmpty())
        env.insert(QStringLiteral("TMPDIR"), temp);
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(VTCOPY_CLI), args + QStringList{"--server", sim.serverName()});
    Result result;
    if (!process.waitForStarted())
        return result;
    process.closeWriteChannel();
    if (!process.waitForFinished(300000) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.exitCode = process.exitCode();
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    // The passwords are shown nowhere.
    for (const SimServer *s : {&sim, source})
        if (s && (result.out.contains(s->password()) || result.err.contains(s->password())))
            result.exitCode = -2;
    return result;
}

// Every template of an account set, by id.
QList<qint32> idsOf(const SimServer &sim, const QString &database)
{
    QList<qint32> ids;
    for (const QVariantList &r : sim.query(database, "select VT_ID from VoucherTemplates"))
        ids << r.value(0).toInt();
    return ids;
}

// The kinds of value a template holds, put into the source: long text of `characters`
// (two bytes each in text and in ntext), Chinese text, empty text and NULL, bit, the int
// extremes and a negative id.
void giveEveryValueKind(const SimServer &sim, const QString &database, int characters)
{
    const QString longText = QString(characters - 2, QChar(0x6A21)) + QStringLiteral("'尾");
    const QStringList statements{
        QStringLiteral("update VoucherTemplates set VT_Memo = N'%1', varPrintSetting = N'行一\r\n"
                       "go\r\n$(x)', VT_Name = N'销售''发票', VT_SelfDef1 = N'', VT_SelfDef2 = "
                       "NULL, VT_Lock = 1, VT_Width = 2147483647, VT_Height = -2147483648 "
                       "where VT_ID = -3")
            .arg(QString(longText).replace(QLatin1Char('\''), QStringLiteral("''"))),
        QStringLiteral("update VoucherItems set CardItemName = N'数量', DefaultValue = N'' "
                       "where VT_ID = -3")};
    for (const QString &s : statements) {
        const QString error = sim.exec(database, s);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }
}

QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// FreeTDS's tsql running a script file against the stand-in, as an administrator would.
Result runTsql(const SimServer &sim, const QString &script)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TDSVER"), QStringLiteral("7.4"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    process.setProcessEnvironment(env);
    process.setStandardInputFile(script);
    const QString port = sim.serverName().section(QLatin1Char(','), 1);
    process.start(QStringLiteral("tsql"), {"-H", "127.0.0.1", "-p", port, "-U", "sa", "-P",
                                           sim.password(), "-D", "master", "-o", "q"});
    Result result;
    if (!process.waitForFinished(300000))
        return result;
    result.exitCode = process.exitCode();
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

} // namespace

class TestCliPackage : public QObject
{
    Q_OBJECT
  private slots:
    void exportImportUndoAcrossServers_data();
    void exportImportUndoAcrossServers();
    void damagedPackageWritesNothing();
    void failedExportLeavesNoFile();
    void lockedTemplateTimesOut();
    void copyBetweenServersLeavesNoFile();
    void scriptThroughTsqlDoesWhatTheCopyDoes();
};

void TestCliPackage::exportImportUndoAcrossServers_data()
{
    QTest::addColumn<QString>("textType");
    QTest::newRow("varchar and text") << "varchar";
    QTest::newRow("nvarchar and ntext") << "nvarchar";
}

void TestCliPackage::exportImportUndoAcrossServers()
{
    QFETCH(QString, textType);
    const QStringList fixture{"--edge-cases", "--text-type", textType};
    SimServer head{SimServer::Options{fixture, 0}}, branch{SimServer::Options{fixture, 0}};
    QString error;
    QVERIFY2(head.start(&error), qPrintable(error));
    QVERIFY2(branch.start(&error), qPrintable(error));
    QTemporaryDir dir;
    const QString file = dir.filePath("templates.vtpl");
    const QString store = dir.filePath("store");

    // 3 MB of long text goes into the package whole.
    giveEveryValueKind(head, kSource, 1500000);
    const Result big =
        runCli(head, {"export", "--source", kSource, "--id", "-3", "--out", file}, store);
    QVERIFY2(big.exitCode == 0, qPrintable(shown(big)));
    const std::optional<TemplatePackage> package = PackageFile::read(file, &error);
    QVERIFY2(package, qPrintable(error));
    const QVariantList memo = head.query(kSource, "select VT_Memo, datalength(VT_Memo) from "
                                                  "VoucherTemplates where VT_ID = -3")
                                  .value(0);
    // 3 MB less a byte in GBK (the quote is one byte), 3 MB in UTF-16 for ntext.
    QCOMPARE(memo.value(1).toInt(), textType == QLatin1String("nvarchar") ? 3000000 : 2999999);
    const int memoColumn = int(copyColumns("VoucherTemplates").indexOf("VT_Memo"));
    QCOMPARE(package->templates.value(0).tables.value(0).rows.value(0).value(memoColumn),
             QVariant(memo.value(0).toString()));

    // The stand-in's fingerprints (which the backups need) cover long values up to about a
    // megabyte: the rest of the road with 900 KB.
    giveEveryValueKind(head, kSource, 450000);
    const Result exported =
        runCli(head, {"export", "--source", kSource, "--all", "--out", file}, store);
    QVERIFY2(exported.exitCode == 0, qPrintable(shown(exported)));
    const QList<qint32> ids = idsOf(head, kSource);
    QVERIFY(exported.out.contains(QStringLiteral("%1 条单据模版").arg(ids.size())));

    const Tables source = readTables(head, kSource);
    const Tables before = readTables(branch, kTarget);
    branch.clearLog();
    const Result imported =
        runCli(branch, {"import", file, "--target", kTarget, "--yes", "--json"}, store);
    QVERIFY2(imported.exitCode == 0, qPrintable(shown(imported)));
    QCOMPARE(imported.json().value("status").toString(), QStringLiteral("done"));
    // One transaction per template written, each committed: no trial writes rolled back.
    const QStringList sent = branch.statements();
    QVERIFY(sent.count("BEGIN TRANSACTION") > 0);
    QCOMPARE(sent.count("BEGIN TRANSACTION"), sent.count("COMMIT TRANSACTION"));
    const Tables after = readTables(branch, kTarget);
    // Exactly what the copy leaves: the tables of each template's mode hold the source's
    // rows, byte for byte (lengths included); other modes and other templates are untouched.
    QCOMPARE(tablesDiffer(after, copied(before, source, ids)), QString());

    // Again: every template is now the same, so nothing is written.
    const Result again =
        runCli(branch, {"import", file, "--target", kTarget, "--yes", "--json"}, store);
    QVERIFY2(again.exitCode == 0, qPrintable(shown(again)));
    for (const QJsonValue &t : again.json().value("templates").toArray())
        QVERIFY2(t.toObject().value("status").toString() != "new" &&
                     t.toObject().value("status").toString() != "differs",
                 qPrintable(again.out));
    QCOMPARE(tablesDiffer(readTables(branch, kTarget), after), QString());

    // Undo of the import gives the target back as it was.
    const qint64 run = imported.json().value("run").toInteger();
    QVERIFY(run > 0);
    const Result undone = runCli(branch, {"undo", QString::number(run), "--yes"}, store);
    QVERIFY2(undone.exitCode == 0, qPrintable(shown(undone)));
    QCOMPARE(tablesDiffer(readTables(branch, kTarget), before), QString());
}

void TestCliPackage::damagedPackageWritesNothing()
{
    SimServer head, branch;
    QString error;
    QVERIFY2(head.start(&error), qPrintable(error));
    QVERIFY2(branch.start(&error), qPrintable(error));
    QTemporaryDir dir;
    const QString file = dir.filePath("templates.vtpl");
    const QString store = dir.filePath("store");
    const Result exported =
        runCli(head, {"export", "--source", kSource, "--all", "--out", file}, store);
    QVERIFY2(exported.exitCode == 0, qPrintable(shown(exported)));

    // One byte of one value changed, as a disk or a hand editing the file would.
    QByteArray bytes = contents(file);
    const QByteArray name = head.query(kSource, "select VT_Name from VoucherTemplates where "
                                                "VT_TemplateMode = 1")
                                .value(0)
                                .value(0)
                                .toString()
                                .toUtf8();
    const qsizetype at = bytes.indexOf(name);
    QVERIFY(at > 0);
    bytes[at] = char(bytes.at(at) ^ 0x20);
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    f.close();

    const Tables before = readTables(branch, kTarget);
    branch.clearLog();
    const Result imported = runCli(branch, {"import", file, "--target", kTarget, "--yes"}, store);
    QCOMPARE(imported.exitCode, 1);
    QVERIFY2(imported.err.contains("已损坏或被改动过"), qPrintable(shown(imported)));
    QVERIFY2(imported.err.contains("未作任何改动"), qPrintable(shown(imported)));
    // Refused before any connection: nothing sent, nothing written, no run recorded.
    QCOMPARE(branch.loginCount(), 0);
    QCOMPARE(tablesDiffer(readTables(branch, kTarget), before), QString());
    QVERIFY(!QFile::exists(QDir(store).filePath("backups.sqlite")));
}

void TestCliPackage::failedExportLeavesNoFile()
{
    SimServer head;
    QString error;
    QVERIFY2(head.start(&error), qPrintable(error));
    QTemporaryDir dir;
    const QString store = dir.filePath("store");
    const QString fresh = dir.filePath("new.vtpl");
    const QString old = dir.filePath("old.vtpl");
    QFile f(old);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("an earlier export");
    f.close();
    // The read of the print items fails half-way through the export.
    head.setFaults(R"([{"match": "VoucherItems_Prn", "action": "error", "number": 1205,
                        "class": 13, "message": "Transaction was deadlocked"}])");
    for (const QString &out : {fresh, old}) {
        const Result r =
            runCli(head, {"export", "--source", kSource, "--all", "--out", out}, store);
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains("未导出任何内容"), qPrintable(shown(r)));
    }
    QVERIFY(!QFile::exists(fresh));
    QCOMPARE(contents(old), QByteArray("an earlier export"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"old.vtpl"});
}

void TestCliPackage::lockedTemplateTimesOut()
{
    SimServer head, branch;
    QString error;
    QVERIFY2(head.start(&error), qPrintable(error));
    QVERIFY2(branch.start(&error), qPrintable(error));
    QTemporaryDir dir;
    const QString file = dir.filePath("t.vtpl");
    const QString store = dir.filePath("store");
    const Result exported = runCli(
        head, {"export", "--source", kSource, "--id", "11", "--id", "12", "--out", file}, store);
    QVERIFY2(exported.exitCode == 0, qPrintable(shown(exported)));
    const Tables source = readTables(head, kSource);
    const Tables before = readTables(branch, kTarget);
    // Another user holds the templates while the compare reads them: the import gives up
    // after the time-out, names the lock, and writes nothing.
    branch.setFaults(R"([{"match": "from ACCSET_002_2026\\.dbo\\.VoucherTemplates where VT_ID in",
                          "action": "lock", "ms": 15000}])");
    const Result compared = runCli(
        branch, {"import", file, "--target", kTarget, "--yes", "--lock-timeout", "1"}, store);
    branch.setFaults("[]");
    QVERIFY2(compared.exitCode == 1, qPrintable(shown(compared)));
    QVERIFY2(compared.err.contains("该单据模版正被服务器的其他用户锁定"),
             qPrintable(shown(compared)));
    QCOMPARE(tablesDiffer(readTables(branch, kTarget), before), QString());
    // Another user holds template 12's items past the time-out; 11 goes through.
    branch.setFaults(
        R"([{"match": "^delete from ACCSET_002_2026\\.dbo\\.VoucherItems Where VT_ID = 12",
                          "action": "lock", "ms": 60000}])");
    const Result r = runCli(
        branch, {"import", file, "--target", kTarget, "--yes", "--json", "--lock-timeout", "1"},
        store);
    branch.setFaults("[]");
    QVERIFY2(r.exitCode == 1, qPrintable(shown(r)));
    QCOMPARE(r.json().value("status").toString(), QStringLiteral("failed"));
    QVERIFY2(r.out.contains("该单据模版正被服务器的其他用户锁定"), qPrintable(shown(r)));
    QCOMPARE(tablesDiffer(readTables(branch, kTarget), copied(before, source, {11})), QString());
}

void TestCliPackage::copyBetweenServersLeavesNoFile()
{
    SimServer head, branch;
    QString error;
    QVERIFY2(head.start(&error), qPrintable(error));
    QVERIFY2(branch.start(&error), qPrintable(error));
    QTemporaryDir dir;
    const QString temp = dir.filePath("tmp");
    QVERIFY(QDir().mkpath(temp));
    const QList<qint32> ids = idsOf(head, kSource).mid(0, 6);
    QStringList selection;
    for (qint32 id : ids)
        selection << "--id" << QString::number(id);

    const Tables source = readTables(head, kSource);
    const Tables before = readTables(branch, kTarget);
    const Result r = runCli(branch,
                            QStringList{"copy", "--source-server", head.serverName(), "--source",
                                        kSource, "--target", kTarget, "--yes"} +
                                selection,
                            dir.filePath("store"), temp, &head);
    QVERIFY2(r.exitCode == 0, qPrintable(shown(r)));
    QCOMPARE(tablesDiffer(readTables(branch, kTarget), copied(before, source, ids)), QString());
    // The source server was only read.
    QCOMPARE(tablesDiffer(readTables(head, kSource), source), QString());
    QCOMPARE(QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList());
}

void TestCliPackage::scriptThroughTsqlDoesWhatTheCopyDoes()
{
    // Two servers with the same account sets: one gets the copy, the other the script.
    SimServer copiedBy, scripted;
    QString error;
    QVERIFY2(copiedBy.start(&error), qPrintable(error));
    QVERIFY2(scripted.start(&error), qPrintable(error));
    QTemporaryDir dir;
    const QString store = dir.filePath("store");
    const QString script = dir.filePath("copy.sql");

    // Values that a batch tool would read as its own commands if they reached a line start.
    for (const SimServer *sim : {&copiedBy, &scripted})
        QCOMPARE(sim->exec(kSource, "update VoucherTemplates set VT_Name = N'行一' + "
                                    "NCHAR(10) + N'DROP TABLE VoucherItems', varPrintSetting = "
                                    "N'a' + NCHAR(13) + NCHAR(10) + N'go' + NCHAR(10) + "
                                    "N'exit' + NCHAR(10) + N'$(x)''' where VT_ID = 12"),
                 QString());
    // Longer than an nvarchar literal and with a line break: written whole on every version
    // (SQL Server 2000 has no nvarchar(max) to build it with).
    const QString longMemo = QString(4500, QChar(0x6A21)) + QStringLiteral("\r\n第二行");
    for (const SimServer *sim : {&copiedBy, &scripted})
        QCOMPARE(sim->exec(kSource, QStringLiteral("update VoucherTemplates set VT_Memo = N'%1' "
                                                   "where VT_ID = 12")
                                        .arg(longMemo)),
                 QString());
    // The line breaks are in the value (16 bytes of text), not summed away.
    QCOMPARE(scripted.query(kSource, "select datalength(varPrintSetting) from VoucherTemplates "
                                     "where VT_ID = 12"),
             QList<QVariantList>{{16}});
    const Tables before = readTables(scripted, kTarget);
    const Result written = runCli(
        scripted, {"copy", "--source", kSource, "--target", kTarget, "--all", "--script", script},
        store);
    QVERIFY2(written.exitCode == 0, qPrintable(shown(written)));
    QVERIFY(written.out.contains("服务器上没有写入任何内容"));
    QCOMPARE(tablesDiffer(readTables(scripted, kTarget), before), QString());
    const QString text = QString::fromUtf8(contents(script));
    QVERIFY(text.contains("SET XACT_ABORT ON"));
    QVERIFY(text.contains(
        QRegularExpression("^-- 覆盖 \\d+ 条：$", QRegularExpression::MultilineOption)));
    QVERIFY(text.contains(
        QRegularExpression("^-- 新增 \\d+ 条：$", QRegularExpression::MultilineOption)));
    QVERIFY(!text.contains(scripted.password()));
    // Made for the server it is to run on (the stand-in's profile, see VTCOPY_SIM_PROFILE).
    const QString version = scripted.query("master", "select SERVERPROPERTY('ProductVersion')")
                                .value(0)
                                .value(0)
                                .toString();
    QVERIFY2(text.contains(QStringLiteral("账套 %1（SQL Server %2）").arg(kTarget, version)),
             qPrintable(text.left(800)));

    // Run somewhere else than its account set, the script stops before writing anything.
    const QString elsewhere = dir.filePath("elsewhere.sql");
    QFile wrong(elsewhere);
    QVERIFY(wrong.open(QIODevice::WriteOnly));
    wrong.write(
        QString(text).replace("\nUSE ACCSET_002_2026\n", "\nUSE ACCSET_003_2026\n").toUtf8());
    wrong.close();
    const Tables third = readTables(scripted, "ACCSET_003_2026");
    const Result refused = runTsql(scripted, elsewhere);
    QVERIFY2(refused.out.contains("本脚本须在账套") || refused.err.contains("本脚本须在账套"),
             qPrintable(shown(refused)));
    QCOMPARE(tablesDiffer(readTables(scripted, kTarget), before), QString());
    QCOMPARE(tablesDiffer(readTables(scripted, "ACCSET_003_2026"), third), QString());

    const Result ran = runTsql(scripted, script);
    QVERIFY2(ran.exitCode == 0, qPrintable(shown(ran)));
    const Result copy =
        runCli(copiedBy, {"copy", "--source", kSource, "--target", kTarget, "--all", "--yes"},
               dir.filePath("store2"));
    QVERIFY2(copy.exitCode == 0, qPrintable(shown(copy)));
    QCOMPARE(tablesDiffer(readTables(scripted, kTarget), readTables(copiedBy, kTarget)), QString());
    // The long text came through whole, its line break and tail included.
    const QString tail = QStringLiteral("select datalength(VT_Memo), substring(VT_Memo, 4495, 20) "
                                        "from VoucherTemplates where VT_ID = 12");
    const QList<QVariantList> memo = scripted.query(kTarget, tail);
    QCOMPARE(memo, scripted.query(kSource, tail));
    QVERIFY2(memo.value(0).value(0).toInt() > 8000, qPrintable(shown(memo.value(0))));
}

QTEST_GUILESS_MAIN(TestCliPackage)
#include "test_cli_package.moc"
