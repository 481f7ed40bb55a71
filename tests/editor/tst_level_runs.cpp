// The level runs of a line against a plain model: the model keeps every run with its length,
// level and width in a vector, places the runs on screen by reversing, from the deepest level to
// level 1, each longest stretch at that level or deeper, and splices by rebuilding the vector.
// The chunked store must answer as the model does, for chunks of one run and up.

#include "editor/level_runs.h"

#include <QRandomGenerator>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

// Checks editor::LevelRuns against Model, a brute-force reference that recomputes each answer from
// its vector of runs. build loads a store from a model. differenceFromModel then compares every
// per-run query, plus screen windows, and returns the first mismatch as text. placesRunsAsTheModel
// builds fixed level strings through modelOf. splicesAsTheModel applies random splices to the
// store and the model side by side. After each splice the test shifts the store's later runs by
// the width change and resets its end itself, before comparing again. Chunk sizes range from one
// run up to 2048.
struct ModelRun
{
    // Length counts text offsets and width counts pixels; level is the embedding level, and an odd
    // level is drawn mirrored.
    qint64 length = 0;
    uchar level = 0;
    double width = 0;
};

class Model
{
public:
    std::vector<ModelRun> runs;

    // Sums the lengths before run i, so from(runs.size()) is the line's length; the cost grows
    // with i.
    qint64 from(size_t i) const
    {
        qint64 at = 0;
        for (size_t k = 0; k < i; ++k)
            at += runs[k].length;
        return at;
    }
    // Walk position in pixels, with runs laid side by side in logical order.
    double x(size_t i) const
    {
        double at = 0;
        for (size_t k = 0; k < i; ++k)
            at += runs[k].width;
        return at;
    }
    qint64 length() const { return from(runs.size()); }
    double width() const { return x(runs.size()); }

    // Each run's left edge on screen.
    std::vector<double> screenLefts() const
    {
        // order ends in screen order, left to right. Example with levels 1,2,1 and widths
        // 10,20,30: at level 2 only run 1 is reversed, which changes nothing. Level 1 then
        // reverses all three, giving 2,1,0, so the lefts are 50, 30 and 0. runs must not be empty,
        // because the deepest level is read through max_element.
        std::vector<size_t> order(runs.size());
        std::iota(order.begin(), order.end(), 0);
        const uchar deepest
            = std::max_element(runs.begin(), runs.end(), [](const auto &a, const auto &b) {
                  return a.level < b.level;
              })->level;
        // Level 0 is never reversed, so runs at level 0 keep their walk order.
        for (uchar level = deepest; level > 0; --level) {
            for (size_t i = 0; i < order.size();) {
                size_t end = i;
                while (end < order.size() && runs[order[end]].level >= level)
                    ++end;
                std::reverse(order.begin() + long(i), order.begin() + long(end));
                // When the run at i is shallower than the level, end equals i, so the scan steps
                // past that run; otherwise it resumes after the reversed stretch.
                i = end == i ? i + 1 : end;
            }
        }
        std::vector<double> lefts(runs.size());
        double at = 0;
        for (size_t i : order) {
            lefts[i] = at;
            at += runs[i].width;
        }
        return lefts;
    }

    // Replaces runs [first, last) by `inserted`, merging neighbours of one level.
    void splice(size_t first, size_t last, const std::vector<ModelRun> &inserted)
    {
        // After the erase and insert, one merge pass runs over the whole vector, so inserted runs
        // join neighbours of the same level on either side.
        runs.erase(runs.begin() + long(first), runs.begin() + long(last));
        runs.insert(runs.begin() + long(first), inserted.begin(), inserted.end());
        std::vector<ModelRun> merged;
        for (const ModelRun &run : runs) {
            // Summing both length and width keeps from() and x() of the later runs unchanged by
            // the merge.
            if (!merged.empty() && merged.back().level == run.level) {
                merged.back().length += run.length;
                merged.back().width += run.width;
            } else {
                merged.push_back(run);
            }
        }
        runs = merged;
    }
};

