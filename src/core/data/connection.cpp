#include "core/data/connection.h"

#include <QAtomicInteger>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>

#ifdef Q_OS_WIN
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

namespace
{

QString fromSqlWChar(const SQLWCHAR *text, qsizetype length)
{
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(text), length);
}

// The driver's messages for a handle; the first one's SQLSTATE and server error number.
QString diagnostics(SQLSMALLINT handleType, SQLHANDLE handle, QString *sqlState = nullptr,
                    int *number = nullptr)
{
    QStringList messages;
    for (SQLSMALLINT i = 1;; ++i) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLWCHAR message[2048];
        SQLSMALLINT length = 0;
        const SQLRETURN r =
            SQLGetDiagRecW(handleType, handle, i, state, &native, message, 2048, &length);
        if (!SQL_SUCCEEDED(r))
            break;
        if (i == 1 && sqlState)
            *sqlState = fromSqlWChar(state, 5);
        if (i == 1 && number)
            *number = int(native);
        messages << serverMessage(fromSqlWChar(message, qMin<qsizetype>(length, 2047)));
    }
    messages.removeDuplicates();
    return messages.join(QLatin1Char(' '));
}

// Reads a value whole however long it is, in pieces. The driver may not know a text's length
// after converting it to the client's character set, so the loop goes on until it says done.
// False on a driver error; *isNull for NULL.
bool readPieces(SQLHSTMT h, SQLUSMALLINT column, SQLSMALLINT cType, int terminatorSize,
                QByteArray *bytes, bool *isNull)
{
    char buffer[8192];
    *isNull = false;
    for (;;) {
        SQLLEN indicator = 0;
        const SQLRETURN r = SQLGetData(h, column, cType, buffer, sizeof(buffer), &indicator);
        if (r == SQL_NO_DATA)
            return true;
        if (!SQL_SUCCEEDED(r))
            return false;
        if (indicator == SQL_NULL_DATA) {
            *isNull = true;
            return true;
        }
        const SQLLEN full = SQLLEN(sizeof(buffer)) - terminatorSize;
        const bool truncated = indicator == SQL_NO_TOTAL || indicator > full;
        bytes->append(buffer, truncated ? full : indicator);
        if (!truncated)
            return true;
    }
}

bool readText(SQLHSTMT h, SQLUSMALLINT column, QVariant *value)
{
    QByteArray bytes;
    bool isNull = false;
#ifdef Q_OS_WIN
    if (!readPieces(h, column, SQL_C_WCHAR, sizeof(SQLWCHAR), &bytes, &isNull))
        return false;
    *value = isNull ? QVariant(QMetaType::fromType<QString>())
                    : QVariant(QString::fromUtf16(
                          reinterpret_cast<const char16_t *>(bytes.constData()), bytes.size() / 2));
#else
    // Text arrives in the client character set, UTF-8.
    if (!readPieces(h, column, SQL_C_CHAR, 1, &bytes, &isNull))
        return false;
    *value = isNull ? QVariant(QMetaType::fromType<QString>()) : QVariant(QString::fromUtf8(bytes));
#endif
    return true;
}

bool readBinary(SQLHSTMT h, SQLUSMALLINT column, QVariant *value)
{
    QByteArray bytes;
    bool isNull = false;
    if (!readPieces(h, column, SQL_C_BINARY, 0, &bytes, &isNull))
        return false;
    *value = isNull ? QVariant(QMetaType::fromType<QByteArray>()) : QVariant(bytes);
    return true;
}

template <typename T, typename Q>
bool readFixed(SQLHSTMT h, SQLUSMALLINT column, SQLSMALLINT cType, QVariant *value)
{
    T number{};
    SQLLEN indicator = 0;
    const SQLRETURN r = SQLGetData(h, column, cType, &number, sizeof(number), &indicator);
    if (!SQL_SUCCEEDED(r))
        return false;
    *value = indicator == SQL_NULL_DATA ? QVariant(QMetaType::fromType<Q>()) : QVariant(Q(number));
    return true;
}

