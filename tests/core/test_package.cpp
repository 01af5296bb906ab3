/*
 * Tests the template package file. sample builds a TemplatePackage whose cells cover extreme
 * integers, NULLs, empty and multi-megabyte strings, quotes, line breaks and bytes;
 * PackageFile::write stores it, and PackageFile::read must give it back cell for cell, as compared
 * by difference. Other tests damage a written file through raw bytes or SQLite statements run by
 * setPragma, and expect read to refuse it with a given message and leave the file untouched; a
 * write into a missing folder must fail and leave nothing. scriptLiteral is checked on its own,
 * for SQL literals built with and without nvarchar(max).
 */
#include "core/copy/copy_statements.h"
#include "core/package/package_script.h"
#include "core/package/template_package.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

namespace
{

// A row of `table` with every column NULL but the id, then the given cells by column name.
QVariantList row(const QString &table, qint32 id, const QMap<QString, QVariant> &cells)
{
    // Cells follow copyColumns(table) order; a column missing from `cells` gets an invalid
    // QVariant, i.e. NULL, and VT_ID always takes `id`, whatever `cells` holds.
    const QStringList columns = copyColumns(table);
    QVariantList r;
    for (const QString &c : columns)
        r << (c == QLatin1String("VT_ID") ? QVariant(id) : cells.value(c));
    return r;
}

PackagedTemplate packaged(qint32 id, const QList<QPair<QString, QMap<QString, QVariant>>> &rows)
{
    PackagedTemplate t;
    t.id = id;
    // Every table from templateTables gets an entry, empty if no row names it, so two packages
    // line up table by table; rows for one table keep their order in the list.
    for (const QString &table : templateTables()) {
        PackageTable p{table, {}};
        for (const auto &r : rows)
            if (r.first == table)
                p.rows << row(table, id, r.second);
        t.tables << p;
    }
    return t;
}

// Every kind of value the tables hold.
TemplatePackage sample()
{
    // 3*1024*1024/3 = 1048576 copies of a character that takes three bytes in UTF-8, about 3 MiB,
    // ending with a quote so escaping is tested at the end of a large value.
    const QString longText = QString(3 * 1024 * 1024 / 3, QChar(0x6587)) + QStringLiteral("'end");
    TemplatePackage p;
    p.origin = {QStringLiteral("head-office,1433"),
                QStringLiteral("ACCSET_001_2026"),
                QStringLiteral("852"),
                QStringLiteral("10.50.1600.1"),
                QDateTime(QDate(2026, 12, 13), QTime(8, 30), Qt::UTC),
                QStringLiteral("0.1")};
    // Ids -32768 and 100000, and qint32 max and min in VT_Width and VT_Height, sit at the edges of
    // 16 and 32 bits; VT_CardNumber is an empty string, not NULL, and must stay so.
    p.templates << packaged(
        -32768, {{"VoucherTemplates",
                  {{"VT_Name", QStringLiteral("销售发票'显示")},
                   {"VT_CardNumber", QString(QLatin1String(""))},
                   {"VT_TemplateMode", 0},
                   {"VT_Width", std::numeric_limits<qint32>::max()},
                   {"VT_Height", std::numeric_limits<qint32>::min()},
                   {"VT_Lock", 1},
                   {"VT_Memo", longText},
                   {"varPrintSetting", QStringLiteral("行一\r\n行二\tgo")}}},
                 {"VoucherItems", {{"CardItemName", QStringLiteral("数量")}, {"COX", 0}}},
                 {"VoucherItems", {{"CardItemName", QString(QLatin1String(""))}, {"COX", -1}}}});
    p.templates << packaged(
        100000, {{"VoucherTemplates",
                  {{"VT_Name", QVariant(QMetaType::fromType<QString>())},
                   {"VT_TemplateMode", 1},
                   {"VT_BodyTop", 2.5}}},
                 {"VoucherFiexdLabel",
                  {{"Text", QStringLiteral("合计")}, {"FontState", QByteArray("\x00\x01", 2)}}}});
    return p;
}

// Cell for cell, the type kind and NULL included.
QString difference(const TemplatePackage &a, const TemplatePackage &b)
{
    // Returns an empty string when the packages match, or else a short description of the first
    // mismatch, so QCOMPARE shows where they differ; tables are matched by position, not by name.
    if (a.templates.size() != b.templates.size())
        return QStringLiteral("template count");
    for (int i = 0; i < a.templates.size(); ++i) {
        const PackagedTemplate &x = a.templates.at(i), &y = b.templates.at(i);
        if (x.id != y.id)
            return QStringLiteral("id at %1").arg(i);
        for (int t = 0; t < x.tables.size(); ++t) {
            const auto &rx = x.tables.at(t).rows, &ry = y.tables.at(t).rows;
            if (rx.size() != ry.size())
                return QStringLiteral("%1 rows of %2").arg(x.tables.at(t).table).arg(x.id);
            for (int r = 0; r < rx.size(); ++r)
                for (int c = 0; c < rx.at(r).size(); ++c) {
                    const QVariant &u = rx.at(r).at(c), &v = ry.at(r).at(c);
                    const bool sameNull = u.isNull() == v.isNull();
                    // sameKind only asks whether both or neither are strings, so an int read back
                    // as qlonglong still matches, while a string read back as a number does not.
                    const bool sameKind = u.isNull() || (u.typeId() == QMetaType::QString) ==
                                                            (v.typeId() == QMetaType::QString);
                    // Byte arrays are compared as bytes rather than through toString; only u's
                    // type decides whether this check applies.
                    const bool sameBytes =
                        u.typeId() != QMetaType::QByteArray || u.toByteArray() == v.toByteArray();
                    // Any other non-NULL pair is compared by its string form.
                    if (!sameNull || !sameKind || !sameBytes ||
                        (!u.isNull() && u.toString() != v.toString()))
                        return QStringLiteral("%1 %2 row %3 column %4")
                            .arg(x.tables.at(t).table)
                            .arg(x.id)
                            .arg(r)
                            .arg(copyColumns(x.tables.at(t).table).at(c));
                }
        }
    }
    return QString();
}

QByteArray contents(const QString &path)
{
    QFile f(path);
    // A missing or unreadable file gives empty bytes rather than failing.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void overwrite(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

void setPragma(const QString &path, const QString &pragma)
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "edit");
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec(pragma));
        db.close();
    }
    QSqlDatabase::removeDatabase("edit");
}

} // namespace

