/*
 * Runs vtcopy-cli as a child process against one SimServer and checks each command's exit code,
 * its text and JSON output, the statements the server logged and the rows left in target account
 * sets. runCli and finish start the tool with a chosen password source and collect its streams,
 * failing any run that prints the password. snapshot, tablesOfMode and checkTarget work out what a
 * copy must leave from the source, a target's earlier rows and each template's mode; writesIn
 * picks out writes. Tests share the server, its faults and the backup store, so each clears what
 * it sets.
 */
#include "cli_result.h"
#include "core/backup/backup_run.h"
#include "core/backup/backup_store.h"
#include "core/catalogue/account_sets.h"
#include "core/catalogue/version_gate.h"
#include "core/copy/copy_report.h"
#include "module_cards.h"
#include "sim_server.h"
#include "store_faults.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <csignal>
#endif

#ifndef VTCOPY_CLI
#error "VTCOPY_CLI must name the vtcopy-cli executable"
#endif

namespace
{

const QString kSource = QStringLiteral("ACCSET_001_2026");
// The tables a copy can replace; snapshot() reads and checkTarget() compares exactly these.
const QStringList kTables{"VoucherTemplates", "VoucherItems", "VoucherItems_Prn",
                          "VoucherFiexdLabel"};

using Result = CliResult;

// Environment puts the server's password in VTCOPY_SA_PASSWORD; None leaves it out, so the tool
// must read stdin or refuse.
enum class Password { Environment, None };

// A backups directory beside the directory holding the server's data; the tool gets it as
// VTCOPY_DATA_DIR, and the history and store tests look for it there.
QString storeDirectory(const SimServer &sim)
{
    return QFileInfo(sim.dataDir()).dir().filePath(QStringLiteral("backups"));
}

// The tool as a user runs it: no display, no platform plugin named.
QProcessEnvironment cliEnvironment(const SimServer &sim, Password password)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // VTCOPY_SA_PASSWORD is removed from the inherited environment too, so Password::None cases
    // never pick up a password from the shell that runs the tests.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "VTCOPY_SA_PASSWORD"})
        env.remove(QLatin1String(name));
    if (password == Password::Environment)
        env.insert(QStringLiteral("VTCOPY_SA_PASSWORD"), sim.password());
    // The backup store next to the stand-in's data.
    env.insert(QStringLiteral("VTCOPY_DATA_DIR"), storeDirectory(sim));
    return env;
}

// Starts without waiting, so a caller can signal the running process before finish() collects it.
void startCli(QProcess &process, const SimServer &sim, const QStringList &args,
              Password password = Password::Environment)
{
    process.setProcessEnvironment(cliEnvironment(sim, password));
    process.start(QStringLiteral(VTCOPY_CLI), args);
}

Result finish(QProcess &process, const SimServer &sim)
{
    Result result;
    // A run still going after 120 s, or ended by a crash or an uncaught signal, is killed and
    // reported as a default Result, which no exit-code check accepts as given.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    // The exit code is kept only if neither stream contains the password; otherwise it becomes -2,
    // a code no test expects, so every check on the exit code fails.
    result.exitCode = process.exitCode();
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    // Whatever happened, the password is shown nowhere.
    if (result.out.contains(sim.password()) || result.err.contains(sim.password()))
        result.exitCode = -2;
    return result;
}

// Runs one command to the end with the password given the way asked, and returns its exit code and
// both streams.
Result runCli(const SimServer &sim, const QStringList &args,
              Password password = Password::Environment, const QByteArray &input = {})
{
    QProcess process;
    startCli(process, sim, args, password);
    // A process that cannot start gives a default Result.
    if (!process.waitForStarted())
        return {};
    // Everything is written before stdin is closed, so --password-stdin reads the given bytes and
    // then end of input; empty input means end of input at once.
    process.write(input);
    process.closeWriteChannel();
    return finish(process, sim);
}

// Appends --server and the server's name after the given arguments, so it follows the command as
// one of its options.
QStringList withServer(const SimServer &sim, QStringList args)
{
    return args << "--server" << sim.serverName();
}

// One VoucherTemplates row; mode stays a QVariant so a NULL VT_TemplateMode can be told apart from
// 0.
struct Row {
    qint64 id = 0;
    QString card;
    QVariant mode;
    QString name;
};

// Rows in the order the server returns them; interruptStopsBetweenTemplates takes the first n of
// this list as the n templates a run copied, so it relies on this being the copy's order.
QList<Row> catalogueOf(const SimServer &sim, const QString &database)
{
    QList<Row> rows;
    for (const QVariantList &r :
         sim.query(database, "select VT_ID, VT_CardNumber, VT_TemplateMode, VT_Name "
                             "from VoucherTemplates"))
        rows << Row{r.value(0).toLongLong(), r.value(1).toString(), r.value(2),
                    r.value(3).toString()};
    return rows;
}

// Tables of an account set, by template: the rows of each table, labels without AutoID.
using Snapshot = QMap<QString, QMap<qint64, QStringList>>;

// Maps table to VT_ID to that template's rows, each row its cells joined by U+001F. NULL becomes
// <NULL>, unlike an empty string. The id is read from column 0, so select * relies on VT_ID coming
// first, and the fixed-label column list begins with it.
Snapshot snapshot(const SimServer &sim, const QString &database)
{
    Snapshot tables;
    for (const QString &table : kTables) {
        // The fixed labels are read by a column list without AutoID, so labels compare by content
        // alone.
        const QString columns =
            table == QLatin1String("VoucherFiexdLabel")
                ? QStringLiteral("VT_ID,X,Y,Width,Height,FontState,Text,nBorder,nActionText,"
                                 "nActionSource,nRow,sCol,PrintInterval,ReserveSegTitlePos,"
                                 "PrintUpcase")
                : QStringLiteral("*");
        for (const QVariantList &row :
             sim.query(database, QStringLiteral("select %1 from %2").arg(columns, table))) {
            QStringList cells;
            for (const QVariant &v : row)
                cells << (v.isNull() ? QStringLiteral("<NULL>") : v.toString());
            QStringList &rows = tables[table][row.value(0).toLongLong()];
            rows << cells.join(QChar(0x1f));
            // Sorting after every append keeps each template's list in one order, so row order on
            // the server does not matter: rows B then A are kept as A, B.
            rows.sort();
        }
    }
    return tables;
}

// What each mode replaces in the target.
QStringList tablesOfMode(const QVariant &mode)
{
    if (mode.isNull())
        return {};
    if (mode.toInt() == 0)
        return {"VoucherTemplates", "VoucherItems"};
    if (mode.toInt() == 1)
        return {"VoucherTemplates", "VoucherItems_Prn", "VoucherFiexdLabel"};
    return {};
}

// The target holds the source's rows for the copied templates' tables, and its own rows
// everywhere else. Empty when it does; otherwise where it does not.
QString checkTarget(const Snapshot &actual, const Snapshot &before, const Snapshot &source,
                    const QList<Row> &catalogue, const QList<qint64> &copied)
{
    Snapshot expected = before;
    for (qint64 id : copied) {
        // An id missing from the catalogue keeps a null mode and so expects no change; an id
        // listed twice takes the last row's mode.
        QVariant mode;
        for (const Row &r : catalogue)
            if (r.id == id)
                mode = r.mode;
        for (const QString &table : tablesOfMode(mode)) {
            expected[table].remove(id);
            // Where the source has no rows of the id in a table, the id stays removed, so the
            // target must have none there either.
            if (source.value(table).contains(id))
                expected[table][id] = source.value(table).value(id);
        }
    }
    for (const QString &table : kTables)
        if (actual.value(table) != expected.value(table)) {
            // Walks the ids of both sides, so a template present on one side only is found too,
            // and names the first that differs; the bare table name is returned when the maps
            // differ yet no id's rows do.
            for (qint64 id : expected.value(table).keys() + actual.value(table).keys())
                if (actual.value(table).value(id) != expected.value(table).value(id))
                    return QStringLiteral("%1, template %2").arg(table).arg(id);
            return table;
        }
    return {};
}

