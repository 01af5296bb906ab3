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
    void reachesTheServerWithoutARegisteredDriver();
    void usesTheRegisteredDriverByName();

  private:
    void writeOdbcinst(const QByteArray &text);
    QString installedLibrary() const;

    QTemporaryDir m_ini;
};

void TestOdbcDriver::initTestCase()
{
    QVERIFY(m_ini.isValid());
    // unixODBC reads these once per process, at its first use.
    qputenv("ODBCSYSINI", QFile::encodeName(m_ini.path()));
    qunsetenv("ODBCINSTINI");
    writeOdbcinst({});
}

void TestOdbcDriver::writeOdbcinst(const QByteArray &text)
{
    QFile file(m_ini.filePath("odbcinst.ini"));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

QString TestOdbcDriver::installedLibrary() const
{
    for (const QString &library : freeTdsLibraryCandidates()) {
        if (QFileInfo(library).isFile())
            return library;
    }
    return {};
}

void TestOdbcDriver::freeTdsChoice_data()
{
    QTest::addColumn<QStringList>("registered");
    QTest::addColumn<QStringList>("present"); // which of the candidates a, b, c exist
    QTest::addColumn<QString>("expected");    // a driver name, or the candidate's letter
    QTest::newRow("registered by name")
        << QStringList{"PostgreSQL", "FreeTDS"} << QStringList{"a"} << "FreeTDS";
    QTest::newRow("name in other case") << QStringList{"freetds"} << QStringList{} << "FreeTDS";
    QTest::newRow("not registered: first library found")
        << QStringList{"PostgreSQL"} << QStringList{"b", "c"} << "b";
    QTest::newRow("nothing registered") << QStringList{} << QStringList{"c"} << "c";
    QTest::newRow("a folder of that name is no library")
        << QStringList{} << QStringList{"a/", "c"} << "c";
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
    for (const QString letter : {"a", "b", "c"}) {
        const QString folder = dir.filePath(letter);
        QVERIFY(QDir().mkpath(folder));
        const QString library = folder + "/libtdsodbc.so";
        libraries << library;
        if (present.contains(letter)) {
            QFile file(library);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else if (present.contains(letter + "/")) {
            QVERIFY(QDir().mkpath(library));
        }
    }
    const QString chosen = chooseFreeTdsDriver(registered, libraries);
    if (expected.size() == 1)
        QCOMPARE(chosen, libraries.at(expected.at(0).unicode() - 'a'));
    else
        QCOMPARE(chosen, expected);
}

void TestOdbcDriver::microsoftChoice_data()
{
    QTest::addColumn<QStringList>("registered");
    QTest::addColumn<QString>("expected");
    QTest::newRow("newest wins, whatever the order")
        << QStringList{"SQL Server", "ODBC Driver 17 for SQL Server",
                       "ODBC Driver 18 for SQL Server", "SQL Server Native Client 11.0"}
        << "ODBC Driver 18 for SQL Server";
    QTest::newRow("native client before the built-in one")
        << QStringList{"SQL Server", "SQL Server Native Client 11.0"}
        << "SQL Server Native Client 11.0";
    QTest::newRow("none listed: the built-in one") << QStringList{"FreeTDS"} << "SQL Server";
}

void TestOdbcDriver::microsoftChoice()
{
    QFETCH(QStringList, registered);
    QFETCH(QString, expected);
    QCOMPARE(chooseMicrosoftDriver(registered), expected);
}

void TestOdbcDriver::reachesTheServerWithoutARegisteredDriver()
{
#ifdef Q_OS_WIN
    QSKIP("Windows connects through a registered Microsoft driver.");
#endif
    const QString library = installedLibrary();
    if (library.isEmpty())
        QSKIP("The FreeTDS ODBC driver library is not installed (scripts/setup installs it).");
    QCOMPARE(registeredOdbcDrivers(), QStringList());
    QCOMPARE(defaultOdbcDriver(), library);

    SimServer sim;
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));
    Connection connection;
    QVERIFY2(connection.open(LoginTarget{sim.serverName(), sim.password(), "ACCSET_001_2026"}),
             qPrintable(connection.lastError()));
    const BatchResult result = connection.execute("select N'模版', 42");
    QVERIFY2(result.ok(), qPrintable(result.error));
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
