#pragma once

#include "host/system_memory.h"

#include <QString>

namespace host {

// The memory figures of a Linux system, from /proc, the memory control groups of either version
// (v1 memory.limit_in_bytes and memory.usage_in_bytes, v2 memory.max and memory.current, found
// through /proc/self/cgroup and /proc/self/mountinfo) and getrlimit().
class ProcSystemMemory : public SystemMemory
{
public:
    // `root` stands before every path read, for a test that lays out its own /proc and /sys.
    explicit ProcSystemMemory(const QString &root = {});
    MemoryFigures figures() const override;

private:
    QString m_root;
};

} // namespace host
