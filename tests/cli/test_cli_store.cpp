// The backup store as vtcopy-cli shows and tends it: history on a damaged store, --check and
// --recover; each case on a store of its own next to the stand-in.

#include "core/backup/backup_store.h"
#include "sim_server.h"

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

namespace
{

const QString kSource = QStringLiteral("ACCSET_001_2026");
const QString kStoreFile = QStringLiteral("backups.sqlite");

struct Result {
    int exitCode = -1;
    QString out;
    QString err;
    QJsonObject json() const { return QJsonDocument::fromJson(out.toUtf8()).object(); }
};

QString shown(const Result &r)
{
    return QStringLiteral("exit %1\nstdout: %2\nstderr: %3").arg(r.exitCode).arg(r.out, r.err);
}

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
    if (damage == QLatin1String("not-sqlite"))
        QCOMPARE(kept, QList<qint64>());
    else
        QVERIFY2(!kept.isEmpty(), qPrintable(lost.join('\n')));
}

QTEST_GUILESS_MAIN(TestCliStore)
#include "test_cli_store.moc"
