/*
 * Tests how the tool picks an ODBC driver. chooseFreeTdsDriver and chooseMicrosoftDriver are given
 * registered driver names and candidate library paths, and LoginTarget::odbcConnectionString is
 * checked for the Encrypt key that VTCOPY_ODBC_ENCRYPT sets. initTestCase must run first: it
 * points ODBCSYSINI at a temporary folder and writes an empty odbcinst.ini there, so
 * registeredOdbcDrivers and defaultOdbcDriver see only what writeOdbcinst puts in. Two live tests
 * start a SimServer and open a Connection, one with no driver registered and one with FreeTDS
 * registered by name; both skip on Windows or when no candidate library is a file.
 */
#include "core/data/connection.h"
#include "core/data/login_target.h"
#include "sim_server.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Which ODBC driver the tool connects with, and that the choice reaches a server on a machine
// whose driver manager knows no driver by name. The driver manager here reads an odbcinst.ini
// of the test's own (ODBCSYSINI), never the machine's.
class TestOdbcDriver : public QObject
{
    Q_OBJECT
  private slots:
    void initTestCase();
    void freeTdsChoice_data();
    void freeTdsChoice();
    void microsoftChoice_data();
    void microsoftChoice();
    void encryptMustBeAWord();
    void reachesTheServerWithoutARegisteredDriver();
    void usesTheRegisteredDriverByName();

  private:
    void writeOdbcinst(const QByteArray &text);
    QString installedLibrary() const;

    // Holds the odbcinst.ini for the whole run and lives as long as the test object, so the folder
    // ODBCSYSINI names stays valid for every test; QTemporaryDir removes it when the object is
    // destroyed.
    QTemporaryDir m_ini;
};

void TestOdbcDriver::initTestCase()
{
    // If the folder could not be made, initTestCase fails here, before ODBCSYSINI is set.
    QVERIFY(m_ini.isValid());
    // unixODBC reads these once per process, at its first use.
    qputenv("ODBCSYSINI", QFile::encodeName(m_ini.path()));
    // Unset so that a value inherited from the caller's environment cannot change which file the
    // driver manager reads.
    qunsetenv("ODBCINSTINI");
    // Starts with an empty registry, which reachesTheServerWithoutARegisteredDriver needs to see
    // no driver names; usesTheRegisteredDriverByName writes entries and empties the file again
    // before it ends.
    writeOdbcinst({});
}