// Whole pixels, so that every sum is exact in any order.
std::vector<ModelRun> randomRuns(QRandomGenerator &random, int count, int previousLevel)
{
    std::vector<ModelRun> runs;
    for (int i = 0; i < count; ++i) {
        // Levels fall in 0..4, and a draw equal to the previous level is bumped, so neighbouring
        // runs never share a level; for example, previous 4 with a draw of 4 gives 0.
        int level = random.bounded(5);
        if (level == previousLevel)
            level = (level + 1) % 5;
        // Lengths are 1..8 offsets and widths 1..39 pixels.
        runs.push_back({ random.bounded(1, 9), uchar(level), double(random.bounded(1, 40)) });
        previousLevel = level;
    }
    return runs;
}

// Loads the store from scratch: each run's start offset and level, then each run's walk x by
// index. setEnd gives the line's total length and width, the only place the last run's end is
// supplied.
void build(editor::LevelRuns &levels, const Model &model)
{
    levels.clear();
    for (size_t i = 0; i < model.runs.size(); ++i)
        levels.append(model.from(i), model.runs[i].level);
    for (size_t i = 0; i < model.runs.size(); ++i)
        levels.setX(i, model.x(i));
    levels.setEnd(model.length(), model.width());
}

// Stretches sorted and joined where they touch; a run that only touches the window's edge shows
// nothing of it.
std::vector<std::pair<double, double>> merged(std::vector<std::pair<double, double>> stretches)
{
    // After sorting, stretches that overlap or touch are joined; for example, (5,8), (0,5) and
    // (9,9) become (0,8). The comparison therefore ignores how either side splits its stretches.
    std::sort(stretches.begin(), stretches.end());
    std::vector<std::pair<double, double>> out;
    for (const auto &stretch : stretches) {
        if (stretch.first == stretch.second)
            continue;
        if (!out.empty() && stretch.first <= out.back().second)
            out.back().second = std::max(out.back().second, stretch.second);
        else
            out.push_back(stretch);
    }
    return out;
}

