/*
 * Checks, against fixed expected strings, how a server, password and database turn into connection
 * strings: the master and per-database ADO strings, LoginTarget's ADO and ODBC strings, and how
 * ODBC values are quoted for each driver. Each test slot takes its cases from the matching _data
 * slot, so a new case is just a new row.
 */
#include "core/data/login_target.h"
#include "core/data/module1.h"

#include <QTest>

class TestConnectionStrings : public QObject
{
    Q_OBJECT
  private slots:
    void masterString_data();
    void masterString();
    void databaseString_data();
    void databaseString();
    void systemStringNamesTheSystemDatabase();
    void odbcString_data();
    void odbcString();
    void odbcQuoting_data();
    void odbcQuoting();
};

void TestConnectionStrings::masterString_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("expected");
    // The master string always uses User ID SA, catalog master and Persist Security Info False.
    QTest::newRow("plain") << "(local)"
                           << "secret"
                           << "Provider=SQLOLEDB.1;Persist Security Info=False;User ID=SA;"
                              "password=secret;Initial Catalog=master;Data Source=(local)";
    QTest::newRow("empty password keeps its key")
        << "srv"
        << ""
        << "Provider=SQLOLEDB.1;Persist Security Info=False;User ID=SA;password=;Initial "
           "Catalog=master;Data Source=srv";
    QTest::newRow("blanks at the ends are trimmed, inner ones kept")
        << "  my server "
        << " pa ss  "
        << "Provider=SQLOLEDB.1;Persist Security Info=False;User ID=SA;password=pa ss;Initial "
           "Catalog=master;Data Source=my server";
    // Only U+0020 blanks are trimmed at the ends; the tab and U+3000 stay in Data Source.
    QTest::newRow("only U+0020 is trimmed")
        << "\tsrv\u3000"
        << "pw"
        << "Provider=SQLOLEDB.1;Persist Security Info=False;User ID=SA;password=pw;Initial "
           "Catalog=master;Data Source=\tsrv\u3000";
    QTest::newRow("semicolon inserted unchanged")
        << "srv"
        << "a;b=c"
        << "Provider=SQLOLEDB.1;Persist Security Info=False;User ID=SA;password=a;b=c;Initial "
           "Catalog=master;Data Source=srv";
}

void TestConnectionStrings::masterString()
{
    QFETCH(QString, server);
    QFETCH(QString, password);
    QFETCH(QString, expected);
    QCOMPARE(masterConnectionString(server, password), expected);
}

void TestConnectionStrings::databaseString_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("expected");
    // Unlike the master string, Password comes first, User ID is lower-case sa, Persist Security
    // Info is True and the catalog is the given database.
    QTest::newRow("plain") << "(local)"
                           << "secret"
                           << "ACCSET_001_2026"
                           << "Provider=SQLOLEDB.1;Password=secret;Persist Security Info=True;"
                              "User ID=sa;Initial Catalog=ACCSET_001_2026;Data Source=(local)";
    QTest::newRow("empty password keeps its key")
        << "srv"
        << ""
        << "D"
        << "Provider=SQLOLEDB.1;Password=;Persist Security Info=True;User ID=sa;Initial "
           "Catalog=D;Data Source=srv";
    // Nothing is trimmed here: the blanks around server and password reach the string.
    QTest::newRow("values as held, blanks included")
        << " srv "
        << " pw "
        << "D"
        << "Provider=SQLOLEDB.1;Password= pw ;Persist Security Info=True;User ID=sa;Initial "
           "Catalog=D;Data Source= srv ";
    QTest::newRow("semicolon inserted unchanged")
        << "srv"
        << "a;b"
        << "D"
        << "Provider=SQLOLEDB.1;Password=a;b;Persist Security Info=True;User ID=sa;Initial "
           "Catalog=D;Data Source=srv";
}

void TestConnectionStrings::databaseString()
{
    QFETCH(QString, server);
    QFETCH(QString, password);
    QFETCH(QString, database);
    QFETCH(QString, expected);
    QCOMPARE(databaseConnectionString(server, password, database), expected);
    // LoginTarget's ADO string must be the same text databaseConnectionString gives for the same
    // three values.
    QCOMPARE((LoginTarget{server, password, database}.adoConnectionString()), expected);
}

void TestConnectionStrings::systemStringNamesTheSystemDatabase()
{
    // kSystemDatabase fills Initial Catalog like any other database name; the expected text pins
    // its value.
    QCOMPARE(databaseConnectionString("srv", "pw", kSystemDatabase),
             QString("Provider=SQLOLEDB.1;Password=pw;Persist Security Info=True;User ID=sa;"
                     "Initial Catalog=DUZADaro;Data Source=srv"));
}