QStringList writesIn(const QStringList &statements)
{
    // Matches the keyword at the start, after blanks, in any case; selects and SET statements do
    // not count as writes.
    static const QRegularExpression write(QStringLiteral("^\\s*(delete|insert|update|truncate)\\b"),
                                          QRegularExpression::CaseInsensitiveOption);
    QStringList writes;
    for (const QString &s : statements)
        if (write.match(s).hasMatch())
            writes << s;
    return writes;
}

} // namespace

// QtTest runs these slots in the order declared here, not the order of their definitions below,
// each against the same server and backup store.
class TestCli : public QObject
{
    Q_OBJECT
  private slots:
    void initTestCase();

    void listsAccountSetsAsTheLoginWindow();
    void templatesFiltered_data();
    void templatesFiltered();
    void copyTextAndJson();
    void overviewHelpAndVersion();
    void usageErrorsTouchNothing_data();
    void usageErrorsTouchNothing();
    void passwordFromStdin();
    void passwordNeverAnOption_data();
    void passwordNeverAnOption();
    void wrongPassword_data();
    void wrongPassword();
    void refusalsWriteNothing_data();
    void refusalsWriteNothing();
    void unsupportedVersion();
    void secondOfThreeTargetsFails();
    void interruptStopsBetweenTemplates();
    void historyAndUndo();
    void compareAndDryRun();
    void compareListsAnIdTheSourceLacks();
    void commonOptionsBeforeTheCommand_data();
    void commonOptionsBeforeTheCommand();
    void lockedTemplateTimesOut();
    void historyThatCannotRecordIsReported();

  private:
    // One server for the whole suite: rows a test copies stay for the tests after it, which is why
    // some tests rename templates before copying.
    SimServer sim{SimServer::Options{{"--edge-cases", "--accounts", "4"}, 0}};
};

void TestCli::initTestCase()
{
    QString error;
    // A failure here skips every test, since none can run without the server.
    QVERIFY2(sim.start(&error), qPrintable(error));
}

void TestCli::listsAccountSetsAsTheLoginWindow()
{
    // 15-character names only, in the login list's order (case ignored).
    const QStringList expected{"ACCSET_001_2026", "ACCSET_002_2026", "ACCSET_003_2026",
                               "ACCSET_004_2026", "ReportServerTmp"};
    // Text gives one name per line, no other database, and nothing on stderr when it succeeds.
    const Result text = runCli(sim, withServer(sim, {"sets"}));
    QVERIFY2(text.exitCode == 0, qPrintable(shown(text)));
    QCOMPARE(text.out.split('\n', Qt::SkipEmptyParts), expected);
    QCOMPARE(text.err, QString());

    // The same list as JSON, wrapped in ok and a null error.
    const Result json = runCli(sim, withServer(sim, {"sets", "--json"}));
    QVERIFY2(json.exitCode == 0, qPrintable(shown(json)));
    const QJsonObject doc = json.json();
    QCOMPARE(doc.value("ok"), QJsonValue(true));
    QVERIFY(doc.value("error").isNull());
    QCOMPARE(doc.value("sets").toVariant().toStringList(), expected);

    // The order of names the server returns does not matter, equal names keep theirs.
    QCOMPARE(sortedAsListed({"b", "A", "a", "C", "B"}), QStringList({"A", "a", "b", "B", "C"}));
}

void TestCli::templatesFiltered_data()
{
    QTest::addColumn<QStringList>("filter");
    QTest::addColumn<QString>("module");
    QTest::addColumn<int>("mode"); // -1: any
    QTest::addColumn<QString>("name");
    QTest::newRow("none") << QStringList{} << QString() << -1 << QString();
    QTest::newRow("module") << QStringList{"--module", "应收模块"} << "应收模块" << -1 << QString();
    QTest::newRow("module and type") << QStringList{"--module", "库存模块", "--type", "打印模版"}
                                     << "库存模块" << 1 << QString();
    QTest::newRow("type only") << QStringList{"--type", "显示模版"} << QString() << 0 << QString();
    // A lone single quote as the name must reach the filter as text and still find the templates
    // whose names hold one.
    QTest::newRow("name with an apostrophe")
        << QStringList{"--name", "'"} << QString() << -1 << QStringLiteral("'");
}

void TestCli::templatesFiltered()
{
    QFETCH(QStringList, filter);
    QFETCH(QString, module);
    QFETCH(int, mode);
    QFETCH(QString, name);

    // Worked out from the rows, not from the statement.
    QList<qint64> expected;
    for (const Row &r : catalogueOf(sim, kSource)) {
        // Cards are compared without trailing spaces, and a template whose card is empty or only
        // spaces is never expected.
        QString card = r.card;
        while (card.endsWith(' '))
            card.chop(1);
        if (card.isEmpty())
            continue;
        // The module's card numbers are matched upper-case, so a card stored in lower case still
        // counts.
        if (!module.isEmpty() && !moduleCardNumbers().value(module).contains(card.toUpper()))
            continue;
        // A NULL mode matches no type filter; the name match is a case-sensitive substring.
        if (mode >= 0 && (r.mode.isNull() || r.mode.toInt() != mode))
            continue;
        if (!name.isEmpty() && !r.name.contains(name))
            continue;
        expected << r.id;
    }
    // An empty expectation would let an empty answer pass, so the chosen rows must match
    // something.
    QVERIFY(!expected.isEmpty());
    std::sort(expected.begin(), expected.end());

    const QStringList args =
        withServer(sim, QStringList{"templates", "--source", kSource} + filter);
    const Result text = runCli(sim, args);
    QVERIFY2(text.exitCode == 0, qPrintable(shown(text)));
    QList<qint64> textIds;
    for (const QString &line : text.out.split('\n', Qt::SkipEmptyParts)) {
        // Each text line is the id, a tab and the name: exactly two fields, so a name holding a
        // tab would fail here.
        const QStringList fields = line.split('\t');
        QCOMPARE(fields.size(), 2);
        textIds << fields.first().toLongLong();
    }
    std::sort(textIds.begin(), textIds.end());
    QCOMPARE(textIds, expected);

    const Result json = runCli(sim, args + QStringList{"--json"});
    QVERIFY2(json.exitCode == 0, qPrintable(shown(json)));
    QCOMPARE(json.json().value("ok"), QJsonValue(true));
    QList<qint64> jsonIds;
    for (const QJsonValue &t : json.json().value("templates").toArray()) {
        jsonIds << t["id"].toInteger();
        // Each JSON entry carries a name besides the id.
        QVERIFY(t.toObject().contains("name"));
    }
    std::sort(jsonIds.begin(), jsonIds.end());
    QCOMPARE(jsonIds, expected);
}