class TestPackage : public QObject
{
    Q_OBJECT

  private slots:
    void roundTripKeepsEveryValue()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("t.vtpl");
        const TemplatePackage p = sample();
        QString error;
        QVERIFY2(PackageFile::write(p, path, &error), qPrintable(error));
        // Only the package: the temporary file it was built in is gone.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"t.vtpl"});
        const std::optional<TemplatePackage> back = PackageFile::read(path, &error);
        QVERIFY2(back, qPrintable(error));
        // An empty result means every cell matches in nullness, in string-or-not kind and in
        // value.
        QCOMPARE(difference(p, *back), QString());
        QCOMPARE(back->origin.server, p.origin.server);
        QCOMPARE(back->origin.exportedAt, p.origin.exportedAt);
        QCOMPARE(back->templates.first().name(), QStringLiteral("销售发票'显示"));
        QVERIFY(back->templates.at(1).name().isNull());
        // Each template's digest must be the same after reading as before writing.
        for (int i = 0; i < p.templates.size(); ++i)
            QCOMPARE(back->templates.at(i).digest(), p.templates.at(i).digest());
    }

    void damagedFilesAreRefused_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("message");
        const QString damaged = QStringLiteral("已损坏或被改动过");
        const QString foreign = QStringLiteral("不是单据模版包文件");
        // Content changes share one message, a changed free area has its own, a higher
        // user_version another, and files that are not packages a fourth.
        const QList<QPair<const char *, QString>> cases{
            {"flip", damaged},
            {"free", QStringLiteral("文件内容与其校验值不符")},
            {"truncate", damaged},
            {"edit", damaged},
            {"newer", QStringLiteral("比本工具能读的第 1 版新")},
            {"text", foreign},
            {"sqlite", foreign},
            {"empty", foreign},
        };
        for (const auto &c : cases)
            QTest::newRow(c.first) << QString::fromLatin1(c.first) << c.second;
    }

    void damagedFilesAreRefused()
    {
        QFETCH(QString, damage);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString path = dir.filePath("t.vtpl");
        QString error;
        QVERIFY(PackageFile::write(sample(), path, &error));
        QByteArray bytes = contents(path);
        if (damage == "flip") {
            // Flips one bit in the second byte of the stored label's UTF-8 text: real data changes
            // while the file stays structurally sound.
            const qsizetype at = bytes.indexOf(QStringLiteral("合计").toUtf8());
            QVERIFY(at > 0);
            bytes[at + 1] = char(bytes.at(at + 1) ^ 0x01);
            overwrite(path, bytes);
        } else if (damage == "free") {
            // The first page's unused space, between its cell pointers and its cells, holds no
            // data; a change there still changes the file.
            const auto word = [&](int at) {
                return (uchar(bytes.at(at)) << 8) | uchar(bytes.at(at + 1));
            };
            // The SQLite header fills the first 100 bytes, so page 1's b-tree header starts at
            // 100; type 0x05 has a 12-byte header, the other page types checked here 8. The cell
            // count is at 103 and the start of the cell area at 105, both big-endian, with two
            // bytes per cell pointer: 3 cells on an 8-byte header end at 100+8+6 = 114.
            const int header = bytes.at(100) == 0x05 ? 12 : 8;
            const int pointersEnd = 100 + header + 2 * word(103);
            const int cellsStart = word(105);
            // At least three free bytes, so the midpoint lies strictly inside the gap.
            QVERIFY(cellsStart - pointersEnd > 2);
            const int at = (pointersEnd + cellsStart) / 2;
            bytes[at] = char(bytes.at(at) ^ 0x01);
            overwrite(path, bytes);
        } else if (damage == "truncate") {
            overwrite(path, bytes.left(bytes.size() / 2));
        } else if (damage == "newer") {
            // user_version 2 marks the file as a newer format than the reader accepts, which the
            // expected message names.
            setPragma(path, "PRAGMA user_version=2");
        } else if (damage == "edit") {
            // Changes data through SQLite itself, so the file stays a well-formed database and
            // only a content check can notice.
            setPragma(path, "UPDATE VoucherItems SET COX = 5 WHERE COX = 0");
        } else if (damage == "text") {
            overwrite(path, "VT_ID,VT_Name\n1,x\n");
        } else if (damage == "sqlite") {
            // Removed first, so the statement creates a fresh SQLite database holding only an
            // unrelated table.
            QFile::remove(path);
            setPragma(path, "CREATE TABLE templates(x)");
        } else if (damage == "empty") {
            overwrite(path, QByteArray());
        }
        // Taken after the damage, so the comparison below checks only that read changed nothing.
        const QByteArray before = contents(path);
        error.clear();
        QVERIFY(!PackageFile::read(path, &error));
        QVERIFY2(error.contains(message), qPrintable(error));
        // Reading never changes the file, nor leaves anything beside it.
        QCOMPARE(contents(path), before);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"t.vtpl"});
    }

    void failedWriteLeavesNoFile()
    {
        QTemporaryDir dir;
        // The parent folder does not exist, so the write must fail.
        const QString path = dir.filePath("missing-folder/t.vtpl");
        QString error;
        QVERIFY(!PackageFile::write(sample(), path, &error));
        QVERIFY(error.contains("无法写入单据模版包文件"));
        QVERIFY(!QFile::exists(path));
    }

    // Each value on one line whatever it holds: a line break, "go", "$(" or a quote cannot
    // end the literal or reach a batch tool.
    void scriptLiteralsStayOnOneLine_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("maxTypes");
        QTest::addColumn<QString>("literal");
        QTest::newRow("null") << QVariant() << true << "NULL";
        QTest::newRow("empty") << QVariant(QString(QLatin1String(""))) << true << "N''";
        // The qint64 minimum of 32 bits comes out as a plain number.
        QTest::newRow("int") << QVariant(qint64(-2147483648LL)) << true << "-2147483648";
        QTest::newRow("bytes") << QVariant(QByteArray("\x00\xff", 2)) << true << "0x00ff";
        // The quote is doubled inside N'…', so the rest stays part of the literal.
        QTest::newRow("quote") << QVariant(QStringLiteral("a'); drop--")) << true
                               << "N'a''); drop--'";
        // Without maxTypes, each CR, LF and "$" is taken out of the quoted text and joined as
        // NCHAR(n) with "+", so no line holds "go" alone and no "$(" appears.
        QTest::newRow("line with go")
            << QVariant(QStringLiteral("a\r\ngo\r\n$(x)")) << false
            << "N'a'+NCHAR(13)+NCHAR(10)+N'go'+NCHAR(13)+NCHAR(10)+NCHAR(36)+N'(x)'";
        // With maxTypes, a leading CAST to nvarchar(max) comes before the pieces, since a plain
        // nvarchar holds at most 4000 characters and the 4000 x's plus a break would exceed it.
        QTest::newRow("long with break, 2005")
            << QVariant(QString(4000, u'x') + u'\n') << true
            << "CAST(N'' AS nvarchar(max))+N'" + QString(4000, u'x') + "'+NCHAR(10)";
        // Without maxTypes, a value over 4000 characters keeps its raw line break inside one N'…'
        // literal instead of NCHAR pieces.
        QTest::newRow("long with break, 2000") << QVariant(QString(4000, u'x') + u'\n' + u'y')
                                               << false << "N'" + QString(4000, u'x') + "\ny'";
        // When that would put a GO line inside the literal, scriptLiteral returns an empty string
        // instead.
        QTest::newRow("long with a go line, 2000")
            << QVariant(QString(4000, u'x') + QStringLiteral("\n GO\n")) << false << QString();
    }

    void scriptLiteralsStayOnOneLine()
    {
        QFETCH(QVariant, value);
        QFETCH(bool, maxTypes);
        QFETCH(QString, literal);
        QCOMPARE(scriptLiteral(value, maxTypes), literal);
    }
};

QTEST_GUILESS_MAIN(TestPackage)
#include "test_package.moc"
