/*
 * Turns a command's template-selection options into a list of templates from a source account set.
 * SelectionOptions::add registers the options. read validates them and records one of three kinds:
 * ids, filter or all. resolve, or resolveAt after opening a connection, then queries the source
 * according to that kind. A filter is checked twice: in read, so an unknown module or type fails
 * before any connection is made, and again in resolve, where its statement is built for the query.
 */
#include "cli/selection.h"

#include "core/catalogue/account_sets.h"
#include "core/catalogue/catalogue_query.h"
#include "core/catalogue/version_gate.h"
#include "core/data/connection.h"
#include "core/data/module1.h"

#include <QHash>

// Rejects an unknown module or type with the list of valid values. The type is passed on as its
// position in templateTypeItems, and -1 passes only when no type is given.
bool filterStatement(const TemplateFilter &filter, QString *statement, QString *error)
{
    // Empty until a module is chosen, as in a fresh main window.
    QString Num;
    if (!filter.module.isEmpty() && !CatalogueQuery::moduleClause(filter.module, &Num)) {
        *error = QStringLiteral("没有模块“%1”。模块有：%2")
                     .arg(filter.module, CatalogueQuery::moduleItems().join(QStringLiteral("、")));
        return false;
    }
    const int typePosition = CatalogueQuery::templateTypeItems().indexOf(filter.type);
    if (!filter.type.isEmpty() && typePosition < 0) {
        *error =
            QStringLiteral("没有模版类型“%1”。模版类型有：%2")
                .arg(filter.type, CatalogueQuery::templateTypeItems().join(QStringLiteral("、")));
        return false;
    }
    QString Num1, Num2;
    *statement = CatalogueQuery::rebuild(Num, Num1, Num2, filter.type, typePosition, filter.name);
    return true;
}

bool queryTemplates(Connection &source, const QString &statement, QList<CopyItem> *templates,
                    QString *error)
{
    const BatchResult result = source.execute(statement);
    if (!result.ok() || result.resultSets.isEmpty()) {
        *error =
            result.error.isEmpty() ? QStringLiteral("服务器没有返回单据模版目录。") : result.error;
        return false;
    }
    const RecordSet &set = result.resultSets.first();
    const int idColumn = set.fieldIndex(QStringLiteral("VT_ID"));
    const int nameColumn = set.fieldIndex(QStringLiteral("VT_Name"));
    templates->clear();
    for (int row = 0; row < set.recordCount(); ++row)
        templates->append(
            {qint32(set.value(row, idColumn).toLongLong()), set.value(row, nameColumn).toString()});
    return true;
}

void SelectionOptions::add(QCommandLineParser &parser, bool filterOnly)
{
    m_filterOnly = filterOnly;
    // Filter-only commands get just module, type and name; read then treats id and all as unset.
    if (!filterOnly)
        parser.addOption(m_idOption);
    parser.addOption(m_moduleOption);
    parser.addOption(m_typeOption);
    parser.addOption(m_nameOption);
    if (!filterOnly)
        parser.addOption(m_allOption);
}

