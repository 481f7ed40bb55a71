#include "documents/memory_budget.h"

#include <QCoreApplication>
#include <QLocale>

#include <algorithm>
#include <limits>

namespace documents {

namespace {

// Measured with the editor view: the tree's nodes, one per piece of up to 4 KiB, cost about 2 % of
// the text; the rest is slack.
qint64 editorOverhead(qint64 textSize)
{
    return textSize / 32;
}

// What the program needs besides the text to go on after the Open: paint buffers, the dialogs,
// an undo step or two.
constexpr qint64 workingRoom = qint64(16) << 20;

} // namespace

qint64 memoryAvailable(const host::MemoryFigures &figures)
{
    qint64 least = std::numeric_limits<qint64>::max();
    const auto bound = [&least](qint64 limit, qint64 used) {
        if (limit >= 0)
            least = std::min(least, std::max<qint64>(0, limit - used));
    };
    bound(figures.available, 0);
    for (const host::MemoryFigures::Group &group : figures.groups)
        bound(group.limit, group.usage);
    bound(figures.addressSpaceLimit, figures.addressSpaceUsed);
    bound(figures.dataLimit, figures.dataUsed);
    return least;
}

qint64 memoryToOpen(qint64 fileSize, qint64 decodingAllocation)
{
    const qint64 text = decodingAllocation > 0 ? decodingAllocation : fileSize;
    return fileSize + (decodingAllocation > 0 ? decodingAllocation : 0) + editorOverhead(text)
        + workingRoom;
}

QString byteSize(qint64 bytes)
{
    // Qt's own words say "1 bytes".
    return bytes == 1 ? QCoreApplication::translate("documents", "1 byte")
                      : QLocale().formattedDataSize(bytes, 1);
}

} // namespace documents