void TestCli::copyTextAndJson()
{
    // 5012: a long Chinese name; -3 and 32767 at the edges of the id range.
    const QList<qint64> ids{5012, -3, 32767};
    const QString target = QStringLiteral("ACCSET_002_2026");
    const QList<Row> catalogue = catalogueOf(sim, kSource);
    const Snapshot source = snapshot(sim, kSource);
    const Snapshot before = snapshot(sim, target);

    // --yes because stdin is no terminal to ask on; each --id adds one template.
    QStringList args = withServer(sim, {"copy", "--source", kSource, "--target", target, "--yes"});
    for (qint64 id : ids)
        args << "--id" << QString::number(id);
    const Result text = runCli(sim, args);
    QVERIFY2(text.exitCode == 0, qPrintable(shown(text)));
    // Text output is exactly one line per target: the target's name and the completion text for 3
    // templates.
    QCOMPARE(text.out, QStringLiteral("目标账套 %1：%2\n").arg(target, copyCompletedText(3)));
    // Progress goes to a terminal only.
    QCOMPARE(text.err, QString());
    // The target must hold the source's rows for the three ids in their modes' tables and its
    // earlier rows everywhere else.
    const QString differ = checkTarget(snapshot(sim, target), before, source, catalogue, ids);
    QVERIFY2(differ.isEmpty(), qPrintable(differ));

    // The same again, as JSON: a second copy leaves the same rows.
    const Result json = runCli(sim, args + QStringList{"--json"});
    QVERIFY2(json.exitCode == 0, qPrintable(shown(json)));
    const QJsonObject doc = json.json();
    QCOMPARE(doc.value("ok"), QJsonValue(true));
    QVERIFY(doc.value("error").isNull());
    // One run object per target, with its target, run number, status and counts.
    const QJsonArray runs = doc.value("runs").toArray();
    QCOMPARE(runs.size(), 1);
    const QJsonObject run = runs.first().toObject();
    QCOMPARE(run.value("target").toString(), target);
    // The run's record in the backup store.
    QVERIFY(run.value("run").toInteger() > 0);
    QCOMPARE(run.value("status").toString(), QStringLiteral("done"));
    QCOMPARE(run.value("copied").toInt(), 3);
    QCOMPARE(run.value("total").toInt(), 3);
    // A run that completed has no failed object.
    QVERIFY(!run.contains("failed"));
    // Checked against the same earlier snapshot, so the second copy must leave the target exactly
    // as the first did.
    QVERIFY(checkTarget(snapshot(sim, target), before, source, catalogue, ids).isEmpty());
}

void TestCli::overviewHelpAndVersion()
{
    // --version needs no server: one line with the program name and the project version.
    const Result version = runCli(sim, {"--version"});
    QCOMPARE(version.exitCode, 0);
    QCOMPARE(version.out, QStringLiteral("vtcopy-cli %1\n").arg(VTCOPY_PROJECT_VERSION));

    for (const QStringList &args :
         {QStringList{"--help"}, QStringList{"-h"}, QStringList{"help"}}) {
        const Result r = runCli(sim, args);
        QCOMPARE(r.exitCode, 0);
        for (const char *command : {"sets", "templates", "copy", "history", "undo"})
            QVERIFY2(r.out.contains(QLatin1String(command)), qPrintable(r.out));
    }
    // Every command's --help, also through "help COMMAND".
    for (const char *command : {"sets", "templates", "copy", "history", "undo"}) {
        const Result own = runCli(sim, {command, "--help"});
        QCOMPARE(own.exitCode, 0);
        // Each command's help begins with its usage line and mentions --server and --json, and
        // help COMMAND prints the very same text.
        QVERIFY(own.out.startsWith(QStringLiteral("用法：vtcopy-cli %1").arg(command)));
        QVERIFY(own.out.contains("--server"));
        QVERIFY(own.out.contains("--json"));
        const Result viaHelp = runCli(sim, {"help", command});
        QCOMPARE(viaHelp.exitCode, 0);
        QCOMPARE(viaHelp.out, own.out);
    }
    // copy's help also documents --target.
    QVERIFY(runCli(sim, {"copy", "--help"}).out.contains("--target"));
}

void TestCli::usageErrorsTouchNothing_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    // A copy with source and target but no selection, which the rows below extend to make one
    // mistake each.
    const QStringList copy{"copy", "--source", kSource, "--target", "ACCSET_002_2026"};
    QTest::newRow("no command") << QStringList{} << "用法";
    QTest::newRow("unknown command") << QStringList{"backup"} << "backup";
    QTest::newRow("help for an unknown command") << QStringList{"help", "nope"} << "nope";
    QTest::newRow("unknown option") << QStringList{"sets", "--frobnicate"} << "frobnicate";
    QTest::newRow("stray argument") << QStringList{"sets", "ACCSET_001_2026"} << "ACCSET_001_2026";
    QTest::newRow("templates without a source") << QStringList{"templates"} << "--source";
    QTest::newRow("copy without a target")
        << QStringList{"copy", "--source", kSource, "--all", "--yes"} << "--target";
    QTest::newRow("copy without a selection") << copy + QStringList{"--yes"} << "--all";
    QTest::newRow("two sources") << copy +
                                        QStringList{"--source", "ACCSET_003_2026", "--all", "--yes"}
                                 << "--source";
    QTest::newRow("id and all") << copy + QStringList{"--id", "12", "--all", "--yes"} << "--all";
    QTest::newRow("id and module")
        << copy + QStringList{"--id", "12", "--module", "应收模块", "--yes"} << "--module";
    QTest::newRow("id not a number") << copy + QStringList{"--id", "12a", "--yes"} << "12a";
    // 2147483648 is one more than the largest signed 32-bit value, 2147483647, so it is refused as
    // an id.
    QTest::newRow("id beyond 32 bits")
        << copy + QStringList{"--id", "2147483648", "--yes"} << "2147483648";
    // A shortened module name is refused with a message that names the full module; the same holds
    // for the type below.
    QTest::newRow("unknown module")
        << QStringList{"templates", "--source", kSource, "--module", "应收"} << "应收模块";
    QTest::newRow("unknown type") << QStringList{"templates", "--source", kSource, "--type", "打印"}
                                  << "打印模版";
    QTest::newRow("undo without a run") << QStringList{"undo", "--yes"} << "RUN";
    QTest::newRow("undo of a run that is no number")
        << QStringList{"undo", "last", "--yes"} << "last";
    // The = form keeps -1 from being read as an option of its own.
    QTest::newRow("negative lock time-out")
        << copy + QStringList{"--all", "--yes", "--lock-timeout=-1"} << "--lock-timeout";
    QTest::newRow("lock time-out not a number")
        << copy + QStringList{"--all", "--yes", "--lock-timeout", "soon"} << "--lock-timeout";
    QTest::newRow("history with a limit of 0")
        << QStringList{"history", "--limit", "0"} << "--limit";
    // A single-valued option given twice is a usage error as well.
    QTest::newRow("module twice") << QStringList{"templates", "--source", kSource,   "--module",
                                                 "应收模块",  "--module", "应付模块"}
                                  << "--module";
}

void TestCli::usageErrorsTouchNothing()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    sim.clearLog();
    // The no-command row gets no --server either, so its command line is truly empty.
    const Result r = runCli(sim, args.isEmpty() ? args : withServer(sim, args));
    // Exit 2, the reason on stderr, nothing on stdout and no login: a usage error never reaches
    // the server.
    QVERIFY2(r.exitCode == 2, qPrintable(shown(r)));
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    QCOMPARE(r.out, QString());
    QCOMPARE(sim.loginCount(), 0);

    // With --json the same refusal is also a document.
    if (args.size() > 1 && args.first() != QLatin1String("help")) {
        const Result json = runCli(sim, withServer(sim, args) + QStringList{"--json"});
        QCOMPARE(json.exitCode, 2);
        QCOMPARE(json.json().value("ok"), QJsonValue(false));
        QVERIFY(json.json().value("error").toString().contains(message));
        QCOMPARE(sim.loginCount(), 0);
    }
}

