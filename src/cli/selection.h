#pragma once

#include "core/copy/copy_types.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QString>

class Connection;

// The catalogue filter the main window applies: module and type as their lists name them,
// and a fragment of the name. Unset criteria are not in force.
struct TemplateFilter {
    QString module; // an item of the module list, or empty
    QString type;   // an item of the type list, or empty
    QString name;   // a fragment of the name, or empty
};

// The statement the main window sends for this filter right after the module (if any) was
// chosen. False, with *error naming the valid items, for a module or type no list offers.
bool filterStatement(const TemplateFilter &filter, QString *statement, QString *error);

// Runs a catalogue statement on the source account set; its VT_ID and VT_Name columns.
bool queryTemplates(Connection &source, const QString &statement, QList<CopyItem> *templates,
                    QString *error);

// SELECTION: --id ID (repeatable), or --module M [--type T] [--name TEXT], or --all.
class SelectionOptions
{
  public:
    enum class Kind { Ids, Filter, All };

    void add(QCommandLineParser &parser, bool filterOnly = false);
    // Reads the options. False, with *error, for a usage error: none or several forms, an
    // identifier that is not a 32-bit integer, a module or type no list offers.
    bool read(const QCommandLineParser &parser, bool required, QString *error);

    Kind kind() const { return m_kind; }
    const TemplateFilter &filter() const { return m_filter; }
    const QList<qint32> &ids() const { return m_ids; }

    // What resolve() does with an --id that the source lacks.
    enum class Missing {
        Refuse, // false, naming it: the copy writes nothing then
        Keep,   // listed without a name: the compare reports it as missing in the source
    };
    // The templates of the selection, in catalogue order (--id: in the order given, each
    // once). False, with *error, when the source cannot be read or (Refuse) an --id is not in it.
    bool resolve(Connection &source, QList<CopyItem> *templates, QString *error,
                 Missing missing = Missing::Refuse) const;

    // Where the selection is read: the installation's version gate on the server (when
    // `gate`), then the source account set opened and the selection resolved there. False,
    // with *error as the user reads it (naming `serverName`, e.g. 源服务器, and `sourceName`,
    // e.g. 标准账套), when either fails.
    struct Place {
        QString server;
        QString password;
        QString source;
        bool gate = true;
        QString serverName = QStringLiteral("服务器");
        QString sourceName = QStringLiteral("标准账套");
    };
    bool resolveAt(const Place &place, QList<CopyItem> *templates, QString *error,
                   Missing missing = Missing::Refuse) const;

  private:
    const QCommandLineOption m_idOption{
        QStringLiteral("id"), QStringLiteral("单据模版的 ID（可重复）。"), QStringLiteral("ID")};
    const QCommandLineOption m_moduleOption{
        QStringLiteral("module"), QStringLiteral("模块，如 应收模块（与主窗口的模块列表相同）。"),
        QStringLiteral("M")};
    const QCommandLineOption m_typeOption{QStringLiteral("type"),
                                          QStringLiteral("模版类型：显示模版、打印模版或全部。"),
                                          QStringLiteral("T")};
    const QCommandLineOption m_nameOption{
        QStringLiteral("name"), QStringLiteral("名称中包含的文字。"), QStringLiteral("TEXT")};
    const QCommandLineOption m_allOption{QStringLiteral("all"),
                                         QStringLiteral("标准账套中的全部单据模版。")};

    bool m_filterOnly = false;
    Kind m_kind = Kind::All;
    TemplateFilter m_filter;
    QList<qint32> m_ids;
};
