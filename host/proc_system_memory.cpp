#include "host/proc_system_memory.h"

#include <QFile>
#include <QStringList>

#include <sys/resource.h>

namespace host {

namespace {

QByteArray readSmallFile(const QString &path)
{
    QFile file(path);
    // Files of /proc and /sys report a size of 0: read until the end.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The figure after `key` in a "Key:   123 kB" line, in bytes, or -1.
qint64 kibibytesAfter(const QByteArray &text, const QByteArray &key)
{
    for (const QByteArray &line : text.split('\n')) {
        if (!line.startsWith(key))
            continue;
        const QList<QByteArray> words = line.mid(key.size()).simplified().split(' ');
        bool ok = false;
        const qint64 value = words.value(0).toLongLong(&ok);
        return ok ? value * 1024 : -1;
    }
    return -1;
}

// A cgroup limit: a number of bytes, "max" (v2) or a number too large to be one (v1's way of
// saying none).
qint64 limitFrom(const QByteArray &text)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    return ok && value < (qint64(1) << 62) ? value : -1;
}

qint64 resourceLimit(int resource)
{
    struct rlimit limit;
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return -1;
    return qint64(std::min<rlim_t>(limit.rlim_cur, rlim_t(1) << 62));
}

// A mount point as mountinfo writes it: a space, tab, newline or backslash as three octal digits.
QString unescapeMountPath(const QByteArray &field)
{
    QByteArray path;
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int code = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                path += char(code);
                i += 3;
                continue;
            }
        }
        path += field[i];
    }
    return QFile::decodeName(path);
}

struct Hierarchy
{
    bool version2 = false;
    QString root; // the part of the cgroup tree the mount shows
    QString mountPoint;
};

} // namespace

ProcSystemMemory::ProcSystemMemory(const QString &root)
    : m_root(root)
{
}

MemoryFigures ProcSystemMemory::figures() const
{
    MemoryFigures figures;
    figures.available = kibibytesAfter(readSmallFile(m_root + "/proc/meminfo"), "MemAvailable:");
    const QByteArray status = readSmallFile(m_root + "/proc/self/status");
    figures.addressSpaceLimit = resourceLimit(RLIMIT_AS);
    figures.addressSpaceUsed = std::max<qint64>(0, kibibytesAfter(status, "VmSize:"));
    figures.dataLimit = resourceLimit(RLIMIT_DATA);
    figures.dataUsed = std::max<qint64>(0, kibibytesAfter(status, "VmData:"));

    // The memory hierarchies mounted: v1's "memory" controller, v2's unified tree.
    QList<Hierarchy> hierarchies;
    for (const QByteArray &line : readSmallFile(m_root + "/proc/self/mountinfo").split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype dash = fields.indexOf("-");
        if (dash < 5 || dash + 3 >= fields.size())
            continue;
        const QByteArray &type = fields[dash + 1];
        const bool v1Memory
            = type == "cgroup" && fields[dash + 3].split(',').contains(QByteArrayLiteral("memory"));
        if (type == "cgroup2" || v1Memory)
            hierarchies.append(
                { type == "cgroup2", unescapeMountPath(fields[3]), unescapeMountPath(fields[4]) });
    }
    // Where the program sits in each, and the limits from its group up to the mount's top.
    for (const QByteArray &line : readSmallFile(m_root + "/proc/self/cgroup").split('\n')) {
        const QList<QByteArray> parts = line.split(':');
        if (parts.size() < 3)
            continue;
        const bool version2 = parts[0] == "0" && parts[1].isEmpty();
        if (!version2 && !parts[1].split(',').contains(QByteArrayLiteral("memory")))
            continue;
        const QString group = QFile::decodeName(parts.mid(2).join(':'));
        for (const Hierarchy &hierarchy : std::as_const(hierarchies)) {
            if (hierarchy.version2 != version2)
                continue;
            QString below = group;
            if (hierarchy.root != QLatin1String("/")) {
                if (group != hierarchy.root && !group.startsWith(hierarchy.root + '/'))
                    continue;
                below = group.mid(hierarchy.root.size());
            }
            const QString top = m_root + hierarchy.mountPoint;
            QString folder = top + below;
            while (folder.endsWith('/'))
                folder.chop(1);
            for (;;) {
                const QByteArray limit
                    = readSmallFile(folder + (version2 ? "/memory.max" : "/memory.limit_in_bytes"));
                const QByteArray usage = readSmallFile(
                    folder + (version2 ? "/memory.current" : "/memory.usage_in_bytes"));
                if (!limit.isEmpty() && limitFrom(limit) >= 0)
                    figures.groups.append({ limitFrom(limit), usage.trimmed().toLongLong() });
                if (folder.size() <= top.size() || !folder.startsWith(top))
                    break;
                folder.truncate(folder.lastIndexOf('/'));
            }
        }
    }
    return figures;
}

} // namespace host