bool readValue(SQLHSTMT h, SQLUSMALLINT column, SQLSMALLINT sqlType, QVariant *value)
{
    switch (sqlType) {
    case SQL_BIT:
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
        return readFixed<SQLINTEGER, int>(h, column, SQL_C_SLONG, value);
    case SQL_BIGINT:
        return readFixed<SQLBIGINT, qlonglong>(h, column, SQL_C_SBIGINT, value);
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
        return readFixed<SQLDOUBLE, double>(h, column, SQL_C_DOUBLE, value);
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
        return readBinary(h, column, value);
    default:
        return readText(h, column, value);
    }
}

// Reads the current result of the statement, if it has columns.
bool readResultSet(SQLHSTMT h, QList<RecordSet> *sets, QString *error, int *number)
{
    SQLSMALLINT columns = 0;
    if (!SQL_SUCCEEDED(SQLNumResultCols(h, &columns))) {
        *error = diagnostics(SQL_HANDLE_STMT, h, nullptr, number);
        return false;
    }
    if (columns <= 0)
        return true;
    RecordSet set;
    QVector<SQLSMALLINT> types(columns);
    for (SQLUSMALLINT c = 1; c <= SQLUSMALLINT(columns); ++c) {
        SQLWCHAR name[256];
        SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        SQLDescribeColW(h, c, name, 256, &nameLength, &type, &size, &digits, &nullable);
        set.fieldNames << fromSqlWChar(name, qMin<qsizetype>(nameLength, 255));
        types[c - 1] = type;
    }
    for (;;) {
        const SQLRETURN r = SQLFetch(h);
        if (r == SQL_NO_DATA)
            break;
        if (!SQL_SUCCEEDED(r)) {
            *error = diagnostics(SQL_HANDLE_STMT, h, nullptr, number);
            sets->append(set);
            return false;
        }
        QVector<QVariant> row(columns);
        for (SQLUSMALLINT c = 1; c <= SQLUSMALLINT(columns); ++c) {
            if (!readValue(h, c, types[c - 1], &row[c - 1])) {
                *error = diagnostics(SQL_HANDLE_STMT, h, nullptr, number);
                sets->append(set);
                return false;
            }
        }
        set.rows.append(row);
    }
    sets->append(set);
    return true;
}

QString qtErrorText(const QSqlError &error)
{
    const QString text = serverMessage(error.databaseText());
    return text.isEmpty() ? error.text() : text;
}

} // namespace

QString lockTimeoutSetting(int seconds)
{
    return QStringLiteral("SET LOCK_TIMEOUT %1").arg(seconds < 0 ? -1 : qint64(seconds) * 1000);
}

QString lockedByOthersText()
{
    return QStringLiteral("该单据模版正被服务器的其他用户锁定（例如有人正在使用或修改它），"
                          "等待超时。请稍后再试。");
}

QString batchFailureText(const BatchResult &result)
{
    return result.errorNumber == kLockTimeoutError ? lockedByOthersText() : result.error;
}

QString serverMessage(const QString &driverText)
{
    static const QRegularExpression prefixes(QStringLiteral("(^|\\s)(\\[[^\\]\\[]*\\])+"));
    QString text = driverText;
    text.replace(prefixes, QStringLiteral("\\1"));
    return text.simplified();
}

namespace
{
SQLHDBC connectionHandle(const QSqlDatabase &db);

// The driver answers SQL_DBMS_VER from the login acknowledgement it already holds.
ServerVersion serverVersion(const QSqlDatabase &db)
{
    const SQLHDBC dbc = connectionHandle(db);
    if (dbc == SQL_NULL_HDBC)
        return ServerVersion();
    SQLWCHAR text[64] = {};
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetInfoW(dbc, SQL_DBMS_VER, text, sizeof(text), &length)))
        return ServerVersion();
    return ServerVersion::fromDriverText(
        fromSqlWChar(text, qMin<qsizetype>(length / qsizetype(sizeof(SQLWCHAR)), 63)));
}
} // namespace