void TestOdbcDriver::writeOdbcinst(const QByteArray &text)
{
    // Truncate makes each call replace the whole registry; the file is closed, and so flushed,
    // when `file` leaves scope, before any later driver lookup.
    QFile file(m_ini.filePath("odbcinst.ini"));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

QString TestOdbcDriver::installedLibrary() const
{
    // Returns the first candidate that is a regular file, or an empty string when there is none,
    // which the live tests take as the cue to skip.
    for (const QString &library : freeTdsLibraryCandidates()) {
        if (QFileInfo(library).isFile())
            return library;
    }
    return {};
}

void TestOdbcDriver::freeTdsChoice_data()
{
    // Each row gives the registered names and which of three candidate folders hold the library; a
    // one-letter expected value stands for that candidate's path, a longer one for a driver name.
    QTest::addColumn<QStringList>("registered");
    QTest::addColumn<QStringList>("present"); // which of the candidates a, b, c exist
    QTest::addColumn<QString>("expected");    // a driver name, or the candidate's letter
    QTest::newRow("registered by name")
        << QStringList{"PostgreSQL", "FreeTDS"} << QStringList{"a"} << "FreeTDS";
    // The name matches regardless of case, and the expected result is the spelling "FreeTDS", not
    // the registered "freetds".
    QTest::newRow("name in other case") << QStringList{"freetds"} << QStringList{} << "FreeTDS";
    // No FreeTDS name is registered, and b and c are both present, so the first existing candidate
    // in order, b, is expected.
    QTest::newRow("not registered: first library found")
        << QStringList{"PostgreSQL"} << QStringList{"b", "c"} << "b";
    QTest::newRow("nothing registered") << QStringList{} << QStringList{"c"} << "c";
    // "a/" makes a directory at candidate a's library path; it exists but is not a file, so c is
    // chosen.
    QTest::newRow("a folder of that name is no library")
        << QStringList{} << QStringList{"a/", "c"} << "c";
    // With no FreeTDS name and no file present, the name is still returned, so the driver manager
    // reports its own error.
    QTest::newRow("neither: the name, for the driver manager's message")
        << QStringList{"ODBC Driver 18 for SQL Server"} << QStringList{} << "FreeTDS";
}

void TestOdbcDriver::freeTdsChoice()
{
    QFETCH(QStringList, registered);
    QFETCH(QStringList, present);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    QStringList libraries;
    // Every folder is made, but the library only for letters in `present`; a letter followed by
    // "/" makes a directory with the library's name instead.
    for (const QString letter : {"a", "b", "c"}) {
        const QString folder = dir.filePath(letter);
        QVERIFY(QDir().mkpath(folder));
        const QString library = folder + "/libtdsodbc.so";
        libraries << library;
        if (present.contains(letter)) {
            QFile file(library);
            // Opening for writing creates an empty file, which is enough for an existence check.
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else if (present.contains(letter + "/")) {
            QVERIFY(QDir().mkpath(library));
        }
    }
    const QString chosen = chooseFreeTdsDriver(registered, libraries);
    // A one-character expected value is a letter: 'b' - 'a' is 1, so the comparison uses
    // libraries.at(1).
    if (expected.size() == 1)
        QCOMPARE(chosen, libraries.at(expected.at(0).unicode() - 'a'));
    else
        QCOMPARE(chosen, expected);
}

void TestOdbcDriver::microsoftChoice_data()
{
    // On Windows: the first of ODBC Driver 18, 17 (13), SQL Server Native Client 11.0 and the
    // built-in "SQL Server" that is installed. Driver 18 is told Encrypt=no, as old servers
    // cannot encrypt, unless the user asks otherwise (VTCOPY_ODBC_ENCRYPT); the others keep
    // their own default unless asked.
    QTest::addColumn<QStringList>("registered");
    QTest::addColumn<QString>("asked");    // VTCOPY_ODBC_ENCRYPT
    QTest::addColumn<QString>("expected"); // the driver
    QTest::addColumn<QString>("encrypt");  // the Encrypt key in its connection string, if any
    const QString d18 = "ODBC Driver 18 for SQL Server", d17 = "ODBC Driver 17 for SQL Server",
                  snac = "SQL Server Native Client 11.0", builtIn = "SQL Server";
    QTest::newRow("newest wins, whatever the order")
        << QStringList{builtIn, d17, d18, snac} << "" << d18 << "Encrypt=no";
    QTest::newRow("18 encrypts when asked") << QStringList{d18} << "yes" << d18 << "Encrypt=yes";
    QTest::newRow("18, strict when asked")
        << QStringList{d18, d17} << "strict" << d18 << "Encrypt=strict";
    QTest::newRow("17 before the native client")
        << QStringList{builtIn, snac, d17} << "" << d17 << "";
    QTest::newRow("17 encrypts when asked") << QStringList{d17} << "yes" << d17 << "Encrypt=yes";
    QTest::newRow("native client before the built-in one")
        << QStringList{builtIn, snac} << "" << snac << "";
    QTest::newRow("the built-in one alone") << QStringList{builtIn} << "" << builtIn << "";
    // A list naming none of the four Microsoft drivers still yields the built-in name, not an
    // empty string.
    QTest::newRow("none listed: the built-in one") << QStringList{"FreeTDS"} << "" << builtIn << "";
}

void TestOdbcDriver::microsoftChoice()
{
    QFETCH(QStringList, registered);
    QFETCH(QString, asked);
    QFETCH(QString, expected);
    QFETCH(QString, encrypt);
    // Saved because each row sets its own value; an unset variable comes back as an empty value.
    const QByteArray saved = qgetenv("VTCOPY_ODBC_ENCRYPT");
    qputenv("VTCOPY_ODBC_ENCRYPT", asked.toUtf8());
    const QString chosen = chooseMicrosoftDriver(registered);
    QString error;
    const QString text = LoginTarget{"srv", "pw", "D"}.odbcConnectionString(chosen, &error);
    // Restored before any QCOMPARE can return early, so a failing row does not leave its value for
    // the next row.
    qputenv("VTCOPY_ODBC_ENCRYPT", saved);
    QCOMPARE(chosen, expected);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // For login srv/pw/D the string is built from fixed keys, and the row's Encrypt key, when it
    // names one, is appended with its own semicolon.
    const QString base = "Driver={" + expected + "};Server={srv};UID=sa;PWD={pw};Database={D};";
    QCOMPARE(text, encrypt.isEmpty() ? base : base + encrypt + ";");
}

void TestOdbcDriver::encryptMustBeAWord()
{
    const QByteArray saved = qgetenv("VTCOPY_ODBC_ENCRYPT");
    // A value with a semicolon and a second key must be refused: no connection text, and an error
    // that names the variable.
    qputenv("VTCOPY_ODBC_ENCRYPT", "yes;Server=elsewhere");
    QString error;
    const QString text =
        LoginTarget{"srv", "pw", "D"}.odbcConnectionString("ODBC Driver 18 for SQL Server", &error);
    qputenv("VTCOPY_ODBC_ENCRYPT", saved);
    QVERIFY(text.isEmpty());
    QVERIFY(error.contains("VTCOPY_ODBC_ENCRYPT"));
}

void TestOdbcDriver::reachesTheServerWithoutARegisteredDriver()
{
#ifdef Q_OS_WIN
    QSKIP("Windows connects through a registered Microsoft driver.");
#endif
    const QString library = installedLibrary();
    if (library.isEmpty())
        QSKIP("The FreeTDS ODBC driver library is not installed (scripts/setup installs it).");
    // With the empty registry from initTestCase, no name is registered, so the default driver must
    // be the library path itself.
    QCOMPARE(registeredOdbcDrivers(), QStringList());
    QCOMPARE(defaultOdbcDriver(), library);

    SimServer sim;
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));
    Connection connection;
    QVERIFY2(connection.open(LoginTarget{sim.serverName(), sim.password(), "ACCSET_001_2026"}),
             qPrintable(connection.lastError()));
    // An N-prefixed non-ASCII literal and a number are selected, so the check below shows that the
    // text comes back unchanged through the driver.
    const BatchResult result = connection.execute("select N'模版', 42");
    QVERIFY2(result.ok(), qPrintable(result.error));
    // QList::value returns an empty default when no result set or row came back, so the QCOMPAREs
    // fail cleanly instead of indexing out of range.
    const QVariantList row = result.resultSets.value(0).rows.value(0);
    QCOMPARE(row.value(0).toString(), QStringLiteral("模版"));
    QCOMPARE(row.value(1).toInt(), 42);
}