void TestCli::passwordFromStdin()
{
    // One line from stdin, without the environment; the line's end is not part of it.
    for (const QByteArray &end : {QByteArray("\n"), QByteArray("\r\n"), QByteArray()}) {
        const Result r = runCli(sim, withServer(sim, {"sets", "--password-stdin"}), Password::None,
                                sim.password().toUtf8() + end);
        // Exit 0 with the first account set listed shows the login worked for each ending.
        QVERIFY2(r.exitCode == 0, qPrintable(shown(r)));
        QVERIFY(r.out.contains(kSource));
    }
    // Stdin wins over the environment when asked for.
    const Result wrong = runCli(sim, withServer(sim, {"sets", "--password-stdin"}),
                                Password::Environment, "not the password\n");
    // Exit 1 is a failed login: the wrong password came from stdin although the environment holds
    // the right one.
    QCOMPARE(wrong.exitCode, 1);
    // No password at all, and no terminal to ask on.
    const Result none = runCli(sim, withServer(sim, {"sets"}), Password::None);
    // With no password anywhere it is a usage error, exit 2, before any login.
    QCOMPARE(none.exitCode, 2);
    QVERIFY2(none.err.contains("VTCOPY_SA_PASSWORD"), qPrintable(none.err));
    const Result empty =
        runCli(sim, withServer(sim, {"sets", "--password-stdin"}), Password::None, "");
    // Asking for stdin and getting nothing at all is exit 2 too.
    QCOMPARE(empty.exitCode, 2);
}

void TestCli::passwordNeverAnOption_data()
{
    QTest::addColumn<QStringList>("args");
    const QString pw = QStringLiteral("PASSWORD");
    // Every spelling of a password option, and one after the other copy options, must be refused.
    QTest::newRow("--password VALUE") << QStringList{"sets", "--password", pw};
    QTest::newRow("--password=VALUE") << QStringList{"sets", "--password=" + pw};
    QTest::newRow("-p VALUE") << QStringList{"sets", "-p", pw};
    QTest::newRow("on copy, after --yes")
        << QStringList{"copy",  "--source", kSource,      "--target", "ACCSET_002_2026",
                       "--all", "--yes",    "--password", pw};
}

void TestCli::passwordNeverAnOption()
{
    QFETCH(QStringList, args);
    // The arguments carry the server's real password, so a refusal that echoed them would also
    // trip finish()'s -2.
    args.replaceInStrings("PASSWORD", sim.password());
    sim.clearLog();
    // Refused even though it is the right password and no other source has one.
    const Result r = runCli(sim, withServer(sim, args), Password::None);
    QVERIFY2(r.exitCode == 2, qPrintable(shown(r))); // -2: the password was printed
    // The refusal names the command line as the wrong place and both accepted sources.
    QVERIFY2(r.err.contains("命令行") && r.err.contains("VTCOPY_SA_PASSWORD") &&
                 r.err.contains("--password-stdin"),
             qPrintable(r.err));
    // No login is tried even with the right password at hand.
    QCOMPARE(sim.loginCount(), 0);
}

void TestCli::wrongPassword_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("sets") << QStringList{"sets"};
    QTest::newRow("templates") << QStringList{"templates", "--source", kSource};
    QTest::newRow("copy") << QStringList{
        "copy", "--source", kSource, "--target", "ACCSET_002_2026", "--all", "--yes"};
}

void TestCli::wrongPassword()
{
    QFETCH(QStringList, args);
    sim.clearLog();
    // The wrong password comes only from stdin; no environment password is set.
    const Result r = runCli(sim, withServer(sim, args + QStringList{"--password-stdin"}),
                            Password::None, "wrong\n");
    // Exit 1, the server's Login failed text on stderr, nothing on stdout and no write logged, for
    // each of the three commands.
    QVERIFY2(r.exitCode == 1, qPrintable(shown(r)));
    QVERIFY2(r.err.contains("Login failed"), qPrintable(r.err));
    QCOMPARE(r.out, QString());
    QVERIFY(writesIn(sim.statements()).isEmpty());

    const Result json =
        runCli(sim, withServer(sim, args + QStringList{"--password-stdin", "--json"}),
               Password::None, "wrong\n");
    QCOMPARE(json.exitCode, 1);
    QCOMPARE(json.json().value("ok"), QJsonValue(false));
    // With --json the same failure is a document with ok false and the server's message.
    QVERIFY(json.json().value("error").toString().contains("Login failed"));
}

void TestCli::refusalsWriteNothing_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    const QStringList copy{"copy", "--source", kSource, "--target", "ACCSET_002_2026"};
    // Without --yes and with stdin no terminal, copy cannot ask and refuses, pointing to --yes.
    QTest::newRow("no --yes, stdin not a terminal") << copy + QStringList{"--all"} << "--yes";
    // One id that exists and one that does not: the whole copy is refused and the message names
    // 15.
    QTest::newRow("an id the source lacks")
        << copy + QStringList{"--id", "12", "--id", "15", "--yes"} << "15";
    QTest::newRow("a filter that matches nothing")
        << copy + QStringList{"--name", "没有这个名称", "--yes"} << "没有符合条件";
    // A source that does not exist is named in the refusal.
    QTest::newRow("a source that does not exist")
        << QStringList{"copy",  "--source", "ACCSET_009_2026", "--target", "ACCSET_002_2026",
                       "--all", "--yes"}
        << "ACCSET_009_2026";
}

void TestCli::refusalsWriteNothing()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    sim.clearLog();
    const Result r = runCli(sim, withServer(sim, args));
    // Refusals exit 1, not 2, and no write statement may appear in the server's log.
    QVERIFY2(r.exitCode == 1, qPrintable(shown(r)));
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    QCOMPARE(writesIn(sim.statements()), QStringList());
}

void TestCli::unsupportedVersion()
{
    // A second server with its own options and two account sets; the tool must refuse it before
    // opening any account set.
    SimServer other(SimServer::Options{{"--version", "853", "--accounts", "2"}, 0});
    QString error;
    QVERIFY2(other.start(&error), qPrintable(error));
    const QStringList args = withServer(
        other, {"copy", "--source", kSource, "--target", "ACCSET_002_2026", "--all", "--yes"});
    const Result r = runCli(other, args);
    QVERIFY2(r.exitCode == 1, qPrintable(shown(r)));
    // stderr is exactly the refusal text and a newline; JSON carries the same text as its error.
    QCOMPARE(r.err, versionRefusedText() + '\n');
    const Result json = runCli(other, args + QStringList{"--json"});
    QCOMPARE(json.exitCode, 1);
    QCOMPARE(json.json().value("error").toString(), versionRefusedText());
    QCOMPARE(writesIn(other.statements()), QStringList());
    // Only the system database was visited: no target or source was opened.
    for (const SimServer::LogEntry &e : other.log())
        if (e.kind == QLatin1String("LOGIN"))
            QCOMPARE(e.database, QStringLiteral("DUZADaro"));
}

