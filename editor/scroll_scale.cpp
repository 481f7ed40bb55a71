#include "editor/scroll_scale.h"

#include <algorithm>

namespace editor {

ScrollScale::ScrollScale(qint64 maximum)
    : m_maximum(std::max<qint64>(0, maximum))
{
}

int ScrollScale::barMaximum() const
{
    return int(std::min(m_maximum, barLimit));
}

int ScrollScale::toBar(qint64 position) const
{
    position = std::clamp<qint64>(position, 0, m_maximum);
    if (isExact())
        return int(position);
    // Rounded down, so that a position just short of the end does not already claim the end.
    return int(__int128(position) * barLimit / m_maximum);
}

qint64 ScrollScale::fromBar(int value) const
{
    const qint64 bar = std::clamp<qint64>(value, 0, barMaximum());
    if (isExact())
        return bar;
    // The smallest position p with toBar(p) == bar: ceil(bar * maximum / barLimit).
    return qint64((__int128(bar) * m_maximum + barLimit - 1) / barLimit);
}

int ScrollScale::barSpan(qint64 positions) const
{
    if (isExact())
        return int(std::clamp<qint64>(positions, 1, barLimit));
    return int(std::clamp<qint64>(qint64(__int128(positions) * barLimit / m_maximum), 1, barLimit));
}

} // namespace editor
