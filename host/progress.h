#pragma once

#include <QString>

#include <functional>

namespace host {

// Shows how far a long piece of work has got, with a way for the user to stop it.
class Progress
{
public:
    virtual ~Progress() = default;
    // Starts a piece of work of `total` steps. A total of 0: work whose length nobody knows,
    // shown as a busy bar; it may also follow a begin() of known length, when the work turns
    // out longer than it seemed.
    virtual void begin(const QString &label, int total) = 0;
    // `done` of the total steps are done (of work of unknown length: some more is done). False
    // once the user has asked to stop; the work then undoes what it did and calls end().
    virtual bool advance(int done) = 0;
    // The work waits for something outside the program: shows the display soon and keeps the
    // window answering for a moment. False once the user has asked to stop. A display that cannot
    // show a wait lets it go on.
    virtual bool wait() { return true; }
    virtual void end() = 0;
};

// Told how many bytes of a long step are done, of how many (-1: of an unknown number); answers
// false to stop the step.
using CarryOn = std::function<bool(qint64 done, qint64 total)>;

// Shows progress for as long as this object lives; does nothing without a progress display.
class ProgressScope
{
public:
    ProgressScope(Progress *progress, const QString &label, int total)
        : m_progress(progress)
        , m_label(label)
    {
        if (m_progress)
            m_progress->begin(label, total);
    }
    ~ProgressScope() { release(); }
    ProgressScope(const ProgressScope &) = delete;
    ProgressScope &operator=(const ProgressScope &) = delete;

    // Steps from `from` to `to` of the total, in proportion to `done` of `size`. A size of -1
    // (unknown) turns the display into a busy bar for the rest of the work. Remembers a refusal,
    // so that whoever asks later knows the user stopped the work.
    bool advance(int from, int to, qint64 done, qint64 size)
    {
        if (!m_progress || m_cancelled)
            return !m_cancelled;
        if (size < 0 && !m_unknownLength) {
            m_unknownLength = true;
            m_progress->begin(m_label, 0);
        }
        const int step = m_unknownLength ? 0
            : size > 0 ? from + int(double(to - from) * double(done) / double(size))
                       : to;
        m_cancelled = !m_progress->advance(step);
        return !m_cancelled;
    }
    // Waits a moment for something outside the program; remembers a refusal as advance() does.
    bool wait()
    {
        if (!m_progress || m_cancelled)
            return !m_cancelled;
        m_cancelled = !m_progress->wait();
        return !m_cancelled;
    }
    bool cancelled() const { return m_cancelled; }
    // Ends the progress display early, before a message to the user.
    void release()
    {
        if (m_progress)
            m_progress->end();
        m_progress = nullptr;
    }

private:
    Progress *m_progress;
    QString m_label;
    bool m_unknownLength = false;
    bool m_cancelled = false;
};

} // namespace host
