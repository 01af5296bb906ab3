/*
 * Reads the version from the installation's system database, accepts only 852 or 8520, and words
 * the refusal with the server's message when there is one.
 */
#include "core/catalogue/version_gate.h"

#include "core/data/connection.h"
#include "core/data/module1.h"

QString versionQuery()
{
    return QStringLiteral("select iver from dbo.UA_Version");
}

bool isSupportedVersion(const QVariant &iver)
{
    if (!iver.isValid() || iver.isNull())
        return false;
    bool ok = false;
    // Going through text lets an int, a numeric string or one with surrounding blanks compare as a
    // number; for example " 852.0 " passes and 852.5 does not.
    const double number = iver.toString().trimmed().toDouble(&ok);
    return ok && (number == 852 || number == 8520);
}

VersionResult checkVersion(const QString &server, const QString &password)
{
    VersionResult result;
    Connection connection;
    if (!connection.open(LoginTarget{server, password, kSystemDatabase})) {
        result.error = connection.lastError();
        return result;
    }
    // ok only means the connection opened; a failing query still gives ok=true with the gate
    // Unsupported and its message in error.
    result.ok = true;
    const BatchResult batch = connection.execute(versionQuery());
    // A missing table answers like an installation of another version.
    result.error = batch.error;
    const QVariant iver = batch.ok() ? batch.resultSets.value(0).fields(0) : QVariant();
    result.gate = isSupportedVersion(iver) ? VersionGate::Supported : VersionGate::Unsupported;
    return result;
}

QString versionRefusedText(const QString &serverMessage)
{
    const QString text = QStringLiteral("系统版本不符，本工具仅适用于 852 版本！");
    return serverMessage.isEmpty() ? text : text + QStringLiteral("\n原因：") + serverMessage;
}