// The first way in which `levels` answers otherwise than `model`, or an empty string.
QString differenceFromModel(const editor::LevelRuns &levels, const Model &model)
{
    // Checking the count first keeps the per-index loop below within both sides.
    if (levels.size() != model.runs.size())
        return QStringLiteral("%1 runs, the model has %2")
            .arg(levels.size())
            .arg(model.runs.size());
    const std::vector<double> lefts = model.screenLefts();
    for (size_t i = 0; i < model.runs.size(); ++i) {
        const ModelRun &run = model.runs[i];
        const qint64 from = model.from(i);
        const double x = model.x(i);
        if (levels.from(i) != from || levels.to(i) != from + run.length
            || levels.level(i) != run.level || levels.x(i) != x || levels.xEnd(i) != x + run.width)
            return QStringLiteral("run %1 is %2-%3 at level %4 from x %5 to %6, not %7-%8 at "
                                  "level %9 from x %10 to %11")
                .arg(i)
                .arg(levels.from(i))
                .arg(levels.to(i))
                .arg(levels.level(i))
                .arg(levels.x(i))
                .arg(levels.xEnd(i))
                .arg(from)
                .arg(from + run.length)
                .arg(run.level)
                .arg(x)
                .arg(x + run.width);
        // Every offset inside the run must map back to it.
        for (qint64 offset = from; offset < from + run.length; ++offset)
            if (levels.indexAt(offset) != i)
                return QStringLiteral("offset %1 is found in run %2, not %3")
                    .arg(offset)
                    .arg(levels.indexAt(offset))
                    .arg(i);
        if (levels.screenLeft(i) != lefts[i])
            return QStringLiteral("run %1 stands at %2 on screen, not %3")
                .arg(i)
                .arg(levels.screenLeft(i))
                .arg(lefts[i]);
        // Points inside the run: a right-to-left run shows its walk mirrored.
        for (const double part : { 0.25, 0.5, 0.75 }) {
            const double walkX = x + part * run.width;
            // For example, a level 1 run with a left of 30 and a width of 20, at part 0.25, shows
            // at 30 + 0.75 * 20 = 45.
            const double screenX
                = lefts[i] + ((run.level & 1) ? (1 - part) * run.width : part * run.width);
            if (levels.indexAtX(walkX) != i)
                return QStringLiteral("walk x %1 is found in run %2, not %3")
                    .arg(walkX)
                    .arg(levels.indexAtX(walkX))
                    .arg(i);
            if (levels.toScreen(i, walkX) != screenX)
                return QStringLiteral("walk x %1 of run %2 shows at %3, not %4")
                    .arg(walkX)
                    .arg(i)
                    .arg(levels.toScreen(i, walkX))
                    .arg(screenX);
            // fromScreen must invert toScreen exactly, giving back both the run and the walk x.
            const auto [back, backX] = levels.fromScreen(screenX);
            if (back != i || backX != walkX)
                return QStringLiteral("screen x %1 is walk x %2 of run %3, not %4 of run %5")
                    .arg(screenX)
                    .arg(backX)
                    .arg(back)
                    .arg(walkX)
                    .arg(i);
        }
    }
    // Windows on screen: the walk's stretches that show there, as the model places every run.
    for (const double part : { 0.0, 0.1, 0.3, 0.45, 0.8 }) {
        // Whole and half pixels, so that every mirror image is exact.
        const double left = std::floor(part * model.width()) + 0.5;
        // For a width of 100 and part 0.3: left is 30.5, and right is min(100, 30.5 + 20 + 3) =
        // 53.5.
        const double right = std::min(model.width(), left + std::floor(0.2 * model.width()) + 3);
        std::vector<std::pair<double, double>> expected;
        for (size_t i = 0; i < model.runs.size(); ++i) {
            // Clips the run's screen span to the window; an empty span is skipped, and a single
            // point is dropped later by merged.
            const double a = std::max(left, lefts[i]);
            const double b = std::min(right, lefts[i] + model.runs[i].width);
            if (a > b)
                continue;
            // Back to the walk: a right-to-left run mirrored.
            const double x = model.x(i);
            // Walk x grows leftward on screen in a mirrored run, so the window's right edge b
            // gives the stretch's start, measured from the run's right edge on screen.
            if (model.runs[i].level & 1)
                expected.emplace_back(x + (lefts[i] + model.runs[i].width - b),
                    x + (lefts[i] + model.runs[i].width - a));
            else
                expected.emplace_back(x + (a - lefts[i]), x + (b - lefts[i]));
        }
        // Both sides pass through merged, so only the set of walk positions covered is compared.
        const auto got = merged(levels.visibleStretches(left, right));
        if (got != merged(expected)) {
            QStringList text;
            for (const auto &[a, b] : got)
                text << QStringLiteral("%1-%2").arg(a).arg(b);
            QStringList wanted;
            for (const auto &[a, b] : merged(expected))
                wanted << QStringLiteral("%1-%2").arg(a).arg(b);
            return QStringLiteral("the window %1-%2 shows walk stretches %3, not %4")
                .arg(left)
                .arg(right)
                .arg(text.join(u' '), wanted.join(u' '));
        }
    }
    // An empty string means the store agreed with the model on every check.
    return {};
}

// Each digit gives one run's level; lengths of 1..4 and widths of 10..22 come from the index, for
// example (1, 10) for run 0 and (2, 17) for run 1.
Model modelOf(const QString &levels)
{
    Model model;
    for (qsizetype i = 0; i < levels.size(); ++i)
        model.runs.push_back(
            { 1 + (i * 5) % 4, uchar(levels[i].digitValue()), double(10 + (i * 7) % 13) });
    return model;
}

} // namespace

class TestLevelRuns : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void placesRunsAsTheModel_data();
    void placesRunsAsTheModel();
    void splicesAsTheModel_data();
    void splicesAsTheModel();
};

void TestLevelRuns::placesRunsAsTheModel_data()
{
    QTest::addColumn<QString>("levels");
    QTest::addColumn<int>("chunkSize");
    QTest::newRow("one left-to-right run") << QStringLiteral("0") << 2048;
    QTest::newRow("one right-to-left run") << QStringLiteral("1") << 2048;
    QTest::newRow("a word among others") << QStringLiteral("010") << 2048;
    QTest::newRow("numbers in right-to-left text") << QStringLiteral("12121") << 2048;
    QTest::newRow("three deep and back") << QStringLiteral("0123210") << 2048;
    QTest::newRow("uneven depths") << QStringLiteral("013121030412") << 2048;
    QTest::newRow("uneven depths, a run a chunk") << QStringLiteral("013121030412") << 1;
    QTest::newRow("uneven depths, two runs a chunk") << QStringLiteral("013121030412") << 2;
    // A stretch that spans whole chunks, all of them deeper than its edges.
    QTest::newRow("a deep stretch over chunks") << QStringLiteral("0232323232323230") << 3;
    QTest::newRow("right to left over chunks, ending deep") << QStringLiteral("1212121232") << 2;
}