Connection::Connection()
{
    static QAtomicInteger<quint64> counter;
    m_name = QStringLiteral("vtcopy-%1").arg(counter.fetchAndAddRelaxed(1));
}

Connection::~Connection()
{
    close();
}

bool Connection::open(const LoginTarget &target)
{
    close();
    m_version = ServerVersion();
    m_textSizeRaised = false;
    m_sessionSettings.clear();
    m_sessionObjects.clear();
    m_target = target;
    m_lastError.clear();
    const QString odbc = target.odbcConnectionString(&m_lastError);
    if (odbc.isEmpty())
        return false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), m_name);
        db.setDatabaseName(odbc);
        db.setConnectOptions(QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=%1").arg(kLoginTimeoutSeconds));
        if (db.open()) {
            m_version = serverVersion(db);
            if (!m_version.isKnown() || m_version.isSupported())
                return true;
            m_lastError = unsupportedServerText(m_version);
        } else {
            m_lastError = qtErrorText(db.lastError());
            if (m_lastError.isEmpty())
                m_lastError = QStringLiteral("Unable to connect to %1").arg(target.server);
        }
    }
    close();
    return false;
}

bool Connection::isOpen() const
{
    return QSqlDatabase::contains(m_name) && QSqlDatabase::database(m_name, false).isOpen();
}

void Connection::close()
{
    m_sessionObjects.clear();
    if (!QSqlDatabase::contains(m_name))
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(m_name, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_name);
}

namespace
{

SQLHDBC connectionHandle(const QSqlDatabase &db)
{
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    if (handle.isValid() && handle.metaType() == QMetaType::fromType<SQLHANDLE>())
        return *static_cast<const SQLHANDLE *>(handle.constData());
    return SQL_NULL_HDBC;
}

QString cancelledText()
{
    return QStringLiteral("操作已取消。");
}

} // namespace

// The batch runs on a statement handle of our own on Qt's connection handle, so that
// cancel() can reach it while SQLExecDirectW waits for the server.
BatchResult Connection::execute(const QString &batch)
{
    BatchResult result;
    if (isCancelled()) {
        result.cancelled = true;
        result.error = cancelledText();
        return result;
    }
    if (!isOpen()) {
        result.error = QStringLiteral("The connection to the server is not open.");
        return result;
    }
    const SQLHDBC dbc = connectionHandle(QSqlDatabase::database(m_name, false));
    SQLHSTMT h = SQL_NULL_HSTMT;
    if (dbc == SQL_NULL_HDBC || !SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h))) {
        if (dbc != SQL_NULL_HDBC)
            result.error = diagnostics(SQL_HANDLE_DBC, dbc);
        if (result.error.isEmpty())
            result.error = QStringLiteral("The ODBC driver gave no statement handle.");
        return result;
    }
    // Forward-only and read-only: the server has no cursors to offer.
    SQLSetStmtAttr(h, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_FORWARD_ONLY),
                   SQL_IS_UINTEGER);
    SQLSetStmtAttr(h, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_READ_ONLY),
                   SQL_IS_UINTEGER);
    // Until a batch has run, each one raises the text size first (and applies the session's
    // settings).
    QStringList head;
    if (!m_textSizeRaised)
        head << kRaiseTextSize;
    if (!m_sessionSettings.isEmpty())
        head << m_sessionSettings;
    head << batch;
    result = run(h, head.join(QStringLiteral(";\n")), true);
    const bool cancelled = isCancelled();
    if (result.error.isEmpty() && !cancelled) {
        m_textSizeRaised = true;
        m_sessionSettings.clear();
    }
    bool usable = true;
    if (cancelled) {
        result.cancelled = true;
        result.error = cancelledText();
        result.errorNumber = 0;
        // An attention ends the batch but leaves its transaction open (unless XACT_ABORT
        // rolled it back): nothing half-done may stay behind for a later batch to commit.
        SQLFreeStmt(h, SQL_CLOSE);
        usable = run(h, QStringLiteral("IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION"), false).ok();
    }
    SQLFreeHandle(SQL_HANDLE_STMT, h);
    if (!usable)
        close(); // a dropped connection rolls back on the server
    return result;
}