void TestOdbcDriver::usesTheRegisteredDriverByName()
{
#ifdef Q_OS_WIN
    QSKIP("Windows connects through a registered Microsoft driver.");
#endif
    const QString library = installedLibrary();
    if (library.isEmpty())
        QSKIP("The FreeTDS ODBC driver library is not installed (scripts/setup installs it).");
    // A PostgreSQL entry with a missing library comes before FreeTDS, so FreeTDS is picked by name
    // from a list where it is not first; both names are expected in file order.
    writeOdbcinst("[PostgreSQL]\nDriver=/nowhere/psqlodbcw.so\n\n[FreeTDS]\nDriver=" +
                  QFile::encodeName(library) + "\n");
    QCOMPARE(registeredOdbcDrivers(), (QStringList{"PostgreSQL", "FreeTDS"}));
    QCOMPARE(defaultOdbcDriver(), QStringLiteral("FreeTDS"));

    SimServer sim;
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));
    Connection connection;
    QVERIFY2(connection.open(LoginTarget{sim.serverName(), sim.password(), "master"}),
             qPrintable(connection.lastError()));
    QVERIFY(connection.execute("select 1").ok());
    // Gone from the registry, the library is found again on the next connection.
    writeOdbcinst({});
    QCOMPARE(defaultOdbcDriver(), library);
}

QTEST_GUILESS_MAIN(TestOdbcDriver)
#include "test_odbc_driver.moc"
