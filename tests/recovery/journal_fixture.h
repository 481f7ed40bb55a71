#pragma once

// Shared by the journal tests: a private state folder, a real document whose edits a recorder
// follows, and a way to read back what a journal rebuilds.

#include "documents/document_format.h"
#include "recovery/journal_recorder.h"
#include "recovery/journal_recovery.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

// Points $XDG_STATE_HOME at a folder of the test's own for as long as it lives.
class PrivateStateFolder
{
public:
    PrivateStateFolder()
    {
        m_old = qgetenv("XDG_STATE_HOME");
        qputenv("XDG_STATE_HOME", m_dir.path().toUtf8() + "/state");
    }
    ~PrivateStateFolder() { qputenv("XDG_STATE_HOME", m_old); }
    QByteArray folder() const { return m_dir.path().toUtf8() + "/state/velmo-pellin"; }
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QStringList files() const
    {
        return QDir(QString::fromUtf8(folder()))
            .entryList(QDir::Files | QDir::System | QDir::Hidden);
    }

private:
    QTemporaryDir m_dir;
    QByteArray m_old;
};

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Reads a file as Open would, for rebuilding a journal's base.
inline recovery::ReadBase openPath()
{
    return [](const QByteArray &path, qint64) -> std::optional<recovery::BaseText> {
        QFile file(QString::fromUtf8(path));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        documents::DecodedDocument decoded = documents::decode(file.readAll());
        return recovery::BaseText { decoded.text, decoded.format, {} };
    };
}

// What the journal at `path` rebuilds, as the next start would see it.
inline recovery::Rebuilt rebuildFrom(const QByteArray &journalPath, QString *reason = nullptr)
{
    QString why;
    const std::optional<recovery::Journal> journal
        = recovery::readJournal(readFile(QString::fromUtf8(journalPath)), &why);
    if (reason)
        *reason = why;
    if (!journal) {
        recovery::Rebuilt refused;
        refused.error = why;
        return refused;
    }
    return recovery::rebuildText(
        *journal, openPath(), journalPath.left(journalPath.lastIndexOf('/')));
}
