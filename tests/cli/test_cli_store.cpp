// The backup store as vtcopy-cli shows and tends it: history on a damaged store, --check and
// --recover; each case on a store of its own next to the stand-in.

#include "cli_result.h"
#include "core/backup/backup_store.h"
#include "core/package/template_package.h"
#include "sim_server.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>

#ifndef VTCOPY_CLI
#error "VTCOPY_CLI must name the vtcopy-cli executable"
#endif

namespace
{

const QString kSource = QStringLiteral("ACCSET_001_2026");
const QString kStoreFile = QStringLiteral("backups.sqlite");

using Result = CliResult;

// The tool as a user runs it, with its store in `storeDir`; no display.
Result runCli(const SimServer &sim, const QString &storeDir, const QStringList &args)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QLatin1String(name));
    env.insert(QStringLiteral("VTCOPY_SA_PASSWORD"), sim.password());
    env.insert(QStringLiteral("VTCOPY_DATA_DIR"), storeDir);
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(VTCOPY_CLI), args);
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
    return result;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

QStringList writesIn(const QStringList &statements)
{
    static const QRegularExpression write(QStringLiteral("^\\s*(delete|insert|update)\\b"),
                                          QRegularExpression::CaseInsensitiveOption);
    QStringList writes;
    for (const QString &s : statements)
        if (write.match(s).hasMatch())
            writes << s.left(120);
    return writes;
}

// Nothing a user did not ask for on the terminal: no Qt warning, no copy's sentence.
QString strayText(const Result &r)
{
    for (const QString &text : {r.out, r.err}) {
        for (const char *stray : {"QSql", "QObject", "QThread", "本次复制未执行"})
            if (text.contains(QLatin1String(stray)))
                return QStringLiteral("unexpected “%1” in: %2").arg(QLatin1String(stray), text);
    }
    return QString();
}

// Sets a run's start on a closed store file, `days` ago.
bool age(const QString &file, qint64 run, int days)
{
    bool ok = false;
    {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("age"));
        db.setDatabaseName(file);
        ok =
            db.open() &&
            QSqlQuery(db).exec(
                QStringLiteral("UPDATE runs SET started = '%1' WHERE id = %2")
                    .arg(QDateTime::currentDateTimeUtc().addDays(-days).toString(Qt::ISODateWithMs))
                    .arg(run));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("age"));
    return ok;
}

qint64 storeBytes(const QString &dir)
{
    qint64 bytes = 0;
    for (const char *suffix : {"", "-wal"})
        bytes += QFileInfo(dir + QLatin1Char('/') + kStoreFile + QLatin1String(suffix)).size();
    return bytes;
}

// A store's entries by run, one text a position: state and both images read back whole.
QMap<qint64, QStringList> entriesOf(const QString &dir)
{
    QMap<qint64, QStringList> runs;
    BackupStore store(dir);
    if (!store.open(BackupStore::Access::Read))
        return runs;
    for (const RunRecord &r : store.runs()) {
        QStringList &list = runs[r.id];
        for (const EntryRecord &e : store.entries(r.id)) {
            QString text = QStringLiteral("%1|%2|").arg(e.id).arg(e.state);
            for (const auto &image :
                 {store.backup(r.id, e.position), store.written(r.id, e.position)}) {
                if (!image)
                    continue;
                for (const TableImage &t : image->tables) {
                    text += t.table;
                    for (const QVariantList &row : t.rows)
                        for (const QVariant &v : row)
                            text += QLatin1Char('|') +
                                    (v.isNull() ? QStringLiteral("NULL") : v.toString());
                    for (const QByteArray &h : t.hashes)
                        text += QLatin1Char('|') + QString::fromLatin1(h.toHex());
                }
            }
            list << text;
        }
    }
    return runs;
}

} // namespace

class TestCliStore : public QObject
{
    Q_OBJECT
  private slots:
    void initTestCase();
    void damagedStore_data();
    void damagedStore();
    void storeInSightAndPruned();
    void copyRefusedOnAFullDisk();
    void runBackupsExportedAsAPackage();

  private:
    QString caseDir(const QString &name) const { return m_dir.filePath(name); }

