// vtcopy-cli sketch as a user runs it: the built binary, no display, no platform named.
#include "cli_result.h"
#include "sim_server.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#ifndef VTCOPY_CLI
#error "VTCOPY_CLI must name the vtcopy-cli executable"
#endif

namespace
{

// Source database for every sketch; initTestCase leaves it unchanged, so it keeps template 10 as
// the simulator created it.
const QString kSource = QStringLiteral("ACCSET_001_2026");
// Target database; initTestCase changes template 10 here so a sketch with --target has differences
// to mark.
const QString kTarget = QStringLiteral("ACCSET_002_2026");

using Result = CliResult;

// Runs the built CLI with the given arguments plus "--server" and the simulator's name, which are
// appended last so every call talks to the simulator; stdout and stderr are decoded as UTF-8.
Result runCli(const SimServer &sim, const QStringList &args)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Without DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM the tool must draw with no display, as
    // on a headless machine; the password is removed and then set from the simulator.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "VTCOPY_SA_PASSWORD"})
        env.remove(QLatin1String(name));
    env.insert(QStringLiteral("VTCOPY_SA_PASSWORD"), sim.password());
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(VTCOPY_CLI),
                  QStringList(args) << QStringLiteral("--server") << sim.serverName());
    Result result;
    // On a 120-second timeout or a crash the process is killed and reaped, and the
    // default-constructed Result is returned, so the caller's exit-code check fails.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.exitCode = process.exitCode();
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// Returns at most `bytes` leading bytes, or an empty array if the file cannot be opened, so a
// missing output fails the comparison instead of aborting.
QByteArray head(const QString &path, int bytes)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(bytes) : QByteArray();
}

// Keeps the logged statements whose first word is insert, delete or update in any case, after
// optional whitespace; "  UPDATE x" matches, "select ... update" does not.
QStringList writes(const SimServer &sim)
{
    static const QRegularExpression write(QStringLiteral("^\\s*(insert|delete|update)\\b"),
                                          QRegularExpression::CaseInsensitiveOption);
    return sim.statements().filter(write);
}

} // namespace

class TestCliSketch : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void drawsOneTemplateInEachFormat();
    void marksWhatTheCopyChanges();
    void refusesWhatItCannotDraw_data();
    void refusesWhatItCannotDraw();

  private:
    // One simulator for all slots, started once in initTestCase; its statement log is cleared only
    // there, so each writes() check covers every CLI run since setup.
    SimServer sim{SimServer::Options{{"--edge-cases", "--accounts", "2", "--items", "12"}}};
    QTemporaryDir dir;
};

// Setup makes template 10 differ in the target by one moved item and one missing item, which
// marksWhatTheCopyChanges expects to see.
void TestCliSketch::initTestCase()
{
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));
    // Template 10 in the target: its second item 500 twips to the left, the third gone.
    QCOMPARE(sim.exec(kTarget, "update VoucherItems set COX = COX - 500 "
                               "where VT_ID = 10 and CardItemNum = 2;"
                               "delete from VoucherItems where VT_ID = 10 and CardItemNum = 3"),
             QString());
    // The setup's own update and delete would otherwise be counted by writes().
    sim.clearLog();
}

void TestCliSketch::drawsOneTemplateInEachFormat()
{
    // The --out extension picks the format; each file must begin with that format's signature.
    const QList<QPair<QString, QByteArray>> formats{
        {"display.png", "\x89PNG"}, {"display.svg", "<?xml"}, {"display.pdf", "%PDF"}};
    for (const auto &[name, magic] : formats) {
        const QString out = dir.filePath(name);
        const Result r = runCli(sim, {"sketch", "--source", kSource, "--id", "10", "--out", out});
        QVERIFY2(r.exitCode == 0, qPrintable(shown(r)));
        QVERIFY2(r.out.contains(QStringLiteral("显示模版")), qPrintable(shown(r)));
        QCOMPARE(head(out, magic.size()), magic);
    }
    // A print template's labels are in the picture.
    const QString svg = dir.filePath("print.svg");
    const Result r =
        runCli(sim, {"sketch", "--source", kSource, "--id", "11", "--out", svg, "--json"});
    QVERIFY2(r.exitCode == 0, qPrintable(shown(r)));
    QCOMPARE(r.json().value("print").toBool(), true);
    // 1 << 22 is 4194304 bytes, enough to hold the whole SVG while the label text is searched.
    QVERIFY(QString::fromUtf8(head(svg, 1 << 22)).contains(QStringLiteral(">制单人：</text>")));
    // Sketching only reads: no write statement is logged after setup.
    QVERIFY(writes(sim).isEmpty());
}

