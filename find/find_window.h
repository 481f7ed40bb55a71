#pragma once

// The Find window: a small non-modal window beside the main window that finds, counts and
// replaces in the editor view. Every search, count and Replace All runs in slices between the
// window's events, so the window answers at once however big the text; past a moment it shows
// its progress, and Stop or Escape ends the work with the text and the selection untouched.

#include "find/matcher.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace editor {
class TextView;
}

namespace host {
class SystemMemory;
}

namespace find {

class MatchMarks;
class SpokenStatus;

class FindWindow : public QWidget
{
    Q_OBJECT
public:
    FindWindow(editor::TextView *view, QWidget *parent);
    ~FindWindow() override;

    // Shows the window with or without its Replace part, the text to find taken from a one-line
    // selection, and the text field focused.
    void showFind();
    void showReplace();

    // Find Next in the chosen direction, and against it (Shift+F3, Shift+Enter). A match is
    // selected and scrolled into view; without one the selection stays.
    void findNext();
    void findPrevious();
    // Replaces the selection when it is a match, then finds the next one.
    void replace();
    // Replaces every match as one undo step and says how many.
    void replaceAll();
    // Ends the running search, count or Replace All, leaving the text and selection as they were.
    void stop();

    bool isBusy() const { return m_job.kind != Job::None; }
    bool wasUsed() const { return m_used; }
    QString status() const;

    // How long a job may run before its progress shows, and how long one turn of slices may hold
    // the window. Tests shorten them.
    void setTimings(int progressAfterMs, int turnMs);
    // Where Replace All learns how much memory its new text may take: the system's own figures
    // unless a test gives others. The window does not own it.
    void setSystemMemory(const host::SystemMemory *memory);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    struct Job
    {
        enum Kind { None, Find, Count, Collect } kind = None;
        Matcher matcher;
        bool backward = false;
        bool wrapped = false;
        int phase = 0; // 0 before wrapping around, 1 after
        qint64 origin = 0; // where the search started
        qint64 at = 0; // where the next slice starts (backward: ends)
        qint64 end = 0; // where this phase ends
        qint64 count = 0;
        qint64 index = 0; // matches up to and including the current one
        text::Range current;
        std::shared_ptr<Rewrite> rewrite; // Replace All's new text, gathered as it goes
        qint64 room = 0; // the memory the system could give when Replace All started
        SearchState state;
        QElapsedTimer started;
    };

    Matcher currentMatcher() const;
    void optionsChanged();
    // The view's text was edited, or (null) another document took its place.
    void textChanged(const text::Change *edit);
    void startFind(bool backward);
    // `state` is the search's that found `current`, when the text is still the one it searched.
    void startCount(
        text::Range current, bool wrapped, bool backward, const SearchState &state = {});
    void start(Job job);
    void runTurn();
    bool runSlice(); // true when the job is done
    void finishFind(std::optional<text::Range> match);
    void finishCount();
    void finishCollect();
    void finishTooComplex();
    void finishTooBig();
    void endJob();
    void showStatus(const QString &text);
    void showProgress();
    qint64 sliceBytes(const Matcher &matcher) const;
    // Shows the window for finding, or for replacing too.
    void present(bool replacing);
    void placeBesideParent();

    editor::TextView *m_view;
    QLineEdit *m_findText;
    QLineEdit *m_replaceText;
    QLabel *m_replaceLabel;
    QCheckBox *m_matchCase;
    QCheckBox *m_wholeWords;
    QCheckBox *m_expression;
    QRadioButton *m_up;
    QRadioButton *m_down;
    QPushButton *m_findNext;
    QPushButton *m_replace;
    QPushButton *m_replaceAll;
    QPushButton *m_stop;
    QLabel *m_status;
    SpokenStatus *m_spokenStatus; // the status line's text, told to screen readers
    QPointer<MatchMarks> m_marks;
    std::unique_ptr<host::SystemMemory> m_systemMemory;
    const host::SystemMemory *m_memory;

    Job m_job;
    QTimer m_turn;
    int m_progressAfterMs = 300;
    int m_turnMs = 15;
    bool m_used = false;
    bool m_placed = false;
    QString m_wrapNote;
    SearchState m_decoded; // the long line the last job decoded, until the text changes
    std::vector<text::Range> m_batch; // the matches of one slice of Replace All
};

} // namespace find
