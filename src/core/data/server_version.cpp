/*
 * Parses the driver's version text into numbers and names the release a major version belongs to,
 * for the refusal text of a server too old to use.
 */
#include "core/data/server_version.h"

#include <QRegularExpression>

ServerVersion ServerVersion::fromDriverText(const QString &text)
{
    // Leading zeros parse away: 08.00.2039 gives 8, 0 and 2039. A missing build part captures
    // empty and reads as 0, and text without a major.minor start gives the unknown version (major
    // 0).
    static const QRegularExpression pattern(QStringLiteral("^\\s*(\\d+)\\.(\\d+)(?:\\.(\\d+))?"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch())
        return ServerVersion();
    return ServerVersion(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
}

QString ServerVersion::text() const
{
    return QStringLiteral("%1.%2.%3").arg(m_major).arg(m_minor).arg(m_build);
}

QString ServerVersion::productName() const
{
    // Major versions as SQL Server numbers its releases (10.50 is 2008 R2).
    switch (m_major) {
    case 6:
        // Example: 6.50 has minor 50 and reads as 6.5; 6.00 has minor 0 and reads as 6.0.
        return m_minor >= 50 ? QStringLiteral("SQL Server 6.5") : QStringLiteral("SQL Server 6.0");
    case 7:
        return QStringLiteral("SQL Server 7.0");
    case 8:
        return QStringLiteral("SQL Server 2000");
    case 9:
        return QStringLiteral("SQL Server 2005");
    case 10:
        return m_minor >= 50 ? QStringLiteral("SQL Server 2008 R2")
                             : QStringLiteral("SQL Server 2008");
    case 11:
        return QStringLiteral("SQL Server 2012");
    case 12:
        return QStringLiteral("SQL Server 2014");
    case 13:
        return QStringLiteral("SQL Server 2016");
    case 14:
        return QStringLiteral("SQL Server 2017");
    case 15:
        return QStringLiteral("SQL Server 2019");
    case 16:
        return QStringLiteral("SQL Server 2022");
    // Majors outside 6 to 16, the unknown 0 among them, get the bare product name.
    default:
        return QStringLiteral("SQL Server");
    }
}

QString unsupportedServerText(const ServerVersion &version)
{
    return QStringLiteral("服务器是 %1（版本 %2），本工具需要 SQL Server 2000 或更新的版本。")
        .arg(version.productName(), version.text());
}