    SimServer sim{SimServer::Options{{"--edge-cases", "--accounts", "3"}, 0}};
    QTemporaryDir m_dir;
    QString m_base; // a store with three runs, closed
};

void TestCliStore::initTestCase()
{
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));
    m_base = caseDir(QStringLiteral("base"));
    const QList<QStringList> copies{
        {"--target", "ACCSET_002_2026", "--all"},
        {"--target", "ACCSET_003_2026", "--id", "12", "--id", "11"},
        {"--target", "ACCSET_003_2026", "--all"},
    };
    for (const QStringList &copy : copies) {
        const Result r = runCli(
            sim, m_base,
            QStringList{"copy", "--server", sim.serverName(), "--source", kSource, "--yes"} + copy);
        QVERIFY2(r.exitCode == 0, qPrintable(shown(r)));
    }
    QVERIFY(!QFileInfo::exists(m_base + QStringLiteral("/backups.sqlite-wal")));
}

void TestCliStore::damagedStore_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("not SQLite") << "not-sqlite";
    QTest::newRow("truncated") << "truncated";
    QTest::newRow("flipped page") << "flipped";
}

void TestCliStore::damagedStore()
{
    QFETCH(QString, damage);
    const QString dir = caseDir(damage);
    QVERIFY(QDir().mkpath(dir));
    const QString store = dir + QLatin1Char('/') + kStoreFile;
    QByteArray bytes = readAll(m_base + QLatin1Char('/') + kStoreFile);
    QVERIFY(bytes.size() > 16 * 4096);
    if (damage == QLatin1String("not-sqlite")) {
        bytes = QByteArray("这不是备份库。\n").repeated(500);
    } else if (damage == QLatin1String("truncated")) {
        bytes.truncate(bytes.size() / 2);
    } else {
        // One page in the middle of the file turned inside out.
        const qsizetype page = bytes.size() / 4096 / 2;
        for (qsizetype i = page * 4096; i < (page + 1) * 4096; ++i)
            bytes[i] = char(~bytes.at(i));
    }
    QVERIFY(writeAll(store, bytes));

    // The listing either lists or says the store is damaged; never the copy's sentence.
    const Result listed = runCli(sim, dir, {"history"});
    QVERIFY2(strayText(listed).isEmpty(), qPrintable(strayText(listed)));
    if (listed.exitCode != 0)
        QVERIFY2(listed.err.contains("--recover"), qPrintable(shown(listed)));
    QCOMPARE(readAll(store), bytes);

    // Undo says why it cannot go on in its own words, and writes nothing.
    sim.clearLog();
    const Result refusedUndo =
        runCli(sim, dir, {"undo", "1", "--yes", "--server", sim.serverName(), "--json"});
    QVERIFY2(refusedUndo.exitCode == 1, qPrintable(shown(refusedUndo)));
    QVERIFY2(strayText(refusedUndo).isEmpty(), qPrintable(strayText(refusedUndo)));
    QVERIFY2(refusedUndo.err.contains(QStringLiteral("撤销")), qPrintable(shown(refusedUndo)));
    QCOMPARE(writesIn(sim.statements()), QStringList());
    // Undo opens the store to write its own run: its probe may have touched the file.
    bytes = readAll(store);

    // --check says what is wrong, and changes nothing.
    const Result checked = runCli(sim, dir, {"history", "--check"});
    QVERIFY2(checked.exitCode == 1, qPrintable(shown(checked)));
    QVERIFY2(checked.err.contains(QStringLiteral("已损坏")) && checked.err.contains("  - ") &&
                 checked.err.contains("--recover"),
             qPrintable(shown(checked)));
    QVERIFY2(strayText(checked).isEmpty(), qPrintable(strayText(checked)));
    QCOMPARE(readAll(store), bytes);

    // --recover only on the user's word: without a terminal to ask on, --yes.
    const Result unasked = runCli(sim, dir, {"history", "--recover"});
    QVERIFY2(unasked.exitCode == 1 && unasked.err.contains("--yes"), qPrintable(shown(unasked)));
    QCOMPARE(readAll(store), bytes);

    const Result recovered = runCli(sim, dir, {"history", "--recover", "--yes", "--json"});
    QVERIFY2(recovered.exitCode == 0, qPrintable(shown(recovered)));
    QVERIFY2(strayText(recovered).isEmpty(), qPrintable(strayText(recovered)));
    const QJsonObject report = recovered.json();
    // The damaged file as it was, aside under a dated name.
    const QString aside = report.value("moved_to").toString();
    QVERIFY2(QRegularExpression(QStringLiteral("/backups-damaged-\\d{8}-\\d{6}\\.sqlite$"))
                 .match(aside)
                 .hasMatch(),
             qPrintable(aside));
    QCOMPARE(readAll(aside), bytes);
    QList<qint64> kept;
    for (const QJsonValue &v : report.value("kept_runs").toArray())
        kept << v.toInteger();
    QStringList lost;
    for (const QJsonValue &v : report.value("lost").toArray())
        lost << v.toString();
    QVERIFY2(!lost.isEmpty(), "a damaged store lost nothing?");

    // The fresh store is sound and holds exactly the kept runs, each with the same entries
    // as before the damage, but for the ones reported lost.
    const Result fresh = runCli(sim, dir, {"history", "--check"});
    QVERIFY2(fresh.exitCode == 0, qPrintable(shown(fresh)));
    const Result listed2 = runCli(sim, dir, {"history", "--json"});
    QVERIFY2(listed2.exitCode == 0, qPrintable(shown(listed2)));
    QList<qint64> listedRuns;
    for (const QJsonValue &v : listed2.json().value("runs").toArray())
        listedRuns.prepend(v.toObject().value("run").toInteger());
    QCOMPARE(listedRuns, kept);
    const QMap<qint64, QStringList> original = entriesOf(m_base);
    const QMap<qint64, QStringList> now = entriesOf(dir);
    for (qint64 run : original.keys()) {
        if (!kept.contains(run)) {
            QVERIFY2(lost.join('\n').contains(QStringLiteral("第 %1 次记录").arg(run)) ||
                         lost.join('\n').contains(QStringLiteral("记录都无法保留")),
                     qPrintable(lost.join('\n')));
            continue;
        }
        const QStringList was = original.value(run), is = now.value(run);
        QCOMPARE(is.size(), was.size());
        for (int p = 0; p < was.size(); ++p) {
            if (is.at(p) == was.at(p))
                continue;
            // Whatever differs is marked lost, and the report names its run.
            QVERIFY2(is.at(p).contains("|lost|"), qPrintable(is.at(p)));
            QVERIFY2(lost.join('\n').contains(QStringLiteral("第 %1 次记录中").arg(run)),
                     qPrintable(lost.join('\n')));
        }
    }
    // An undo that would need a lost backup says so and writes nothing.
    bool undoTried = false;
    for (qint64 run : kept) {
        if (!now.value(run).join('\n').contains("|lost|"))
            continue;
        sim.clearLog();
        const Result undo =
            runCli(sim, dir, {"undo", QString::number(run), "--yes", "--server", sim.serverName()});
        QVERIFY2(undo.exitCode == 1 && undo.err.contains(QStringLiteral("无法读出")),
                 qPrintable(shown(undo)));
        QCOMPARE(writesIn(sim.statements()), QStringList());
        undoTried = true;
        break;
    }
    QCOMPARE(undoTried, damage != QLatin1String("not-sqlite"));
    if (damage == QLatin1String("not-sqlite"))
        QCOMPARE(kept, QList<qint64>());
    else
        QVERIFY2(!kept.isEmpty(), qPrintable(lost.join('\n')));
}

