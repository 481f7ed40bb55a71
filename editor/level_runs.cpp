/*
 * Stores a line's bidirectional level runs in chunks, with each run's offset and x held relative
 * to its chunk's shift and xShift, and maps walk x to screen x by reflections. A walk builds the
 * runs with append, setX and setEnd. splice and shiftX edit them, touching only the chunks they
 * fall in and moving later ones through their shifts. stretch, toScreen, fromScreen and
 * visibleStretches read them. Each lookup by index goes through chunkOf, which remembers its last
 * chunk in a mutable field, so const reads update that cache.
 */
#include "editor/level_runs.h"

#include <algorithm>
#include <tuple>

namespace editor {

void LevelRuns::clear()
{
    m_chunks.clear();
    m_size = 0;
    m_endOffset = 0;
    m_endX = 0;
    m_direction = {};
}

void LevelRuns::append(qint64 from, uchar level)
{
    // A run at the level of the last one adds nothing, because its start already lies inside that
    // run. m_size is tested first so back() is not read on an empty list.
    if (m_size > 0 && m_chunks.back().runs.back().level == level)
        return;
    if (m_chunks.empty() || m_chunks.back().runs.size() >= m_chunkSize) {
        Chunk chunk;
        chunk.first = m_size;
        chunk.lowest = level;
        chunk.runs.reserve(m_chunkSize);
        m_chunks.push_back(std::move(chunk));
    }
    Chunk &chunk = m_chunks.back();
    // Stored values take away the chunk's shift, so from(i) and x(i), which add it back, read
    // `from` and -1. The -1 marks an x still to be measured, until setX writes one.
    chunk.runs.push_back({ from - chunk.shift, -1 - chunk.xShift, level });
    chunk.lowest = std::min(chunk.lowest, level);
    ++m_size;
}

void LevelRuns::setEnd(qint64 offset, double x)
{
    m_endOffset = offset;
    m_endX = x;
}

size_t LevelRuns::chunkOf(size_t i) const
{
    // A walk asks for run after run: the chunk of the last question, or the next, mostly holds
    // the answer.
    const auto holds = [&](size_t c) {
        return c < m_chunks.size() && m_chunks[c].first <= i
            && i < m_chunks[c].first + m_chunks[c].runs.size();
    };
    if (holds(m_recentChunk))
        return m_recentChunk;
    if (holds(m_recentChunk + 1))
        return ++m_recentChunk;
    // Otherwise a binary search finds the first chunk whose first index exceeds i, and takes the
    // one before it. Chunk 0 starts at 0, so for i below m_size the answer is never before the
    // first chunk.
    const auto it = std::upper_bound(m_chunks.begin(), m_chunks.end(), i,
        [](size_t value, const Chunk &chunk) { return value < chunk.first; });
    m_recentChunk = size_t(it - m_chunks.begin()) - 1;
    return m_recentChunk;
}

const LevelRuns::Entry &LevelRuns::entry(size_t i) const
{
    const Chunk &chunk = m_chunks[chunkOf(i)];
    return chunk.runs[i - chunk.first];
}

LevelRun LevelRuns::operator[](size_t i) const
{
    LevelRun run;
    run.from = from(i);
    run.to = to(i);
    run.level = level(i);
    run.x = x(i);
    run.width = xEnd(i) - run.x;
    return run;
}

qint64 LevelRuns::from(size_t i) const
{
    const Chunk &chunk = m_chunks[chunkOf(i)];
    return chunk.runs[i - chunk.first].from + chunk.shift;
}

double LevelRuns::x(size_t i) const
{
    const Chunk &chunk = m_chunks[chunkOf(i)];
    return chunk.runs[i - chunk.first].x + chunk.xShift;
}

void LevelRuns::setX(size_t i, double x)
{
    Chunk &chunk = m_chunks[chunkOf(i)];
    chunk.runs[i - chunk.first].x = x - chunk.xShift;
}

template <typename T>
size_t LevelRuns::lastStartingAtOrBefore(T value, T Entry::*field, T Chunk::*shift) const
{
    // The chunk search compares against each chunk's first run with its shift added, and the run
    // search inside the chosen chunk takes the shift off `value` instead. Example: chunks start at
    // offsets 0 and 500 and the second has a shift of 20; a value of 620 picks the second chunk
    // and seeks 600 among its stored offsets.
    auto chunk = std::upper_bound(
        m_chunks.begin(), m_chunks.end(), value, [&](T value, const Chunk &chunk) {
            return value < chunk.runs.front().*field + chunk.*shift;
        });
    // A value before the first run yields run 0.
    if (chunk == m_chunks.begin())
        return 0;
    --chunk;
    const auto run = std::upper_bound(chunk->runs.begin(), chunk->runs.end(),
        value - (*chunk).*shift, [&](T value, const Entry &run) { return value < run.*field; });
    return chunk->first + size_t(run - chunk->runs.begin()) - 1;
}

size_t LevelRuns::indexAt(qint64 offset) const
{
    return lastStartingAtOrBefore(offset, &Entry::from, &Chunk::shift);
}

size_t LevelRuns::indexAtX(double x) const
{
    return lastStartingAtOrBefore(x, &Entry::x, &Chunk::xShift);
}

std::pair<size_t, size_t> LevelRuns::stretch(size_t i, uchar level) const
{
    // Run by run inside a chunk, a chunk at a time over chunks all at `level` or deeper.
    size_t c = chunkOf(i);
    size_t first = i;
    for (;;) {
        const Chunk &chunk = m_chunks[c];
        // Steps back run by run while the previous run is at `level` or deeper.
        while (first > chunk.first && chunk.runs[first - 1 - chunk.first].level >= level)
            --first;
        if (first > chunk.first || c == 0)
            break;
        --c;
        // A chunk whose lowest level is at `level` or deeper lies wholly inside the stretch and is
        // skipped in one step, so a long deep stretch costs one step per chunk.
        while (c > 0 && m_chunks[c].lowest >= level)
            --c;
        if (m_chunks[c].lowest >= level) {
            first = 0;
            break;
        }
        // The stretch begins somewhere inside chunk c, so the run-by-run scan resumes from that
        // chunk's end.
        first = m_chunks[c].first + m_chunks[c].runs.size();
    }
    c = chunkOf(i);
    size_t last = i + 1;
    for (;;) {
        const Chunk &chunk = m_chunks[c];
        const size_t end = chunk.first + chunk.runs.size();
        while (last < end && chunk.runs[last - chunk.first].level >= level)
            ++last;
        if (last < end || c + 1 == m_chunks.size())
            break;
        ++c;
        while (c + 1 < m_chunks.size() && m_chunks[c].lowest >= level)
            ++c;
        if (m_chunks[c].lowest >= level) {
            last = m_size;
            break;
        }
        last = m_chunks[c].first;
    }
    return { first, last };
}

double LevelRuns::toScreen(size_t i, double x) const
{
    for (uchar level = this->level(i); level > 0; --level) {
        const auto [first, last] = stretch(i, level);
        // Reflection in the stretch: a point at walk x 110 in a stretch from 100 to 160 lands at
        // 100 + 160 - 110 = 150. Level 0 is never reflected.
        x = this->x(first) + xEnd(last - 1) - x;
    }
    return x;
}

std::pair<size_t, double> LevelRuns::fromScreen(double x) const
{
    // Undoes the reversals from the first level on: each stretch stands where the reversals
    // of the levels below it put it.
    size_t i = indexAtX(x);
    for (uchar level = 1; this->level(i) >= level; ++level) {
        const auto [first, last] = stretch(i, level);
        x = this->x(first) + xEnd(last - 1) - x;
        // Re-finds the run under the reflected x, kept within the stretch. Without the clamp, a
        // point on the stretch's right end would be found in the run after it.
        i = std::clamp(indexAtX(x), first, last - 1);
    }
    return { i, x };
}

std::vector<std::pair<double, double>> LevelRuns::visibleStretches(double left, double right) const
{
    std::vector<std::pair<double, double>> out;
    if (m_size > 0)
        addVisibleStretches(left, right, 0, m_size, 0, out);
    return out;
}

void LevelRuns::addVisibleStretches(double left, double right, size_t first, size_t last,
    uchar level, std::vector<std::pair<double, double>> &out) const
{
    if (level > 0) {
        // This stretch reads the other way: its screen interval is the mirror of its walk's.
        const double mirror = x(first) + xEnd(last - 1);
        std::tie(left, right) = std::make_pair(mirror - right, mirror - left);
    }
    // Starts at the run under `left` and stops past `right`. A run of this level adds its clipped
    // interval. A deeper run opens the stretch at the next level, which the recursion handles
    // whole before the loop jumps past it.
    for (size_t i = std::max(first, indexAtX(left)); i < last && x(i) <= right;) {
        if (this->level(i) == level) {
            const double a = std::max(left, x(i));
            const double b = std::min(right, xEnd(i));
            if (a <= b)
                out.emplace_back(a, b);
            ++i;
            continue;
        }
        const auto [deeperFirst, deeperLast] = stretch(i, uchar(level + 1));
        addVisibleStretches(std::max(left, x(deeperFirst)), std::min(right, xEnd(deeperLast - 1)),
            deeperFirst, deeperLast, uchar(level + 1), out);
        i = deeperLast;
    }
}

// Folds the pending shifts into the runs, so splice can read and copy stored values as they are.
void LevelRuns::settle(Chunk &chunk)
{
    for (Entry &run : chunk.runs) {
        run.from += chunk.shift;
        run.x += chunk.xShift;
    }
    chunk.shift = 0;
    chunk.xShift = 0;
}

void LevelRuns::renumber(size_t fromChunk)
{
    // Counts on from the end of the chunk before `fromChunk`, which splice leaves untouched, and
    // ends with the new total in m_size.
    size_t first
        = fromChunk > 0 ? m_chunks[fromChunk - 1].first + m_chunks[fromChunk - 1].runs.size() : 0;
    for (size_t c = fromChunk; c < m_chunks.size(); ++c) {
        m_chunks[c].first = first;
        first += m_chunks[c].runs.size();
    }
    m_size = first;
}

void LevelRuns::splice(size_t first, size_t last, const std::vector<LevelRun> &runs, qint64 delta)
{
    // The chunks from the one before the spliced runs to the one after them are rewritten, so
    // that runs of one level meeting at either seam become one.
    const size_t firstChunk = chunkOf(first > 0 ? first - 1 : 0);
    // Also takes in the chunk holding run `last`, the first run kept after the replaced range, so
    // the other seam can merge too.
    const size_t lastChunk = chunkOf(std::min(last, m_size - 1)) + 1;
    std::vector<Entry> rewritten;
    const auto add = [&rewritten](const Entry &run) {
        if (rewritten.empty() || rewritten.back().level != run.level)
            rewritten.push_back(run);
    };
    for (size_t c = firstChunk; c < lastChunk; ++c) {
        Chunk &chunk = m_chunks[c];
        settle(chunk);
        for (size_t k = 0; k < chunk.runs.size(); ++k) {
            const size_t i = chunk.first + k;
            // With first == last the new runs go in before run `first`, which the branch below
            // then keeps.
            if (i == first)
                for (const LevelRun &run : runs)
                    add({ run.from, run.x, run.level });
            if (i < first)
                add(chunk.runs[k]);
            else if (i >= last)
                add({ chunk.runs[k].from + delta, chunk.runs[k].x, chunk.runs[k].level });
        }
    }
    // Appending after the last run: no index in the loop equals m_size.
    if (first == m_size)
        for (const LevelRun &run : runs)
            add({ run.from, run.x, run.level });

    // Cut into chunks of the usual size, the last taking a short remainder.
    std::vector<Chunk> chunks;
    for (size_t at = 0; at < rewritten.size();) {
        size_t end = std::min(rewritten.size(), at + m_chunkSize);
        // A remainder under half a chunk joins the chunk before it. With a chunk size of 4 and 9
        // runs, the first chunk is [0, 4); then 9 - 8 = 1 < 2 gives [4, 9), a chunk of 5.
        if (rewritten.size() - end < m_chunkSize / 2)
            end = rewritten.size();
        Chunk chunk;
        chunk.runs.assign(rewritten.begin() + long(at), rewritten.begin() + long(end));
        chunk.lowest = chunk.runs.front().level;
        for (const Entry &run : chunk.runs)
            chunk.lowest = std::min(chunk.lowest, run.level);
        chunks.push_back(std::move(chunk));
        at = end;
    }
    // This runs before the erase below, while lastChunk still indexes the old chunks after the
    // rewritten ones.
    for (size_t c = lastChunk; c < m_chunks.size(); ++c)
        m_chunks[c].shift += delta;
    m_chunks.erase(m_chunks.begin() + long(firstChunk), m_chunks.begin() + long(lastChunk));
    m_chunks.insert(m_chunks.begin() + long(firstChunk), std::make_move_iterator(chunks.begin()),
        std::make_move_iterator(chunks.end()));
    renumber(firstChunk);
    m_endOffset += delta;
}

void LevelRuns::shiftX(size_t first, double dx)
{
    if (first >= m_size)
        return;
    size_t c = chunkOf(first);
    Chunk &chunk = m_chunks[c];
    // Runs in the chunk of `first` move one by one, and later chunks move through their xShift.
    for (size_t k = first - chunk.first; k < chunk.runs.size(); ++k)
        chunk.runs[k].x += dx;
    for (++c; c < m_chunks.size(); ++c)
        m_chunks[c].xShift += dx;
}

} // namespace editor