bool Connection::setInterruptible(void *statement)
{
    const QMutexLocker lock(&m_cancelMutex);
    m_interruptible = statement;
    return !m_cancelRequested;
}

BatchResult Connection::run(void *statement, const QString &batch, bool interruptible)
{
    static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "SQLWCHAR holds UTF-16");
    const SQLHSTMT h = static_cast<SQLHSTMT>(statement);
    BatchResult result;
    if (interruptible && !setInterruptible(h)) {
        setInterruptible(nullptr);
        result.cancelled = true;
        return result;
    }
    const SQLRETURN executed =
        SQLExecDirectW(h, const_cast<SQLWCHAR *>(reinterpret_cast<const SQLWCHAR *>(batch.utf16())),
                       SQLINTEGER(batch.size()));
    if (interruptible)
        setInterruptible(nullptr);
    // SQL_NO_DATA: a first statement that touched no row; its batch goes on.
    const bool failedAtOnce =
        executed != SQL_SUCCESS && executed != SQL_SUCCESS_WITH_INFO && executed != SQL_NO_DATA;
    if (failedAtOnce) {
        result.error = diagnostics(SQL_HANDLE_STMT, h, nullptr, &result.errorNumber);
        if (result.error.isEmpty())
            result.error = QStringLiteral("The batch failed.");
    }
    // Every result of the batch is read: a later statement's error surfaces only here. After
    // a failure at once the rest is drained, not kept (which set belongs to which statement
    // is no longer known), so that closing the statement needs no attention.
    QString lastFailure;
    for (;;) {
        QString error;
        int number = 0;
        if (!failedAtOnce && !readResultSet(h, &result.resultSets, &error, &number) &&
            result.error.isEmpty()) {
            result.error = error.isEmpty() ? QStringLiteral("Reading a result failed.") : error;
            result.errorNumber = number;
        }
        // Results that have arrived are read on after a cancel; one that the server has yet
        // to send is waited for here, where the next cancel() interrupts it.
        if (interruptible)
            setInterruptible(h);
        const SQLRETURN r = SQLMoreResults(h);
        if (interruptible)
            setInterruptible(nullptr);
        if (r == SQL_NO_DATA)
            break;
        if (r == SQL_ERROR) {
            QString state;
            int number = 0;
            const QString message = diagnostics(SQL_HANDLE_STMT, h, &state, &number);
            if (result.error.isEmpty()) {
                result.error = message.isEmpty() ? QStringLiteral("The batch failed.") : message;
                result.errorNumber = number;
            }
            // A lost connection, or a driver that keeps repeating itself, has no more results.
            if (state.startsWith(QLatin1String("08")) || state == QLatin1String("HY010") ||
                message == lastFailure)
                break;
            lastFailure = message;
            continue;
        }
        if (!SQL_SUCCEEDED(r))
            break;
    }
    SQLFreeStmt(h, SQL_CLOSE);
    return result;
}

void Connection::cancel()
{
    const QMutexLocker lock(&m_cancelMutex);
    m_cancelRequested = true;
    // The driver sends the server an attention; the thread inside SQLExecDirectW or
    // SQLMoreResults then gets the end of the batch. A batch not yet sent is not sent; one
    // between two waits is interrupted by the next cancel() (Worker repeats it).
    if (m_interruptible)
        SQLCancel(static_cast<SQLHSTMT>(m_interruptible));
}

bool Connection::isCancelled() const
{
    const QMutexLocker lock(&m_cancelMutex);
    return m_cancelRequested;
}

void Connection::clearCancel()
{
    const QMutexLocker lock(&m_cancelMutex);
    m_cancelRequested = false;
}
