/*
 * Draws one template's layout into a PNG, SVG or PDF file, or, with --target, both sides with the
 * copy's changes marked. run checks every option before asking for the password, then reads the
 * source and target layouts through one connection to the source. It builds a Sketch, saves it at
 * the requested zoom, and reports the file, the changes and what could not be drawn. No database
 * is written.
 */
#include "cli/sketch_command.h"

#include "core/data/connection.h"
#include "core/data/module1.h"
#include "core/sketch/sketch.h"

#include <QFileInfo>
#include <QJsonArray>

QString SketchCommand::description() const
{
    return QStringLiteral("画出单据模版的版式（页面、标题、表头项目、表体各列、固定标签）；给出 "
                          "--target 时画出两边并标出复制会新增、删除、移动或改变的地方。"
                          "只写输出文件，不写入数据库。");
}

void SketchCommand::addOptions(QCommandLineParser &parser)
{
    parser.addOption(m_sourceOption);
    parser.addOption(m_idOption);
    parser.addOption(m_targetOption);
    parser.addOption(m_outOption);
    parser.addOption(m_overlayOption);
    parser.addOption(m_zoomOption);
}

int SketchCommand::run(const QCommandLineParser &parser, const Output &output)
{
    QString source, idText, out;
    int code = ExitDone;
    // Each requiredValue reports its own error and sets code, so the chain stops at the first
    // missing option.
    if (!requiredValue(parser, output, m_sourceOption, &source, &code) ||
        !requiredValue(parser, output, m_idOption, &idText, &code) ||
        !requiredValue(parser, output, m_outOption, &out, &code))
        return code;
    bool ok = false;
    const qint32 id = idText.trimmed().toInt(&ok);
    if (!ok)
        return usageError(output, QStringLiteral("--id 须是整数：%1").arg(idText));
    // values() returns every occurrence, so a repeated --target is refused instead of one of them
    // being taken silently.
    if (parser.values(m_targetOption).size() > 1)
        return usageError(output, QStringLiteral("--target 只能给一次。"));
    const QString target = parser.value(m_targetOption).trimmed();
    // Testing isSet as well catches --target "" or blanks; an absent option also reads as empty
    // and is allowed.
    if (parser.isSet(m_targetOption) && target.isEmpty())
        return usageError(output, QStringLiteral("--target 不能为空。"));
    if (parser.isSet(m_overlayOption) && target.isEmpty())
        return usageError(output, QStringLiteral("--overlay 须与 --target 一起用。"));
    if (!sketchFormatKnown(out))
        return usageError(output,
                          QStringLiteral("--out 的扩展名须是 .png、.svg 或 .pdf：%1").arg(out));
    // --zoom defaults to 100, so an absent option passes; 250 becomes a scale of 2.5 below.
    const int zoom = parser.value(m_zoomOption).toInt(&ok);
    if (!ok || zoom < 10 || zoom > 800)
        return usageError(
            output,
            QStringLiteral("--zoom 须是 10 至 800 的整数：%1").arg(parser.value(m_zoomOption)));
    QString pw;
    if (!password(parser, output, &pw, &code))
        return code;
    // A target that names the source database is refused before any connection is opened.
    if (!target.isEmpty() && sameDatabase(source, target))
        return output.fail(ExitFailed, kSameDatabaseText);

    // The order sets the indexes of read.layouts: index 0 is the source and index 1 the target,
    // and both are read through the connection to the source.
    QStringList databases{source};
    if (!target.isEmpty())
        databases << target;
    LayoutRead read;
    {
        Connection connection;
        if (!connection.open(LoginTarget{parser.value(serverOption), pw, source}))
            return output.fail(
                ExitFailed,
                QStringLiteral("无法打开标准账套 %1：%2").arg(source, connection.lastError()));
        read = readLayouts(connection, id, databases);
    }
    if (!read.ok)
        return output.fail(ExitFailed,
                           QStringLiteral("无法读取单据模版 %1：%2").arg(id).arg(read.error));
    // value(0) yields an empty entry both for an empty list and for a template the source lacks,
    // so both stop here before anything is drawn.
    if (!read.layouts.value(0))
        return output.fail(ExitFailed, QStringLiteral("标准账套 %1 中没有编号为 %2 的单据模版，"
                                                      "没有写出图片。")
                                           .arg(source)
                                           .arg(id));
    const TemplateLayout &layout = *read.layouts.first();
    // The target entry is passed on unchecked, so ofDifference receives it whatever the target
    // read gave.
    const Sketch sketch =
        target.isEmpty()
            ? Sketch::ofTemplate(layout)
            : Sketch::ofDifference(layout, read.layouts.value(1),
                                   parser.isSet(m_overlayOption) ? Sketch::Arrangement::Overlay
                                                                 : Sketch::Arrangement::SideBySide);
    QString error;
    if (!saveSketch(sketch, out, zoom / 100.0, &error))
        return output.fail(ExitFailed, error);

    const QString file = QFileInfo(out).absoluteFilePath();
    if (output.json) {
        // target is JSON null rather than an empty string when no --target was given.
        output.done({{QStringLiteral("file"), file},
                     {QStringLiteral("id"), id},
                     {QStringLiteral("source"), source},
                     {QStringLiteral("target"), target.isEmpty() ? QJsonValue() : target},
                     {QStringLiteral("name"), layout.name},
                     {QStringLiteral("print"), layout.print},
                     {QStringLiteral("changes"), QJsonArray::fromStringList(sketch.changes())},
                     {QStringLiteral("omitted"), QJsonArray::fromStringList(sketch.omitted())}});
        return ExitDone;
    }
    QString text = QStringLiteral("已写出 %1（%2 %3，%4）。\n")
                       .arg(file, QString::number(id), layout.name,
                            layout.print ? QStringLiteral("打印模版") : QStringLiteral("显示模版"));
    if (!target.isEmpty())
        text +=
            sketch.changes().isEmpty()
                ? QStringLiteral("版式相同：复制不改变所画的任何地方。\n")
                : QStringLiteral("复制将改变的地方（%1 处）：\n  ").arg(sketch.changes().size()) +
                      sketch.changes().join(QStringLiteral("\n  ")) + QLatin1Char('\n');
    Output::out(text);
    // Reached only in text mode; the omissions go to stderr and leave the exit status at ExitDone.
    if (!sketch.omitted().isEmpty())
        Output::err(
            QStringLiteral("未画出或未按所存画出的（%1 处）：\n  ").arg(sketch.omitted().size()) +
            sketch.omitted().join(QStringLiteral("\n  ")) + QLatin1Char('\n'));
    return ExitDone;
}
