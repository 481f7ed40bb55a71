#pragma once

// Where the caret may stand and where Backspace reaches, found the slow and independent way, for
// the engine's and the view's tests to compare with.

#include "text_model.h"

#include <QByteArray>
#include <QString>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <vector>

namespace textmodel {

// The clusters a reader sees, found the reference way: QTextBoundaryFinder over the whole text
// decoded at once, each run between invalid bytes on its own, since an invalid byte is a cluster
// of its own.
inline std::vector<qint64> referenceStops(const QByteArray &bytes)
{
    const textmodel::Facts facts(textmodel::str(bytes));
    const QString units = QString::fromStdU16String(facts.units);
    const auto offsetOf = [&](qsizetype unit) {
        return unit < units.size() ? facts.unitOffsets[size_t(unit)] : qint64(bytes.size());
    };
    std::vector<qint64> stops { 0 };
    qsizetype runStart = 0;
    const auto endRun = [&](qsizetype runEnd) {
        QTextBoundaryFinder finder(
            QTextBoundaryFinder::Grapheme, units.mid(runStart, runEnd - runStart));
        for (qsizetype at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary())
            stops.push_back(offsetOf(runStart + at));
    };
    for (qsizetype unit = 0; unit < units.size(); ++unit) {
        const qint64 offset = facts.unitOffsets[size_t(unit)];
        const bool invalidByte
            = facts.characterEnd[size_t(offset)] == offset + 1 && uchar(bytes.at(offset)) >= 0x80;
        if (!invalidByte)
            continue;
        endRun(unit);
        stops.push_back(offset + 1);
        runStart = unit + 1;
    }
    endRun(units.size());
    stops.erase(std::unique(stops.begin(), stops.end()), stops.end());
    return stops;
}

// Where Backspace from `offset` starts: the code point before it, a CR LF taken as one.
inline qint64 referencePreviousCodePoint(const QByteArray &bytes, qint64 offset)
{
    if (offset <= 0)
        return 0;
    if (offset >= 2 && bytes.mid(offset - 2, 2) == "\r\n")
        return offset - 2;
    const Facts facts(str(bytes));
    return facts.characterStart[size_t(offset - 1)];
}

} // namespace textmodel