void TestConnectionStrings::odbcString_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("driver");
    QTest::addColumn<QString>("expected");
    // Every FreeTDS row ends with this tail: protocol version, UTF-8 client charset, then password
    // and database in braces.
    const QString tail = "TDS_Version=7.4;ClientCharset=UTF-8;UID=sa;PWD={pw};Database={D};";
    QTest::newRow("(local)") << "(local)"
                             << "FreeTDS"
                             << "Driver={FreeTDS};Server={127.0.0.1};" + tail;
    QTest::newRow(".") << "."
                       << "FreeTDS"
                       << "Driver={FreeTDS};Server={127.0.0.1};" + tail;
    QTest::newRow("localhost") << "localhost"
                               << "FreeTDS"
                               << "Driver={FreeTDS};Server={127.0.0.1};" + tail;
    QTest::newRow("host") << "erp-db"
                          << "FreeTDS"
                          << "Driver={FreeTDS};Server={erp-db};" + tail;
    QTest::newRow("address") << "10.1.2.3"
                             << "FreeTDS"
                             << "Driver={FreeTDS};Server={10.1.2.3};" + tail;
    // A port after a comma moves to its own Port key, and a tcp: prefix is dropped.
    QTest::newRow("host,port") << "erp-db,1533"
                               << "FreeTDS"
                               << "Driver={FreeTDS};Server={erp-db};Port=1533;" + tail;
    QTest::newRow("tcp:host,port") << "tcp:erp-db,1533"
                                   << "FreeTDS"
                                   << "Driver={FreeTDS};Server={erp-db};Port=1533;" + tail;
    QTest::newRow("(local),port") << "(local),1533"
                                  << "FreeTDS"
                                  << "Driver={FreeTDS};Server={127.0.0.1};Port=1533;" + tail;
    // An instance stays on the server name after its backslash.
    QTest::newRow("host\\instance") << "erp-db\\U8"
                                    << "FreeTDS"
                                    << "Driver={FreeTDS};Server={erp-db\\U8};" + tail;
    QTest::newRow(".\\instance") << ".\\U8"
                                 << "FreeTDS"
                                 << "Driver={FreeTDS};Server={127.0.0.1\\U8};" + tail;
    // Unlike the database string, the ODBC server name is trimmed.
    QTest::newRow("blanks around") << " erp-db "
                                   << "FreeTDS"
                                   << "Driver={FreeTDS};Server={erp-db};" + tail;
    // The Driver 18 row keeps instance and port in one Server value with tcp: added, has no
    // FreeTDS tail and ends with Encrypt=no. The plain SQL Server driver row keeps (local) as
    // given and adds no Encrypt.
    QTest::newRow("microsoft driver, instance and port")
        << "erp-db\\U8,1533"
        << "ODBC Driver 18 for SQL Server"
        << "Driver={ODBC Driver 18 for SQL Server};Server={tcp:erp-db\\U8,1533};UID=sa;PWD={pw};"
           "Database={D};Encrypt=no;";
    QTest::newRow("microsoft driver, (local)")
        << "(local)"
        << "SQL Server"
        << "Driver={SQL Server};Server={(local)};UID=sa;PWD={pw};"
           "Database={D};";
}

void TestConnectionStrings::odbcString()
{
    QFETCH(QString, server);
    QFETCH(QString, driver);
    QFETCH(QString, expected);
    QCOMPARE((LoginTarget{server, "pw", "D"}.odbcConnectionString(driver)), expected);
}

void TestConnectionStrings::odbcQuoting_data()
{
    QTest::addColumn<QString>("driver");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("expected");
    const QString ms = "ODBC Driver 18 for SQL Server";
    QTest::newRow("freetds: semicolon and equals")
        << "FreeTDS"
        << "a;Database=master"
        << "Driver={FreeTDS};Server={srv};TDS_Version=7.4;ClientCharset=UTF-8;UID=sa;"
           "PWD={a;Database=master};Database={D};";
    // FreeTDS takes braces inside a value as they are: {a}b}} plus its blank is wrapped in one
    // more pair.
    QTest::newRow("freetds: braces verbatim")
        << "FreeTDS"
        << "{a}b}} "
        << "Driver={FreeTDS};Server={srv};TDS_Version=7.4;ClientCharset=UTF-8;UID=sa;"
           "PWD={{a}b}} };Database={D};";
    // Here the }; inside the password would close the braces early, so the call returns an empty
    // string and sets the error.
    QTest::newRow("freetds: a value that would end the braces is refused") << "FreeTDS"
                                                                           << "x};Database=master"
                                                                           << "";
    // Every } in a}b;} is doubled, giving a}}b;}}, before the value is braced.
    QTest::newRow("microsoft: closing brace doubled")
        << ms << "a}b;}"
        << "Driver={" + ms + "};Server={srv};UID=sa;PWD={a}}b;}}};Database={D};Encrypt=no;";
}

void TestConnectionStrings::odbcQuoting()
{
    QFETCH(QString, driver);
    QFETCH(QString, password);
    QFETCH(QString, expected);
    QString error;
    QCOMPARE((LoginTarget{"srv", password, "D"}.odbcConnectionString(driver, &error)), expected);
    // An empty result must come with an error, and a non-empty one without.
    QCOMPARE(error.isEmpty(), !expected.isEmpty());
}

QTEST_GUILESS_MAIN(TestConnectionStrings)
#include "test_connection_strings.moc"