bool SelectionOptions::read(const QCommandLineParser &parser, bool required, QString *error)
{
    const bool byId = !m_filterOnly && parser.isSet(m_idOption);
    const bool all = !m_filterOnly && parser.isSet(m_allOption);
    const bool byFilter =
        parser.isSet(m_moduleOption) || parser.isSet(m_typeOption) || parser.isSet(m_nameOption);
    // At most one kind may be given: "--id 5 --all" counts 2 and is refused.
    if (int(byId) + int(all) + int(byFilter) > 1) {
        *error = QStringLiteral("--id、--module/--type/--name 与 --all 只能选用一种。");
        return false;
    }
    // When a selection is not required, giving no option falls through to All below.
    if (required && !byId && !all && !byFilter) {
        *error = QStringLiteral("请指定单据模版：--id ID、--module M [--type T] [--name TEXT] "
                                "或 --all。");
        return false;
    }
    // Earlier results are cleared, so a second read carries no old ids or filter.
    m_filter = TemplateFilter{};
    m_ids.clear();
    if (byId) {
        m_kind = Kind::Ids;
        for (const QString &text : parser.values(m_idOption)) {
            bool ok = false;
            // Surrounding spaces are ignored, so " 42" is accepted, while text that is not a
            // 32-bit integer is refused. Duplicates are dropped and the first order is kept: "--id
            // 7 --id 7 --id 3" gives 7, 3.
            const qint32 id = text.trimmed().toInt(&ok);
            if (!ok) {
                *error = QStringLiteral("“%1”不是单据模版 ID（32 位整数）。").arg(text);
                return false;
            }
            if (!m_ids.contains(id))
                m_ids << id;
        }
        return true;
    }
    if (!byFilter) {
        m_kind = Kind::All;
        return true;
    }
    m_kind = Kind::Filter;
    // Each criterion once: a second value would be silently dropped.
    for (const QCommandLineOption *option : {&m_moduleOption, &m_typeOption, &m_nameOption}) {
        if (parser.values(*option).size() > 1) {
            *error = QStringLiteral("--%1 只能给一次。").arg(option->names().first());
            return false;
        }
    }
    m_filter.module = parser.value(m_moduleOption);
    m_filter.type = parser.value(m_typeOption);
    m_filter.name = parser.value(m_nameOption);
    QString statement;
    // Only validation is wanted here; the statement built is thrown away and rebuilt in resolve.
    return filterStatement(m_filter, &statement, error);
}

bool SelectionOptions::resolveAt(const Place &place, QList<CopyItem> *templates, QString *error,
                                 Missing missing) const
{
    // The version gate is optional per place; when it is asked for, it runs before the connection
    // is opened.
    if (place.gate) {
        const VersionResult version = checkVersion(place.server, place.password);
        if (!version.ok) {
            *error = QStringLiteral("无法连接%1的系统数据库 %2：%3")
                         .arg(place.serverName, kSystemDatabase, version.error);
            return false;
        }
        if (version.gate != VersionGate::Supported) {
            *error = versionRefusedText(version.error);
            return false;
        }
    }
    Connection connection;
    if (!connection.open(LoginTarget{place.server, place.password, place.source})) {
        *error = QStringLiteral("无法打开%1 %2：%3")
                     .arg(place.sourceName, place.source, connection.lastError());
        return false;
    }
    return resolve(connection, templates, error, missing);
}

bool SelectionOptions::resolve(Connection &source, QList<CopyItem> *templates, QString *error,
                               Missing missing) const
{
    // A filter returns the rows of its own query, with no catalogue lookup.
    if (m_kind == Kind::Filter) {
        QString statement;
        return filterStatement(m_filter, &statement, error) &&
               queryTemplates(source, statement, templates, error);
    }
    // Every template of the source, as the main window lists them right after the login.
    QList<CopyItem> catalogue;
    if (!queryTemplates(source, kLoginCatalogueSql, &catalogue, error))
        return false;
    if (m_kind == Kind::All) {
        *templates = catalogue;
        return true;
    }
    QHash<qint32, QString> names;
    for (const CopyItem &item : std::as_const(catalogue))
        names.insert(item.id, item.name);
    QStringList lacking;
    templates->clear();
    // Each requested id is kept in order. Ids missing from the catalogue get an empty name; with
    // Missing::Refuse they fail the call, and with any other value they stay in the list.
    for (qint32 id : m_ids) {
        if (!names.contains(id))
            lacking << QString::number(id);
        templates->append({id, names.value(id)});
    }
    if (!lacking.isEmpty() && missing == Missing::Refuse) {
        *error = QStringLiteral("标准账套中没有这些单据模版：%1")
                     .arg(lacking.join(QStringLiteral("、")));
        return false;
    }
    return true;
}