void TestCli::secondOfThreeTargetsFails()
{
    const QStringList targets{"ACCSET_002_2026", "ACCSET_003_2026", "ACCSET_004_2026"};
    // 12 display, 11 print, 14 after them. The second target refuses 11's print items.
    const QList<qint64> ids{12, 11, 14};
    const QList<Row> catalogue = catalogueOf(sim, kSource);
    const Snapshot source = snapshot(sim, kSource);
    QList<Snapshot> before;
    for (const QString &t : targets)
        before << snapshot(sim, t);
    const QString injected = QStringLiteral("Injected failure in the second target.");
    // Inserts into ACCSET_003_2026's VoucherItems_Prn, run in that database, fail with the
    // injected message.
    sim.setFaults(QJsonDocument(QJsonArray{QJsonObject{
                                    {"match", "^insert ACCSET_003_2026\\.dbo\\.VoucherItems_Prn"},
                                    {"database", "^ACCSET_003_2026$"},
                                    {"action", "error"},
                                    {"number", 547},
                                    {"class", 16},
                                    {"message", injected},
                                }})
                      .toJson());
    sim.clearLog();

    // One command, three targets in order, --json so each target's run can be read.
    QStringList args = withServer(sim, {"copy", "--source", kSource, "--json", "--yes"});
    for (const QString &t : targets)
        args << "--target" << t;
    for (qint64 id : ids)
        args << "--id" << QString::number(id);
    const Result r = runCli(sim, args);
    // Faults are cleared right after the run, before any check can end the test, so later tests
    // never meet them.
    sim.setFaults("[]");

    // One failed target makes the whole command exit 1 with ok false, though the other two targets
    // completed.
    QVERIFY2(r.exitCode == 1, qPrintable(shown(r)));
    const QJsonObject doc = r.json();
    QCOMPARE(doc.value("ok"), QJsonValue(false));
    QVERIFY2(doc.value("error").toString().contains("ACCSET_003_2026"), qPrintable(r.out));
    QVERIFY(r.err.contains("ACCSET_003_2026"));
    const QJsonArray runs = doc.value("runs").toArray();
    // One run per target, in the order the targets were given.
    QCOMPARE(runs.size(), 3);
    for (int k = 0; k < 3; ++k) {
        const QJsonObject run = runs.at(k).toObject();
        QCOMPARE(run.value("target").toString(), targets.at(k));
        QCOMPARE(run.value("total").toInt(), 3);
        // The second target copied 12 and stopped at 11, so 14 never reached it; the first and
        // third took all three.
        const QList<qint64> copied = k == 1 ? QList<qint64>{12} : ids;
        QCOMPARE(run.value("copied").toInt(), int(copied.size()));
        QCOMPARE(run.value("status").toString(), k == 1 ? QString("failed") : QString("done"));
        const QString differ =
            checkTarget(snapshot(sim, targets.at(k)), before.at(k), source, catalogue, copied);
        QVERIFY2(differ.isEmpty(), qPrintable(targets.at(k) + ": " + differ));
    }
    // The failed object names the template by id and by its catalogue name, and carries the
    // server's message.
    const QJsonObject failed = runs.at(1)["failed"].toObject();
    QCOMPARE(failed.value("id").toInt(), 11);
    QCOMPARE(failed.value("name").toString(),
             std::find_if(catalogue.cbegin(), catalogue.cend(), [](const Row &row) {
                 return row.id == 11;
             })->name);
    QVERIFY2(failed.value("error").toString().contains(injected), qPrintable(r.out));

    // In text, the failed target's message names the template and the server's reason.
    sim.setFaults(QJsonDocument(QJsonArray{QJsonObject{
                                    {"match", "^insert ACCSET_003_2026\\.dbo\\.VoucherItems_Prn"},
                                    {"action", "error"},
                                    {"message", injected},
                                }})
                      .toJson());
    // The same arguments in text; this fault has no database key, as its statement pattern already
    // names the second target.
    args.removeAll("--json");
    const Result text = runCli(sim, args);
    sim.setFaults("[]");
    QCOMPARE(text.exitCode, 1);
    // Targets 002 and 004 are copied a second time; their lines are first and last, with the
    // failure of 11 in between.
    const QStringList lines = text.out.split('\n', Qt::SkipEmptyParts);
    QVERIFY2(lines.size() >= 3, qPrintable(text.out));
    QCOMPARE(lines.first(), QStringLiteral("目标账套 ACCSET_002_2026：") + copyCompletedText(3));
    QVERIFY(text.out.contains(QStringLiteral("目标账套 ACCSET_003_2026：单据模版 11")));
    QVERIFY(text.out.contains(injected));
    QCOMPARE(lines.last(), QStringLiteral("目标账套 ACCSET_004_2026：") + copyCompletedText(3));
}

void TestCli::interruptStopsBetweenTemplates()
{
#ifndef Q_OS_UNIX
    // The interrupt is sent with kill(), so the test runs only where POSIX signals exist.
    QSKIP("SIGINT is a POSIX signal");
#else
    const QStringList targets{"ACCSET_002_2026", "ACCSET_003_2026"};
    // Every template of the source: more than one round trip's worth.
    const QList<Row> catalogue = catalogueOf(sim, kSource);
    QVERIFY(catalogue.size() > 60);
    const Snapshot source = snapshot(sim, kSource);
    const Snapshot before = snapshot(sim, targets.first());
    const Snapshot beforeSecond = snapshot(sim, targets.last());
    // The first replacement waits, so the interrupt comes while the first target is written.
    sim.setFaults(QJsonDocument(QJsonArray{QJsonObject{
                                    {"match", "^delete from ACCSET_002_2026\\."},
                                    {"action", "delay"},
                                    {"ms", 1500},
                                    {"times", 1},
                                }})
                      .toJson());
    // The log starts empty, so the delete the poll waits for is this run's.
    sim.clearLog();
    QStringList args = withServer(sim, {"copy", "--source", kSource, "--all", "--json", "--yes"});
    for (const QString &t : targets)
        args << "--target" << t;
    // The first delete into ACCSET_002_2026 is held 1500 ms, once, giving the test time to
    // interrupt while that target is written.
    QProcess process;
    startCli(process, sim, args);
    QVERIFY(process.waitForStarted());
    // stdin is closed at once; the password comes from the environment.
    process.closeWriteChannel();
    // True once a delete into the first target is logged, that is, once the run has begun writing
    // it.
    const auto writing = [this] {
        return !sim.statements().filter(QStringLiteral("delete from ACCSET_002_2026.")).isEmpty();
    };
    // Up to 20 s for that delete to show, then SIGINT goes to the tool while it writes the first
    // target.
    QTRY_VERIFY_WITH_TIMEOUT(writing(), 20000);
    ::kill(pid_t(process.processId()), SIGINT);
    // The tool must catch SIGINT and exit normally, or finish() would give a default Result and
    // the exit-code check would fail.
    const Result r = finish(process, sim);
    sim.setFaults("[]");

    QVERIFY2(r.exitCode == 1, qPrintable(shown(r)));
    QVERIFY(r.err.contains("Ctrl+C"));
    const QJsonArray runs = r.json().value("runs").toArray();
    // Both targets still get a run object, with the reason Ctrl+C noted on stderr.
    QCOMPARE(runs.size(), 2);
    // The first target stopped part way, the second never started.
    QCOMPARE(runs.at(0)["status"].toString(), QStringLiteral("cancelled"));
    // Fewer than all templates reached the first target, which shows the interrupt came part way.
    const int copied = runs.at(0)["copied"].toInt();
    QVERIFY2(copied < catalogue.size(), qPrintable(r.out));
    // The second target never started: cancelled with nothing copied.
    QCOMPARE(runs.at(1)["status"].toString(), QStringLiteral("cancelled"));
    QCOMPARE(runs.at(1)["copied"].toInt(), 0);
    // What was reported copied is copied whole; everything after it is as it was.
    QList<qint64> copiedIds;
    // The first copied ids in the catalogue's order must be whole copies; the rest of that target
    // must equal its earlier rows.
    for (int i = 0; i < copied; ++i)
        copiedIds << catalogue.at(i).id;
    const QString differ =
        checkTarget(snapshot(sim, targets.first()), before, source, catalogue, copiedIds);
    QVERIFY2(differ.isEmpty(), qPrintable(differ));
    // The second target must equal its earlier snapshot exactly.
    QCOMPARE(snapshot(sim, targets.last()), beforeSecond);
#endif
}