// The listing says where the store is and what it takes; prune says what it removes and what
// it frees, --dry-run removes nothing, and the file shrinks.
void TestCliStore::storeInSightAndPruned()
{
    const QString dir = caseDir(QStringLiteral("prune"));
    QVERIFY(QDir().mkpath(dir));
    const QString store = dir + QLatin1Char('/') + kStoreFile;
    QVERIFY(QFile::copy(m_base + QLatin1Char('/') + kStoreFile, store));
    QVERIFY(age(store, 1, 200) && age(store, 2, 60));

    const Result listed = runCli(sim, dir, {"history"});
    QVERIFY2(listed.exitCode == 0, qPrintable(shown(listed)));
    const QString last = listed.out.trimmed().section('\n', -1);
    QVERIFY2(last.startsWith(QStringLiteral("备份库：") + store + QStringLiteral("，")) &&
                 last.contains(QStringLiteral("所在磁盘剩余")),
             qPrintable(last));
    const QJsonObject where =
        runCli(sim, dir, {"history", "--json"}).json().value("store").toObject();
    QCOMPARE(where.value("path").toString(), store);
    QCOMPARE(where.value("bytes").toInteger(), storeBytes(dir));
    QVERIFY(where.value("free_bytes").toInteger() > 0);

    for (const QStringList &wrong :
         {QStringList{"history", "--prune", "--keep-days", "-1"},
          QStringList{"history", "--prune", "--keep-runs", "many"},
          QStringList{"history", "--dry-run"}, QStringList{"history", "--keep-days", "3"},
          QStringList{"history", "--check", "--prune"}}) {
        const Result r = runCli(sim, dir, wrong);
        QVERIFY2(r.exitCode == 2, qPrintable(wrong.join(' ') + '\n' + shown(r)));
    }
    const QByteArray bytes = readAll(store);
    const Result planned = runCli(
        sim, dir, {"history", "--prune", "--keep-days", "90", "--keep-runs", "1", "--dry-run"});
    QVERIFY2(planned.exitCode == 0, qPrintable(shown(planned)));
    QVERIFY2(planned.out.contains(QStringLiteral("清理将删除 1 次记录（第 1 次")) &&
                 planned.out.contains("--dry-run"),
             qPrintable(planned.out));
    QCOMPARE(readAll(store), bytes);

    // Past both limits: runs 1 (200 days) and 2 (60 days).
    const qint64 before = storeBytes(dir);
    const Result pruned =
        runCli(sim, dir, {"history", "--prune", "--keep-days", "30", "--keep-runs", "1", "--json"});
    QVERIFY2(pruned.exitCode == 0, qPrintable(shown(pruned)));
    QCOMPARE(pruned.json().value("runs").toArray(), (QJsonArray{1, 2}));
    const qint64 freed = pruned.json().value("freed_bytes").toInteger();
    QVERIFY2(
        freed > 0 && storeBytes(dir) == before - freed,
        qPrintable(QStringLiteral("%1 - %2 -> %3").arg(before).arg(freed).arg(storeBytes(dir))));
    const Result text =
        runCli(sim, dir, {"history", "--prune", "--keep-runs", "0", "--keep-days", "1"});
    QVERIFY2(text.exitCode == 0 && text.out.contains(QStringLiteral("没有需要清理的记录")),
             qPrintable(shown(text)));
    const QJsonArray runs = runCli(sim, dir, {"history", "--json"}).json().value("runs").toArray();
    QCOMPARE(runs.size(), 1);
    QCOMPARE(runs.at(0).toObject().value("run").toInteger(), 3);
    QVERIFY(runCli(sim, dir, {"history", "--check"}).exitCode == 0);
}

