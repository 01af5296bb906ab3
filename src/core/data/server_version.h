#pragma once

#include <QString>

// The SQL Server a connection reached, as its login acknowledgement named it, and what that
// version's T-SQL has. The statement builders ask this, and only this, which form to send.
class ServerVersion
{
  public:
    ServerVersion() = default;
    ServerVersion(int major, int minor, int build) : m_major(major), m_minor(minor), m_build(build)
    {
    }
    // The newest: what statements assume when no server has been asked (texts built offline).
    static ServerVersion newest() { return ServerVersion(15, 0, 2000); }
    // From the driver's "major.minor.build" (ODBC SQL_DBMS_VER, e.g. "08.00.2039").
    static ServerVersion fromDriverText(const QString &text);

    bool isKnown() const { return m_major > 0; }
    int major() const { return m_major; }
    // "8.0.2039"
    QString text() const;
    // The release a user knows it by: "SQL Server 2000", "SQL Server 7.0".
    QString productName() const;

    // SQL Server 2000 (8.0) and later; 7.0 and older are refused at login.
    bool isSupported() const { return m_major >= 8; }
    // HASHBYTES and varchar(max)/nvarchar(max)/varbinary(max): 2005 (9.0) and later.
    bool hasHashBytes() const { return m_major >= 9; }
    // INSERT ... VALUES (...), (...): 2008 (10.0) and later.
    bool hasMultiRowValues() const { return m_major >= 10; }

  private:
    int m_major = 0;
    int m_minor = 0;
    int m_build = 0;
};

// Why a server of this version is not used.
QString unsupportedServerText(const ServerVersion &version);