void TestCli::historyAndUndo()
{
    const QStringList targets{"ACCSET_002_2026", "ACCSET_003_2026"};
    const QList<qint64> ids{12, 11};
    // Both templates differ in both targets, whatever earlier tests copied there.
    for (const QString &t : targets)
        QCOMPARE(sim.exec(t, "update VoucherTemplates set VT_Name = N'旧名' "
                             "where VT_ID in (11, 12)"),
                 QString());
    const QList<Row> catalogue = catalogueOf(sim, kSource);
    const Snapshot source = snapshot(sim, kSource);
    const Snapshot before = snapshot(sim, targets.first());
    const Snapshot beforeSecond = snapshot(sim, targets.last());
    QStringList args = withServer(sim, {"copy", "--source", kSource, "--json", "--yes"});
    for (const QString &t : targets)
        args << "--target" << t;
    for (qint64 id : ids)
        args << "--id" << QString::number(id);
    // Two targets give two runs, recorded in target order.
    const Result copied = runCli(sim, args);
    QVERIFY2(copied.exitCode == 0, qPrintable(shown(copied)));
    const qint64 first = copied.json()["runs"][0]["run"].toInteger();
    const qint64 second = copied.json()["runs"][1]["run"].toInteger();
    // Run numbers come from the backup store and rise: second > first > 0.
    QVERIFY(first > 0 && second > first);

    // Newest first, with what each run did; history needs no server and no password.
    const Result listed = runCli(sim, {"history", "--json", "--limit", "2"}, Password::None);
    QVERIFY2(listed.exitCode == 0, qPrintable(shown(listed)));
    const QJsonArray runs = listed.json().value("runs").toArray();
    QCOMPARE(runs.size(), 2);
    for (int k = 0; k < 2; ++k) {
        const QJsonObject run = runs.at(k).toObject();
        // Newest first: entry 0 is the second run, made for the second target, so both run and
        // target are read in reverse.
        QCOMPARE(run.value("run").toInteger(), k == 0 ? second : first);
        QCOMPARE(run.value("target").toString(), targets.at(1 - k));
        QCOMPARE(run.value("source").toString(), kSource);
        QCOMPARE(run.value("status").toString(), QStringLiteral("done"));
        QCOMPARE(run.value("copied").toInt(), 2);
        QCOMPARE(run.value("total").toInt(), 2);
        // when must parse as an ISO date.
        QVERIFY(QDateTime::fromString(run.value("when").toString(), Qt::ISODate).isValid());
    }
    const Result text = runCli(sim, {"history", "--limit", "1"}, Password::None);
    QCOMPARE(text.exitCode, 0);
    // The run, then where the store is and what it takes.
    QCOMPARE(text.out.count('\n'), 2);
    // The run line starts with its number and a tab; the next line names the store directory after
    // 备份库：.
    QVERIFY(text.out.startsWith(QString::number(second) + '\t'));
    QVERIFY2(
        text.out.section('\n', 1, 1).startsWith(QStringLiteral("备份库：") + storeDirectory(sim)),
        qPrintable(text.out));

    // Undo asks first; without a terminal to ask on it refuses and writes nothing.
    sim.clearLog();
    const QString undo = QString::number(first);
    // Without --yes and with no terminal, undo refuses with exit 1 and names --yes.
    const Result unasked = runCli(sim, withServer(sim, {"undo", undo}));
    QCOMPARE(unasked.exitCode, 1);
    QVERIFY(unasked.err.contains("--yes"));
    QCOMPARE(writesIn(sim.statements()), QStringList());

    // A template changed after the run is restored only on an explicit yes.
    QCOMPARE(sim.exec(targets.first(), "update VoucherTemplates set VT_Name = N'改过' "
                                       "where VT_ID = 12"),
             QString());
    const Snapshot changed = snapshot(sim, targets.first());
    // --yes alone is refused, exit 1, naming --yes-changed and template 12, and the target keeps
    // the later change.
    const Result refused = runCli(sim, {"undo", undo, "--yes"});
    QVERIFY2(refused.exitCode == 1, qPrintable(shown(refused)));
    QVERIFY2(refused.err.contains("--yes-changed") && refused.err.contains("12"),
             qPrintable(refused.err));
    QCOMPARE(snapshot(sim, targets.first()), changed);

    // The run's own server is used when --server is not given.
    const Result restored = runCli(sim, {"undo", undo, "--yes", "--yes-changed", "--json"});
    QVERIFY2(restored.exitCode == 0, qPrintable(shown(restored)));
    const QJsonObject run = restored.json()["runs"][0].toObject();
    QCOMPARE(run.value("status").toString(), QStringLiteral("done"));
    // Both templates of the run are restored, the changed 12 among them.
    QCOMPARE(run.value("copied").toInt(), 2);
    QCOMPARE(run.value("target").toString(), targets.first());
    const qint64 undoRun = run.value("run").toInteger();
    // The undo gets a new run number, after both copy runs.
    QVERIFY(undoRun > second);
    // The first target equals its snapshot from before the copy, so the later change to 12 is gone
    // too.
    QCOMPARE(snapshot(sim, targets.first()), before);
    // The other target keeps its copy.
    QVERIFY(
        checkTarget(snapshot(sim, targets.last()), beforeSecond, source, catalogue, ids).isEmpty());

    // The undo is a run of its own, newest in the history.
    const QJsonObject newest =
        runCli(sim, {"history", "--json"}, Password::None).json()["runs"][0].toObject();
    QCOMPARE(newest.value("run").toInteger(), undoRun);
    QCOMPARE(newest.value("kind").toString(), QStringLiteral("undo"));
    // undo_of points back at the copy run that was undone.
    QCOMPARE(newest.value("undo_of").toInteger(), first);

    // An unknown run number is refused with exit 1 and named on stderr.
    const Result unknown = runCli(sim, {"undo", "999999", "--yes"});
    QCOMPARE(unknown.exitCode, 1);
    QVERIFY(unknown.err.contains("999999"));
}