void TestCliSketch::marksWhatTheCopyChanges()
{
    const QString out = dir.filePath("overlay.png");
    const Result r = runCli(sim, {"sketch", "--source", kSource, "--target", kTarget, "--id", "10",
                                  "--overlay", "--out", out, "--json"});
    QVERIFY2(r.exitCode == 0, qPrintable(shown(r)));
    const QJsonObject json = r.json();
    QCOMPARE(json.value("ok").toBool(), true);
    const QStringList changes = json.value("changes").toVariant().toStringList();
    // The source has item 2 at x 2600; the target's update left it at 2600 - 500 = 2100, so the
    // copy moves it from 2100 back to 2600.
    QVERIFY2(changes.contains(QStringLiteral(
                 "移动：项目 2「日期」(2100, 600, 2200 × 300) → (2600, 600, 2200 × 300)")),
             qPrintable(changes.join('\n')));
    // Item 3 was deleted from the target, so the copy would add it.
    QVERIFY2(changes.contains(QStringLiteral("新增：项目 3「客户」")),
             qPrintable(changes.join('\n')));
    QCOMPARE(head(out, 4), QByteArray("\x89PNG"));

    // Text output names the same changes.
    const Result text = runCli(sim, {"sketch", "--source", kSource, "--target", kTarget, "--id",
                                     "10", "--out", dir.filePath("sides.svg")});
    QVERIFY2(text.exitCode == 0, qPrintable(shown(text)));
    // The text output counts the same two changes: the move and the addition.
    QVERIFY(text.out.contains(QStringLiteral("复制将改变的地方（2 处）")));
    QVERIFY(writes(sim).isEmpty());
}

void TestCliSketch::refusesWhatItCannotDraw_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    // Most refused rows write to this one path, so the test can check that it was never created.
    const QString png = dir.filePath("refused.png");
    QTest::newRow("id not in the source")
        << QStringList{"sketch", "--source", kSource, "--id", "31999", "--out", png} << 1
        << QStringLiteral("标准账套 ACCSET_001_2026 中没有编号为 31999 的单据模版");
    // In these rows malformed arguments exit with 2, and failures found while running exit with 1.
    QTest::newRow("id not a number")
        << QStringList{"sketch", "--source", kSource, "--id", "10 or 1=1", "--out", png} << 2
        << QStringLiteral("--id 须是整数");
    QTest::newRow("unknown extension")
        << QStringList{"sketch", "--source", kSource, "--id", "10", "--out", dir.filePath("a.gif")}
        << 2 << QStringLiteral(".png、.svg 或 .pdf");
    QTest::newRow("overlay without target")
        << QStringList{"sketch", "--source", kSource, "--id", "10", "--overlay", "--out", png} << 2
        << QStringLiteral("--overlay 须与 --target 一起用");
    QTest::newRow("same database")
        << QStringList{"sketch", "--source", kSource, "--target", kSource,
                       "--id",   "10",       "--out", png}
        << 1 << QStringLiteral("不能相同");
    QTest::newRow("no such source")
        << QStringList{"sketch", "--source", "NO_SUCH_DB", "--id", "10", "--out", png} << 1
        << QStringLiteral("无法打开标准账套 NO_SUCH_DB");
    // The parent directories do not exist, so the output cannot be created.
    QTest::newRow("unwritable out") << QStringList{"sketch",
                                                   "--source",
                                                   kSource,
                                                   "--id",
                                                   "10",
                                                   "--out",
                                                   dir.filePath("no/such/dir/a.png")}
                                    << 1 << QStringLiteral("无法写入");
}

void TestCliSketch::refusesWhatItCannotDraw()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    const Result r = runCli(sim, args);
    QVERIFY2(r.exitCode == exitCode, qPrintable(shown(r)));
    QVERIFY2(r.err.contains(message), qPrintable(shown(r)));
    // Only rows aimed at refused.png can leave it behind; the .gif and missing-directory rows use
    // other paths.
    QVERIFY(!QFile::exists(dir.filePath("refused.png")));
}

QTEST_MAIN(TestCliSketch)
#include "test_cli_sketch.moc"
