/*
 * Runs a Python SQL Server simulator as a child process for tests. start() builds a fixture in a
 * fresh temporary folder with make_fixture.py, can change column types in its SQLite files, then
 * launches sqlserver_sim.py on port 0 and takes the chosen port from its first line of standard
 * output. The class and the server share files in that folder: sim.log holds the statements,
 * stats.json the counters and faults.json the fault rules, and the accessors read or rewrite these
 * while the server runs. log(), clearLog(), setFaults() and stats() use m_dir without a check, so
 * they must only be called after start(). query() and exec() each open their own Connection to the
 * running server with the fixture's sa password.
 */
#include "sim_server.h"

#include "core/data/connection.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTest>

#ifndef VTCOPY_SIM_DIR
#error "VTCOPY_SIM_DIR must name tools/sqlserver-sim"
#endif

namespace
{
// Looks up python3 on the PATH on every call. When nothing is found it passes the bare name and
// leaves the lookup to QProcess.
QString python()
{
    const QString found = QStandardPaths::findExecutable(QStringLiteral("python3"));
    return found.isEmpty() ? QStringLiteral("python3") : found;
}

// Undoes the backslash escaping of the log's text field: \n, \r and \t become control characters,
// and any other escaped character stands for itself. For example, the logged text x\\y\tz becomes
// x\y, a tab, then z.
QString unescapeLog(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A backslash at the very end has no character after it, so it is copied through
        // unchanged.
        if (c == QLatin1Char('\\') && i + 1 < text.size()) {
            const QChar n = text.at(++i);
            if (n == QLatin1Char('n'))
                out += QLatin1Char('\n');
            else if (n == QLatin1Char('r'))
                out += QLatin1Char('\r');
            else if (n == QLatin1Char('t'))
                out += QLatin1Char('\t');
            else
                out += n;
        } else {
            out += c;
        }
    }
    return out;
}
} // namespace

QStringList SimServer::environmentArgs()
{
    // The suites run as a matrix from CTest: the server's version, the text size sessions
    // start with and the link's speed come from the environment. A test's own serverArgs
    // come after these and win.
    QStringList args;
    const QByteArray profile = qgetenv("VTCOPY_SIM_PROFILE");
    // An unset or empty variable adds nothing, so the server's own default applies.
    if (!profile.isEmpty())
        args << QStringLiteral("--profile") << QString::fromLocal8Bit(profile);
    const QByteArray textsize = qgetenv("VTCOPY_SIM_TEXTSIZE");
    if (!textsize.isEmpty())
        args << QStringLiteral("--textsize") << QString::fromLocal8Bit(textsize);
    const QByteArray bandwidth = qgetenv("VTCOPY_SIM_BANDWIDTH_KBPS");
    if (!bandwidth.isEmpty())
        args << QStringLiteral("--bandwidth-kbps") << QString::fromLocal8Bit(bandwidth);
    return args;
}

// The default Options ask the fixture for --edge-cases and no added latency.
SimServer::SimServer() : SimServer(Options{}) {}

SimServer::SimServer(Options options) : m_options(std::move(options)) {}

// Stops the process before the members go. The QTemporaryDir then removes the folder with the
// fixture, log and stats.
SimServer::~SimServer()
{
    stop();
}

QString SimServer::simDir()
{
    return QStringLiteral(VTCOPY_SIM_DIR);
}

// Empty until start() has created the temporary folder. The fixture's files go into its data
// subfolder.
QString SimServer::dataDir() const
{
    return m_dir ? m_dir->filePath(QStringLiteral("data")) : QString();
}