void TestCli::compareAndDryRun()
{
    const QStringList targets{"ACCSET_003_2026", "ACCSET_004_2026"};
    // 5012 is made identical in the first target; 5003 has mode 2, which the copy leaves alone.
    const QList<qint64> ids{12, 11, 5012, 5003};
    QStringList selection;
    for (qint64 id : ids)
        selection << "--id" << QString::number(id);
    // Copying 5012 first makes it identical in the first target.
    const Result prepared =
        runCli(sim, withServer(sim, {"copy", "--source", kSource, "--target", targets.first(),
                                     "--id", "5012", "--yes"}));
    QVERIFY2(prepared.exitCode == 0, qPrintable(shown(prepared)));
    // Deleting 11 from its three mode-1 tables makes it new in the first target.
    QVERIFY(sim.exec(targets.first(), "delete from VoucherTemplates where VT_ID = 11").isEmpty());
    QVERIFY(sim.exec(targets.first(), "delete from VoucherItems_Prn where VT_ID = 11").isEmpty());
    QVERIFY(sim.exec(targets.first(), "delete from VoucherFiexdLabel where VT_ID = 11").isEmpty());
    const QList<Row> catalogue = catalogueOf(sim, kSource);
    const QString name12 = std::find_if(catalogue.cbegin(), catalogue.cend(), [](const Row &r) {
                               return r.id == 12;
                           })->name;
    // Renaming 12 makes it differ only in VoucherTemplates.
    QVERIFY(sim.exec(targets.first(), "update VoucherTemplates set VT_Name = N'改过' "
                                      "where VT_ID = 12")
                .isEmpty());

    // compare: per template what the copy would do, and which tables differ.
    const QStringList compare = withServer(
        sim, QStringList{"compare", "--source", kSource, "--target", targets.first()} + selection);
    sim.clearLog();
    // compare writes nothing and lists the templates in the order of the --id options.
    const Result json = runCli(sim, compare + QStringList{"--json"});
    QVERIFY2(json.exitCode == 0, qPrintable(shown(json)));
    QCOMPARE(writesIn(sim.statements()), QStringList());
    const QJsonArray templates = json.json().value("templates").toArray();
    QCOMPARE(templates.size(), ids.size());
    // One status and table list per id, in order: 12 differs, 11 is new, 5012 identical, 5003
    // skipped with no tables.
    const QList<QPair<QString, QStringList>> expected{
        {"differs", {"VoucherTemplates"}},
        {"new", {"VoucherTemplates", "VoucherItems_Prn", "VoucherFiexdLabel"}},
        {"identical", {}},
        {"skipped", {}},
    };
    for (int i = 0; i < ids.size(); ++i) {
        const QJsonObject t = templates.at(i).toObject();
        QCOMPARE(t.value("id").toInteger(), ids.at(i));
        QCOMPARE(t.value("status").toString(), expected.at(i).first);
        QCOMPARE(t.value("tables").toVariant().toStringList(), expected.at(i).second);
    }
    // The entry carries the source's name for 12, not the changed one in the target.
    QCOMPARE(templates.at(0)["name"].toString(), name12);
    const Result text = runCli(sim, compare);
    QCOMPARE(text.exitCode, 0);
    const QStringList lines = text.out.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), ids.size());
    // Text is one tab-separated line per template: field 0 the id, field 3 the differing tables.
    QCOMPARE(lines.first().split('\t').value(0), QStringLiteral("12"));
    QCOMPARE(lines.first().split('\t').value(3), QStringLiteral("VoucherTemplates"));

    // copy --dry-run: the compare for every target, nothing written, nothing recorded.
    const Snapshot first = snapshot(sim, targets.first());
    const Snapshot second = snapshot(sim, targets.last());
    // The number of history runs before the dry run, to show the dry run records none.
    const int runsBefore =
        runCli(sim, {"history", "--json"}, Password::None).json()["runs"].toArray().size();
    QStringList copy = withServer(sim, {"copy", "--source", kSource}) + selection;
    for (const QString &t : targets)
        copy << "--target" << t;
    sim.clearLog();
    // The dry run gives one plan per target with no write, both snapshots unchanged and the
    // history count unchanged.
    const Result dry = runCli(sim, copy + QStringList{"--dry-run", "--json"});
    QVERIFY2(dry.exitCode == 0, qPrintable(shown(dry)));
    QCOMPARE(writesIn(sim.statements()), QStringList());
    QCOMPARE(snapshot(sim, targets.first()), first);
    QCOMPARE(snapshot(sim, targets.last()), second);
    QCOMPARE(runCli(sim, {"history", "--json"}, Password::None).json()["runs"].toArray().size(),
             runsBefore);
    const QJsonArray planned = dry.json().value("runs").toArray();
    QCOMPARE(planned.size(), 2);
    QCOMPARE(planned.at(0)["target"].toString(), targets.first());
    // In the first target the third id, 5012, is planned as identical; the second target's plan
    // lists all four ids.
    QCOMPARE(planned.at(0)["templates"][2]["status"].toString(), QStringLiteral("identical"));
    QCOMPARE(planned.at(1)["target"].toString(), targets.last());
    QCOMPARE(planned.at(1)["templates"].toArray().size(), ids.size());

    // The copy itself leaves the identical template unwritten and still counts it.
    sim.clearLog();
    const Result done = runCli(sim, copy + QStringList{"--yes", "--json"});
    QVERIFY2(done.exitCode == 0, qPrintable(shown(done)));
    // copied counts all four ids, the identical and skipped ones included.
    QCOMPARE(done.json()["runs"][0]["copied"].toInt(), ids.size());
    // No write for the first target may mention 5012: the identical template is left unwritten.
    for (const QString &s : writesIn(sim.statements()))
        QVERIFY2(!(s.contains(targets.first()) && s.contains(QLatin1String("5012"))),
                 qPrintable(s));
}

// The store takes the run but not its "written" marks: the copy is done and says so, with
// what the history could not record and why, in text and in JSON.
void TestCli::historyThatCannotRecordIsReported()
{
    // The copy must still succeed and report, in both outputs, that its marks could not be
    // recorded.
    const QString target = QStringLiteral("ACCSET_002_2026");
    const QString reason = QStringLiteral("disk I/O error");
    {
        // The store is opened in its own scope and let go before the tool runs.
        BackupStore store(storeDirectory(sim));
        QVERIFY2(store.open(), qPrintable(store.errorString()));
    }
    // From here the store refuses written marks with the given reason; an empty string back means
    // the fault was set.
    QCOMPARE(StoreFaults::refuseWrittenMarks(storeDirectory(sim), reason), QString());
    // The suites after this one use the same store.
    const struct Mend {
        // Mend's destructor lifts the fault however this test ends, even when a check returns
        // early.
        QString directory;
        ~Mend() { StoreFaults::acceptWrittenMarks(directory); }
    } mend{storeDirectory(sim)};
    const QStringList args = withServer(sim, {"copy", "--source", kSource, "--target", target,
                                              "--yes", "--id", "12", "--id", "11"});
    // Each run has both templates to write: identical ones are not written, nor marked.
    const QString differ = QStringLiteral("update VoucherTemplates set VT_Name = N'旧名' "
                                          "where VT_ID in (11, 12)");
    // The names are made to differ before each run, so both runs write, and try to mark, both
    // templates.
    QCOMPARE(sim.exec(target, differ), QString());
    const Result text = runCli(sim, args);
    QCOMPARE(sim.exec(target, differ), QString());
    const Result json = runCli(sim, args + QStringList{"--json"});

    QVERIFY2(text.exitCode == 0, qPrintable(shown(text)));
    // The text starts with the normal completion line for 2 templates; the note after it starts
    // with the not-recorded text and contains the reason.
    const QString first = QStringLiteral("目标账套 %1：%2\n").arg(target, copyCompletedText(2));
    QVERIFY2(text.out.startsWith(first), qPrintable(text.out));
    const QString note = text.out.mid(first.size());
    QVERIFY2(note.startsWith(historyNotRecordedText(QString())) && note.contains(reason),
             qPrintable(text.out));

    QVERIFY2(json.exitCode == 0, qPrintable(shown(json)));
    // JSON shows the copy done with both templates and the reason in history_error.
    const QJsonObject run = json.json().value("runs").toArray().first().toObject();
    QCOMPARE(run.value("status").toString(), QStringLiteral("done"));
    QCOMPARE(run.value("copied").toInt(), 2);
    QVERIFY2(run.value("history_error").toString().contains(reason),
             qPrintable(QJsonDocument(run).toJson()));
}

