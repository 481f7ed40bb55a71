#pragma once

// What the kernel lets a test do with files: whose rights it has, and how big a file it may write.

#include <QtGlobal>

#include <vector>

#include <grp.h>
#include <sys/resource.h>
#include <unistd.h>

// Takes the rights of user `uid` in group `gid`, with `groups` as its only other groups, for a
// while when the test runs as root; does nothing otherwise. The effective user leaves root, so the
// kernel drops every capability and checks permissions as for any user; the real user stays root,
// so the rights come back afterwards.
class EffectiveUser
{
public:
    EffectiveUser(uid_t uid, gid_t gid, std::vector<gid_t> groups)
    {
        if (::geteuid() != 0)
            return;
        m_groups.resize(::getgroups(0, nullptr));
        ::getgroups(int(m_groups.size()), m_groups.data());
        if (::setgroups(groups.size(), groups.data()) != 0 || ::setegid(gid) != 0
            || ::seteuid(uid) != 0)
            qFatal("cannot take the rights of user %u", unsigned(uid));
        m_switched = true;
    }
    ~EffectiveUser()
    {
        if (m_switched
            && (::seteuid(0) != 0 || ::setegid(0) != 0
                || ::setgroups(m_groups.size(), m_groups.data()) != 0))
            qFatal("cannot become root again");
    }
    EffectiveUser(const EffectiveUser &) = delete;
    EffectiveUser &operator=(const EffectiveUser &) = delete;

private:
    bool m_switched = false;
    std::vector<gid_t> m_groups;
};

// A real OS limit on the size of a file this process may write: writing past it fails with EFBIG
// ("File too large") halfway through, like a full disk.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        const struct rlimit limit = { bytes, m_old.rlim_max };
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &m_old); }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    struct rlimit m_old;
};