void TestLevelRuns::placesRunsAsTheModel()
{
    QFETCH(QString, levels);
    QFETCH(int, chunkSize);
    const Model model = modelOf(levels);
    editor::LevelRuns runs;
    // The chunk size is set before the runs are loaded; a size of 1 puts each run in its own
    // chunk.
    runs.setChunkSize(size_t(chunkSize));
    build(runs, model);
    const QString difference = differenceFromModel(runs, model);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void TestLevelRuns::splicesAsTheModel_data()
{
    QTest::addColumn<int>("chunkSize");
    QTest::addColumn<quint32>("seed");
    QTest::newRow("one run a chunk") << 1 << 1u;
    QTest::newRow("three runs a chunk") << 3 << 2u;
    QTest::newRow("forty runs a chunk") << 40 << 3u;
    QTest::newRow("the usual chunk") << 2048 << 4u;
}

// Runs replaced as an edit replaces them: the spliced runs carry their x, the runs after them
// move by the width the splice added, and the end moves with them.
void TestLevelRuns::splicesAsTheModel()
{
    QFETCH(int, chunkSize);
    QFETCH(quint32, seed);
    QRandomGenerator random(seed);
    Model model;
    // Starting from -1 leaves the first run's level unrestricted.
    model.runs = randomRuns(random, 300, -1);
    editor::LevelRuns levels;
    levels.setChunkSize(size_t(chunkSize));
    build(levels, model);
    for (int step = 0; step < 60; ++step) {
        // first may equal the run count, so runs can be inserted at the end. Every third step
        // removes up to 99 runs and the others up to 3, clipped to the runs present; last equal to
        // first is a pure insertion.
        const size_t first = size_t(random.bounded(int(model.runs.size()) + 1));
        const size_t last
            = std::min(model.runs.size(), first + size_t(random.bounded(step % 3 == 0 ? 100 : 4)));
        // The inserted runs start at a level other than that of the run before them, but their
        // last run may still match the run after the splice and merge with it.
        const std::vector<ModelRun> inserted = randomRuns(
            random, random.bounded(1, 6), first > 0 ? model.runs[first - 1].level : -1);

        const qint64 from = model.from(first);
        const qint64 oldEnd = model.from(last);
        // dx is the inserted width minus the removed width: the distance every later run moves.
        const double dx = [&] {
            double added = 0;
            for (const ModelRun &run : inserted)
                added += run.width;
            return added - (model.x(last) - model.x(first));
        }();
        // The new runs sit back to back, starting at the removed runs' offset and walk x.
        std::vector<editor::LevelRun> spliced;
        qint64 at = from;
        double x = model.x(first);
        for (const ModelRun &run : inserted) {
            spliced.push_back({ at, at + run.length, run.level, x, run.width });
            at += run.length;
            x += run.width;
        }
        // delta is how far the offsets of later runs move.
        const qint64 delta = at - oldEnd;
        // Only the offset change reaches the store here; the x change is applied separately below.
        levels.splice(first, last, spliced, delta);
        model.splice(first, last, inserted);
        // firstMoved is the first run after the inserted text. If the run holding at starts before
        // it, that run merged with inserted runs and already has the right x, so shifting starts
        // one run later.
        size_t firstMoved = levels.indexAt(at);
        if (at < model.length() && levels.from(firstMoved) < at)
            ++firstMoved;
        // A splice that reaches the line's end leaves no run to shift.
        if (at < model.length())
            levels.shiftX(firstMoved, dx);
        // The line's length and width have changed, so the end is set again, as build sets it.
        levels.setEnd(model.length(), model.width());

        const QString difference = differenceFromModel(levels, model);
        QVERIFY2(difference.isEmpty(),
            qPrintable(QStringLiteral("step %1, runs %2-%3 replaced by %4: %5")
                           .arg(step)
                           .arg(first)
                           .arg(last)
                           .arg(inserted.size())
                           .arg(difference)));
    }
}

QTEST_APPLESS_MAIN(TestLevelRuns)
#include "tst_level_runs.moc"