// An --id the source lacks is one line of the compare, as the comparison window shows it; the
// rest are compared and the command succeeds. The copy still refuses it (refusalsWriteNothing).
void TestCli::compareListsAnIdTheSourceLacks()
{
    // 999999 sits between two ids the source has, so the output shows it kept its place.
    const QStringList args =
        withServer(sim, {"compare", "--source", kSource, "--target", "ACCSET_002_2026", "--id",
                         "12", "--id", "999999", "--id", "11"});
    sim.clearLog();
    const Result json = runCli(sim, args + QStringList{"--json"});
    QVERIFY2(json.exitCode == 0, qPrintable(shown(json)));
    QCOMPARE(writesIn(sim.statements()), QStringList());
    const QJsonArray templates = json.json().value("templates").toArray();
    // Three entries in the order given: only the middle one is missing_in_source, yet the command
    // exits 0 and writes nothing.
    QCOMPARE(templates.size(), 3);
    QCOMPARE(templates.at(1)["id"].toInteger(), 999999);
    QCOMPARE(templates.at(1)["status"].toString(), QStringLiteral("missing_in_source"));
    for (int i : {0, 2})
        QVERIFY2(templates.at(i)["status"].toString() != QLatin1String("missing_in_source"),
                 qPrintable(templates.at(i)["status"].toString()));

    const Result text = runCli(sim, args);
    QVERIFY2(text.exitCode == 0, qPrintable(shown(text)));
    const QStringList lines = text.out.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    // In text the second line's first two fields are the id and the not-in-source text.
    QCOMPARE(lines.at(1).split('\t').mid(0, 2), QStringList({"999999", "源账套中没有"}));
}

// The common options may also stand before the command, as with git.
void TestCli::commonOptionsBeforeTheCommand_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message"); // in stdout for exit 0, stderr otherwise
    // The data function runs after initTestCase, so the server's name is known here.
    const QString server = sim.serverName();
    QTest::newRow("--server NAME")
        << QStringList{"--server", server} << QStringList{"sets"} << QByteArray() << 0 << kSource;
    QTest::newRow("--server=NAME --json")
        << QStringList{"--server=" + server, "--json"} << QStringList{"sets"} << QByteArray() << 0
        << "\"ok\": true";
    // Common options also work with one dash before the command, while the command's own options
    // follow it.
    QTest::newRow("single dash, command options after")
        << QStringList{"-json", "-server", server}
        << QStringList{"templates", "--source", kSource, "--module", "应收模块"} << QByteArray()
        << 0 << "\"templates\"";
    QTest::newRow("--password-stdin")
        << QStringList{"--password-stdin", "--server", server} << QStringList{"sets"}
        << QByteArray("PASSWORD\n") << 0 << kSource;
    // Giving --server both before and after the command is accepted.
    QTest::newRow("before and after: given twice")
        << QStringList{"--server", server} << QStringList{"sets", "--server", server}
        << QByteArray() << 0 << kSource;
    // --help before a command shows that command's help; with no command, the overview.
    QTest::newRow("--help before the command: its help")
        << QStringList{"--server", server, "--help"} << QStringList{"copy"} << QByteArray() << 0
        << "--target";
    QTest::newRow("--help without a command: the overview")
        << QStringList{"--json", "--help"} << QStringList{} << QByteArray() << 0 << "undo";
    QTest::newRow("help COMMAND after them")
        << QStringList{"--server", server} << QStringList{"help", "copy"} << QByteArray() << 0
        << "--target";
    // The sketch lays out text with QtGui: the program must see its name after the options.
    QTest::newRow("sketch after them")
        << QStringList{"--json", "--server", server}
        << QStringList{"sketch",
                       "--source",
                       kSource,
                       "--id",
                       "12",
                       "--out",
                       QDir::temp().filePath(QStringLiteral("vtcopy-test-cli-%1.png")
                                                 .arg(QCoreApplication::applicationPid()))}
        << QByteArray() << 0 << "\"ok\": true";
    // An unknown option before the command is a usage error, as are --server without a name and
    // options with no command.
    QTest::newRow("an option the commands lack")
        << QStringList{"--server", server, "--frobnicate"} << QStringList{"sets"} << QByteArray()
        << 2 << "frobnicate";
    QTest::newRow("--server without its name")
        << QStringList{"--server"} << QStringList{} << QByteArray() << 2 << "--server";
    QTest::newRow("options and no command") << QStringList{"--server", server, "--json"}
                                            << QStringList{} << QByteArray() << 2 << "用法";
    // A password option is refused before the command as well, with no login.
    QTest::newRow("a password before the command")
        << QStringList{"--password", "PASSWORD", "--server", server} << QStringList{"sets"}
        << QByteArray() << 2 << "VTCOPY_SA_PASSWORD";
}

void TestCli::commonOptionsBeforeTheCommand()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    QFETCH(QByteArray, input);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QStringList args = before + after;
    // The rows' PASSWORD in arguments or input becomes the server's real password.
    args.replaceInStrings("PASSWORD", sim.password());
    input.replace("PASSWORD", sim.password().toUtf8());
    sim.clearLog();
    // Rows with input read the password from stdin only; the rest use the environment.
    const Result r =
        runCli(sim, args, input.isEmpty() ? Password::Environment : Password::None, input);
    QVERIFY2(r.exitCode == exitCode, qPrintable(shown(r)));
    // The message is looked for in stdout on success and in stderr otherwise; a failure must not
    // have logged in.
    QVERIFY2((exitCode == 0 ? r.out : r.err).contains(message), qPrintable(shown(r)));
    if (exitCode != 0)
        QCOMPARE(sim.loginCount(), 0);
}

// The test itself needs no GUI; the slot defined after this line still belongs to TestCli.
QTEST_GUILESS_MAIN(TestCli)
// A template that another user of the server keeps locked: the run waits --lock-timeout
// seconds, then that template fails, says why and is left as it was.
void TestCli::lockedTemplateTimesOut()
{
    const QString target = QStringLiteral("ACCSET_002_2026");
    // Renaming 12 in the target makes it differ, so the copy reaches its deletes.
    QCOMPARE(sim.exec(target, "update VoucherTemplates set VT_Name = 'old 12' where VT_ID = 12"),
             QString());
    const QList<Row> catalogue = catalogueOf(sim, kSource);
    const Snapshot source = snapshot(sim, kSource);
    const Snapshot before = snapshot(sim, target);
    // The delete of VoucherItems, whose trailing space keeps VoucherItems_Prn out, is held under a
    // 60 s lock, far longer than the tool's 1 s time-out.
    sim.setFaults(R"([{"match": "^delete from ACCSET_002_2026\\.dbo\\.VoucherItems ",
                       "action": "lock", "ms": 60000}])");
    sim.clearLog();
    QElapsedTimer clock;
    clock.start();
    const Result r =
        runCli(sim, withServer(sim, {"copy", "--source", kSource, "--target", target, "--id", "12",
                                     "--yes", "--json", "--lock-timeout", "1"}));
    sim.setFaults("[]");
    QVERIFY2(r.exitCode == 1, qPrintable(shown(r)));
    // Under 30 s shows the tool gave up on its time-out instead of waiting out the 60 s lock.
    QVERIFY2(clock.elapsed() < 30000, "the run waited past its lock time-out");
    const QJsonObject run = r.json().value("runs").toArray().at(0).toObject();
    // The template fails with nothing copied, and its error is exactly the locked-by-others text.
    QCOMPARE(run.value("status").toString(), QString("failed"));
    QCOMPARE(run.value("copied").toInt(), 0);
    QCOMPARE(run["failed"].toObject().value("error").toString(), lockedByOthersText());
    // --lock-timeout is in seconds: 1 becomes SET LOCK_TIMEOUT 1000, in milliseconds.
    QVERIFY(sim.statements().join('\n').contains("SET LOCK_TIMEOUT 1000"));
    // With no copied ids the target must equal its earlier rows, so nothing of 12 may be left half
    // written.
    const QString differ = checkTarget(snapshot(sim, target), before, source, catalogue, {});
    QVERIFY2(differ.isEmpty(), qPrintable(differ));
}

#include "test_cli.moc"
