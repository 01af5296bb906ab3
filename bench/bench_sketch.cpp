// Draws a 300-item template (200 header items, 100 body columns, 20 fixed labels) and its
// difference with a target where every third item moved, and prints the time per drawing:
// building the sketch from the rows, and painting it into a 96-dpi image at 100 % and 200 %.
// The goal: a 300-item template in under 100 ms.
//
// bench_sketch [--runs N]

#include "core/sketch/sketch.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>

#include <algorithm>
#include <cstdio>

namespace
{

// Builds a synthetic template of 300 items: indices 0 to 199 are header items and 200 to 299 body
// columns narrowed to 150 wide. Every index divisible by 17 is hidden, and every fifth uses the
// bold font state. Items sit eight to a row; for n = 9, n % 8 = 1 and n / 8 = 1, so x = 200 + 1950
// = 2150 and y = 700 + 260 = 960.
TemplateLayout layout300()
{
    TemplateLayout t;
    t.id = 20001;
    t.database = QStringLiteral("ACCSET_001_2026");
    t.name = QStringLiteral("销售订单");
    t.mode = 1;
    t.print = true;
    t.width = 16000;
    t.height = 11000;
    t.title = QStringLiteral("销售订单");
    t.titleNull = false;
    t.titleTop = 200;
    t.titleLeft = 7000;
    t.titleFontState = QStringLiteral("宋体,14,1,0,0");
    t.body = {60, 7000, 15800, 3600};
    t.bodyMaxRows = 10;
    for (int n = 0; n < 300; ++n) {
        LayoutItem i;
        i.number = n + 1;
        i.caption = QStringLiteral("项目名称%1").arg(n + 1);
        i.body = n >= 200;
        i.hidden = n % 17 == 0;
        i.tabIndex = n;
        i.box = {qint64(200 + (n % 8) * 1950), qint64(700 + (n / 8) * 260), 1900, 240};
        if (i.body)
            i.box.width = 150;
        i.fontState = n % 5 ? QStringLiteral("宋体,9,0,0,0") : QStringLiteral("黑体,10,1,0,0");
        t.items << i;
    }
    // Twenty fixed labels in two rows of ten below the items; odd n gives a nonzero border value.
    for (int n = 0; n < 20; ++n) {
        LayoutLabel l;
        l.text = QStringLiteral("固定标签%1").arg(n);
        l.box = {qint64(300 + (n % 10) * 1500), qint64(10700 + (n / 10) * 150), 1400, 140};
        l.fontState = QStringLiteral("宋体,9,0,0,0");
        l.border = n % 2;
        t.labels << l;
    }
    return t;
}

// Runs f the given number of times and returns the middle element of the sorted times in
// milliseconds, so a single slow run does not move the figure. With 20 runs the element at index
// 10 is taken, the upper of the two middle values. main keeps runs at least 1, so the list is
// never empty.
template <typename F> double medianMs(int runs, F f)
{
    QList<double> times;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer timer;
        timer.start();
        f();
        times << timer.nsecsElapsed() / 1e6;
    }
    std::sort(times.begin(), times.end());
    return times.at(times.size() / 2);
}

} // namespace

int main(int argc, char *argv[])
{
    // The offscreen platform lets the benchmark paint into images with no display; it has to be
    // set before QGuiApplication is constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    int runs = 20;
    const QStringList args = app.arguments();
    // Index 0 is the program itself, hence k > 0. A missing or non-numeric value after --runs
    // reads as 0 and is raised to 1.
    if (const qsizetype k = args.indexOf(QStringLiteral("--runs")); k > 0)
        runs = qMax(1, args.value(k + 1).toInt());

    const TemplateLayout source = layout300();
    TemplateLayout target = source;
    target.database = QStringLiteral("ACCSET_002_2026");
    // Indices 0, 3, 6 … 297 move 120 units right, so the difference drawings have 100 changed
    // items out of 300.
    for (int n = 0; n < target.items.size(); n += 3)
        target.items[n].box.x = *target.items[n].box.x + 120;

    // The first drawing loads the fonts; the user's first sketch pays that once.
    QElapsedTimer first;
    first.start();
    sketchImage(Sketch::ofTemplate(source), 1.0);
    const double firstMs = first.nsecsElapsed() / 1e6;

    // Each phase is timed on its own: building alone, painting one prebuilt sketch at scale 1 and
    // 2, both together (the figure checked against the goal), and the two difference arrangements
    // including their build.
    const double build = medianMs(runs, [&] { Sketch::ofTemplate(source); });
    const Sketch sketch = Sketch::ofTemplate(source);
    const double paint100 = medianMs(runs, [&] { sketchImage(sketch, 1.0); });
    const double paint200 = medianMs(runs, [&] { sketchImage(sketch, 2.0); });
    const double whole = medianMs(runs, [&] { sketchImage(Sketch::ofTemplate(source), 1.0); });
    const double overlay = medianMs(runs, [&] {
        sketchImage(Sketch::ofDifference(source, target, Sketch::Arrangement::Overlay), 1.0);
    });
    const double sides = medianMs(runs, [&] {
        sketchImage(Sketch::ofDifference(source, target, Sketch::Arrangement::SideBySide), 1.0);
    });
    const QSize size = sketch.pixelSize(96, 1.0);
    std::printf("300-item template, %d x %d px at 100 %%, median of %d runs\n", size.width(),
                size.height(), runs);
    std::printf("  first drawing (fonts loaded)        %8.1f ms\n", firstMs);
    std::printf("  build from rows                     %8.1f ms\n", build);
    std::printf("  paint 100 %%                         %8.1f ms\n", paint100);
    std::printf("  paint 200 %%                         %8.1f ms\n", paint200);
    std::printf("  build + paint 100 %%                 %8.1f ms  (goal < 100 ms: %s)\n", whole,
                whole < 100 ? "met" : "NOT MET");
    std::printf("  difference overlay, build + paint   %8.1f ms\n", overlay);
    std::printf("  difference side by side             %8.1f ms\n", sides);
    // A missed goal gives exit status 1, so a script running the benchmark can fail on it.
    return whole < 100 ? 0 : 1;
}
