#pragma once

#include <QList>
#include <QtGlobal>

namespace host {

// The system's figures that bound how much more memory the program may use, as the system gives
// them. Each limit is -1 where the system sets none.
struct MemoryFigures
{
    qint64 available = -1; // the machine's memory that can be had without swapping
    // A memory control group the program runs in, or one of that group's parents: a cap on all
    // their processes together, enforced by killing one when it is reached.
    struct Group
    {
        qint64 limit = -1;
        qint64 usage = 0;
    };
    QList<Group> groups;
    qint64 addressSpaceLimit = -1; // RLIMIT_AS
    qint64 addressSpaceUsed = 0; // the program's virtual size
    qint64 dataLimit = -1; // RLIMIT_DATA
    qint64 dataUsed = 0; // the program's data segments
};

// Reads the figures now.
class SystemMemory
{
public:
    virtual ~SystemMemory() = default;
    virtual MemoryFigures figures() const = 0;
};

} // namespace host