// A store on a small file system nearly full: the copy of everything is refused with what
// it needs and writes nothing; a copy of one template still fits.
void TestCliStore::copyRefusedOnAFullDisk()
{
#ifdef Q_OS_LINUX
    const QString dir = caseDir(QStringLiteral("tmpfs"));
    QVERIFY(QDir().mkpath(dir));
    if (QProcess::execute(QStringLiteral("mount"),
                          {"-t", "tmpfs", "-o", "size=6m", "vtcopy-test", dir}) != 0)
        QSKIP("mounting a small file system needs root");
    struct Unmount {
        QString dir;
        ~Unmount() { QProcess::execute(QStringLiteral("umount"), {dir}); }
    } unmount{dir};
    // A new store, then ballast: the head room a copy keeps and 100 KB left, short of what
    // the backups of every template may take.
    QVERIFY(runCli(sim, dir, {"history"}).exitCode == 0);
    const qint64 left = 4 * 1024 * 1024 + 100 * 1024;
    QVERIFY(writeAll(dir + QStringLiteral("/ballast"),
                     QByteArray(QStorageInfo(dir).bytesAvailable() - left, 'b')));
    const qint64 free = QStorageInfo(dir).bytesAvailable();
    QVERIFY2(qAbs(free - left) < 8192, qPrintable(QString::number(free)));

    const QStringList copy{"copy",  "--server", sim.serverName(),  "--source",
                           kSource, "--target", "ACCSET_002_2026", "--yes"};
    const Result refused = runCli(sim, dir, copy + QStringList{"--all"});
    QVERIFY2(refused.exitCode == 1, qPrintable(shown(refused)));
    // The target's line says why (stdout), the summary says it did not finish (stderr).
    const QString said = refused.out + refused.err;
    QVERIFY2(said.contains(QStringLiteral("磁盘空间不足")) &&
                 said.contains(QRegularExpression(QStringLiteral("需要约 [0-9.]+ MB"))) &&
                 said.contains(QStringLiteral("未作任何改动")),
             qPrintable(shown(refused)));
    QVERIFY2(strayText(refused).isEmpty(), qPrintable(strayText(refused)));
    QCOMPARE(runCli(sim, dir, {"history", "--json"}).json().value("runs").toArray().size(), 0);

    const Result one = runCli(sim, dir, copy + QStringList{"--id", "12"});
    QVERIFY2(one.exitCode == 0, qPrintable(shown(one)));
#else
    QSKIP("a small file system is mounted on Linux only");
#endif
}