bool SimServer::start(QString *error)
{
    // Stopping first makes start() repeatable. The old process ends, and the new QTemporaryDir
    // below replaces the old one, which deletes it, so each start gets a fresh fixture.
    stop();
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    m_dir = std::make_unique<QTemporaryDir>();
    if (!m_dir->isValid())
        return fail(QStringLiteral("no temporary folder"));
    QProcess fixture;
    fixture.setProcessChannelMode(QProcess::MergedChannels);
    // fixtureArgs come after --out, so a test can add fixture options. The channels are merged so
    // that a failure message carries the script's errors too.
    fixture.start(python(), QStringList{simDir() + QStringLiteral("/make_fixture.py"),
                                        QStringLiteral("--out"), dataDir()} +
                                m_options.fixtureArgs);
    // A timeout of two minutes and a nonzero exit code both fail start().
    if (!fixture.waitForFinished(120000) || fixture.exitCode() != 0)
        return fail(QStringLiteral("make_fixture.py failed: ") +
                    QString::fromLocal8Bit(fixture.readAll()));
    QFile serverJson(dataDir() + QStringLiteral("/server.json"));
    if (!serverJson.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("fixture has no server.json"));
    // Invalid JSON or a missing sa_password key leaves the password empty; start() does not fail
    // on it.
    m_password = QJsonDocument::fromJson(serverJson.readAll())
                     .object()
                     .value(QStringLiteral("sa_password"))
                     .toString();

    // The table rebuilt with the column's new declaration and its rows copied over.
    static const char *retype = R"(import re, sqlite3, sys
sim, path, table, column, decl = sys.argv[1:]
sys.path.insert(0, sim)
import engine
db = sqlite3.connect(path)
db.create_collation('Chinese_PRC_CI_AS', engine.collate_ci)
sql = db.execute("select sql from sqlite_master where type = 'table' and name = ?",
                 (table,)).fetchone()[0]
new = re.sub(r'\[%s\] [^,\n]*' % re.escape(column), lambda m: '[%s] %s' % (column, decl), sql)
if new == sql:
    sys.exit('no column %s in %s' % (column, table))
db.execute('ALTER TABLE [%s] RENAME TO [retyped_old]' % table)
db.execute(new)
db.execute('INSERT INTO [%s] SELECT * FROM [retyped_old]' % table)
db.execute('DROP TABLE [retyped_old]')
db.commit()
)";
    // The arguments follow the script's sys.argv order: sim folder, SQLite path, table, column,
    // type. The sim folder comes first because the script imports engine from it. The first
    // failing retype aborts start() with the script's output. All retypes run before the server
    // opens the files.
    for (const Options::Retype &r : m_options.retyped) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(python(), {QStringLiteral("-c"), QString::fromLatin1(retype), simDir(),
                           dataDir() + QLatin1Char('/') + r.database + QStringLiteral(".sqlite"),
                           r.table, r.column, r.type});
        if (!p.waitForFinished(60000) || p.exitCode() != 0)
            return fail(QStringLiteral("retyping %1.%2 failed: ").arg(r.table, r.column) +
                        QString::fromLocal8Bit(p.readAll()));
    }

    // The server always starts with an empty rule list. A test changes the rules later through
    // setFaults().
    QFile::remove(m_dir->filePath(QStringLiteral("faults.json")));
    setFaults("[]");
    m_process = std::make_unique<QProcess>();
    // The stand-in's own failures show in the test's output.
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Port 0 lets the system choose a free port, which the server reports in its start line. The
    // log, stats and faults files lie beside the data folder, not inside it.
    QStringList args{simDir() + QStringLiteral("/sqlserver_sim.py"),
                     QStringLiteral("--data"),
                     dataDir(),
                     QStringLiteral("--port"),
                     QStringLiteral("0"),
                     QStringLiteral("--log"),
                     m_dir->filePath(QStringLiteral("sim.log")),
                     QStringLiteral("--stats"),
                     m_dir->filePath(QStringLiteral("stats.json")),
                     QStringLiteral("--faults"),
                     m_dir->filePath(QStringLiteral("faults.json"))};
    // The latency option is passed only when it is positive.
    if (m_options.latencyMs > 0)
        args << QStringLiteral("--latency-ms") << QString::number(m_options.latencyMs);
    args << environmentArgs() << m_options.serverArgs;
    m_process->start(python(), args);
    if (!m_process->waitForStarted(10000))
        return fail(QStringLiteral("cannot start the stand-in"));
    QByteArray out;
    // Output can arrive in pieces, so chunks are gathered until a whole first line is there. Each
    // wait allows 20 s.
    while (!out.contains('\n')) {
        if (!m_process->waitForReadyRead(20000)) {
            const QString err = QString::fromLocal8Bit(m_process->readAllStandardError());
            stop();
            return fail(QStringLiteral("the stand-in did not start: ") + err);
        }
        out += m_process->readAllStandardOutput();
    }
    // The first line must have exactly three space-separated words, the first being READY. The
    // third is taken as the port, so a line whose third word is 53127 sets m_port to 53127.
    const QList<QByteArray> ready = out.left(out.indexOf('\n')).trimmed().split(' ');
    if (ready.size() != 3 || ready.at(0) != "READY") {
        stop();
        return fail(QStringLiteral("unexpected start line: ") + QString::fromLocal8Bit(out));
    }
    m_port = ready.at(2).toInt();
    return true;
}

void SimServer::stop()
{
    if (m_process) {
        if (m_process->state() != QProcess::NotRunning) {
            m_process->terminate();
            if (!m_process->waitForFinished(5000)) {
                m_process->kill();
                m_process->waitForFinished(2000);
            }
        }
        m_process.reset();
    }
    m_port = 0;
}

bool SimServer::isRunning() const
{
    // A process that is still Starting does not count as running.
    return m_process && m_process->state() == QProcess::Running;
}

