#pragma once

#include <QString>
#include <QVariant>

// The installation's version, read from its system database before anything is copied.
enum class VersionGate { Supported, Unsupported };

struct VersionResult {
    bool ok = false; // false: the system database could not be reached (see error)
    VersionGate gate = VersionGate::Unsupported;
    QString error; // server message; also set when the version query itself failed
};

// The version query on the installation's system database.
QString versionQuery();
// 852 and 8520, compared as numbers (int or numeric text); NULL and anything else fail.
bool isSupportedVersion(const QVariant &iver);
// Connects to the system database and reads the first row of the version query. A failed
// connection gives ok=false; a missing table, no row, NULL or a non-number are unsupported.
VersionResult checkVersion(const QString &server, const QString &password);

// The refusal, with the server's message when the version query itself failed (no table, a
// lost connection), so that the refusal does not hide the reason.
QString versionRefusedText(const QString &serverMessage = QString());