// A run's backups leave the machine as a template package: every template the target held
// before the run, its kept rows as they are in the store; the ones the run created are named.
void TestCliStore::runBackupsExportedAsAPackage()
{
    const QString file = m_dir.filePath(QStringLiteral("run1.vtpl"));
    const Result half = runCli(sim, m_base, {"history", "--export", "1"});
    QVERIFY2(half.exitCode == 2, qPrintable(shown(half)));
    const Result exported =
        runCli(sim, m_base, {"history", "--export", "1", "--out", file, "--json"});
    QVERIFY2(exported.exitCode == 0, qPrintable(shown(exported)));
    QString error;
    const std::optional<TemplatePackage> package = PackageFile::read(file, &error);
    QVERIFY2(package, qPrintable(error));
    QCOMPARE(package->origin.database, QStringLiteral("ACCSET_002_2026"));

    BackupStore store(m_base);
    QVERIFY(store.open(BackupStore::Access::Read));
    QList<qint64> held, absent;
    for (const EntryRecord &e : store.entries(1)) {
        if (!e.hasBackup)
            continue;
        if (!e.existedBefore) {
            absent << e.id;
            continue;
        }
        held << e.id;
        const PackagedTemplate *t = package->find(e.id);
        QVERIFY2(t, qPrintable(QString::number(e.id)));
        const std::optional<TemplateImage> image = store.backup(1, e.position);
        QVERIFY(image);
        for (const TableImage &kept : image->tables) {
            const PackageTable *carried = t->table(kept.table);
            QVERIFY(carried);
            QCOMPARE(carried->rows.size(), kept.rows.size());
            for (int r = 0; r < kept.rows.size(); ++r) {
                QCOMPARE(carried->rows.at(r).size(), kept.rows.at(r).size());
                for (int c = 0; c < kept.rows.at(r).size(); ++c) {
                    const QVariant a = kept.rows.at(r).at(c), b = carried->rows.at(r).at(c);
                    // The package keeps numbers (bits too) as integers.
                    const bool number = a.metaType().id() == QMetaType::Bool ||
                                        a.metaType().id() == QMetaType::Int ||
                                        a.metaType().id() == QMetaType::LongLong;
                    QVERIFY2(a.isNull() == b.isNull() && (number ? a.toLongLong() == b.toLongLong()
                                                                 : a.toString() == b.toString()),
                             qPrintable(QStringLiteral("%1 %2 row %3 column %4")
                                            .arg(e.id)
                                            .arg(kept.table)
                                            .arg(r)
                                            .arg(c)));
                }
            }
        }
    }
    QVERIFY(!held.isEmpty() && !absent.isEmpty());
    QList<qint64> packaged, named;
    for (const QJsonValue &v : exported.json().value("templates").toArray())
        packaged << v.toInteger();
    for (const QJsonValue &v : exported.json().value("absent_before").toArray())
        named << v.toInteger();
    QCOMPARE(packaged, held);
    QCOMPARE(named, absent);
}

QTEST_GUILESS_MAIN(TestCliStore)
#include "test_cli_store.moc"