QString SimServer::serverName() const
{
    return QStringLiteral("127.0.0.1,%1").arg(m_port);
}

// Each call reads the whole file again. A line is split on tabs: field 0 is ignored, field 1 is
// the connection number after its first character, and fields 2 to 4 are the database, kind and
// text. Lines with fewer than five fields are skipped, and a missing file gives an empty list.
QList<SimServer::LogEntry> SimServer::log() const
{
    QList<LogEntry> entries;
    QFile file(m_dir->filePath(QStringLiteral("sim.log")));
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        const QStringList fields = QString::fromUtf8(line).split(QLatin1Char('\t'));
        if (fields.size() < 5)
            continue;
        LogEntry e;
        e.connection = fields.at(1).mid(1).toInt();
        e.database = fields.at(2);
        e.kind = fields.at(3);
        e.text = unescapeLog(fields.at(4));
        entries << e;
    }
    return entries;
}

QStringList SimServer::statements() const
{
    QStringList texts;
    // The log is parsed on each call, so the result covers everything the server has written so
    // far.
    for (const LogEntry &e : log()) {
        if (e.kind != QLatin1String("SQL") && e.kind != QLatin1String("RPC"))
            continue;
        // Qt's ODBC driver sets this option, through a server cursor, on every connection.
        if (e.text == QLatin1String("EXEC sp_cursoropen"))
            continue;
        // The data layer raises the text size at the head of a connection's first batch.
        if (e.text == kRaiseTextSize)
            continue;
        texts << e.text;
    }
    return texts;
}

// Re-parses the whole log and counts its LOGIN entries.
int SimServer::loginCount() const
{
    int n = 0;
    for (const LogEntry &e : log())
        n += e.kind == QLatin1String("LOGIN") ? 1 : 0;
    return n;
}

// Truncates the file in place rather than removing it. A missing file is left missing.
void SimServer::clearLog()
{
    QFile file(m_dir->filePath(QStringLiteral("sim.log")));
    if (file.exists())
        file.resize(0);
}

// Writes the rules to a .tmp file first and then renames it into place, so the server never reads
// a half-written file. QFile::rename does not overwrite, so the old file is removed first. If the
// .tmp file cannot be opened, the old rules stay.
void SimServer::setFaults(const QByteArray &json)
{
    const QString path = m_dir->filePath(QStringLiteral("faults.json"));
    const QString tmp = path + QStringLiteral(".tmp");
    QFile file(tmp);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(json);
        file.close();
        QFile::remove(path);
        QFile::rename(tmp, path);
    }
}

// A missing file, invalid JSON or a top-level array gives an empty object.
QJsonObject SimServer::stats() const
{
    QFile file(m_dir->filePath(QStringLiteral("stats.json")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// A missing counter counts as 0. For example, batches 3, rpc_calls 2 and logins_ok 1 with no other
// keys give 6.
qint64 SimServer::roundTrips() const
{
    const QJsonObject s = stats();
    return s.value(QStringLiteral("batches")).toInteger() +
           s.value(QStringLiteral("rpc_calls")).toInteger() +
           s.value(QStringLiteral("tm_requests")).toInteger() +
           s.value(QStringLiteral("logins_ok")).toInteger() +
           s.value(QStringLiteral("logins_failed")).toInteger();
}

// Uses a fresh Connection with the fixture's password on the given database. If the connection
// cannot be opened, its lastError() is returned and the batch is not run.
QString SimServer::exec(const QString &database, const QString &sql) const
{
    Connection connection;
    if (!connection.open({serverName(), m_password, database}))
        return connection.lastError();
    return connection.execute(sql).error;
}

// QTest::qFail only records the failure in the current test and returns here. The caller gets an
// empty list and keeps running. Only the first result set is converted, and a batch with no result
// set gives an empty list without a failure.
QList<QVariantList> SimServer::query(const QString &database, const QString &sql) const
{
    QList<QVariantList> rows;
    Connection connection;
    if (!connection.open({serverName(), m_password, database})) {
        QTest::qFail(
            qPrintable(
                QStringLiteral("cannot connect to %1: %2").arg(database, connection.lastError())),
            __FILE__, __LINE__);
        return rows;
    }
    const BatchResult result = connection.execute(sql);
    if (!result.ok()) {
        QTest::qFail(qPrintable(QStringLiteral("%1 failed: %2").arg(sql, result.error)), __FILE__,
                     __LINE__);
        return rows;
    }
    if (result.resultSets.isEmpty())
        return rows;
    for (const QVector<QVariant> &row : result.resultSets.first().rows)
        rows << QVariantList(row.begin(), row.end());
    return rows;
}
