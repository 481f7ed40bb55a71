#include "find/find_window.h"

#include "documents/memory_budget.h"
#include "editor/caret_motion.h"
#include "editor/text_view.h"
#include "find/match_marks.h"
#include "find/spoken_status.h"
#include "host/proc_system_memory.h"
#include "text/utf8.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>

namespace find {
namespace {

// Bytes one slice searches: each takes a few milliseconds on a slow machine, so that a turn of
// slices ends well within the 50 ms a window may take to answer. Folding case reads byte by byte,
// and an expression decodes its lines first, so they take smaller slices than memmem.
constexpr qint64 plainSlice = 8 << 20;
constexpr qint64 foldedSlice = 2 << 20;
constexpr qint64 expressionSlice = 256 * 1024;
// Replace All also copies the text around its matches in each slice, as much again as the search.
constexpr qint64 replaceSlice = 256 * 1024;
// A selection longer than this is not taken as the text to find.
constexpr qint64 prefillLimit = 1024;
// Room the program needs besides Replace All's new text to go on afterwards (paint buffers, an
// undo step or two), as Open leaves.
constexpr qint64 workingRoom = qint64(16) << 20;

// The memory Replace All's new text takes once `copied` bytes are in it: the bytes, and the
// engine's tree of pieces over them, about one part in 32.
qint64 memoryForCopied(qint64 copied)
{
    return copied + copied / 32 + workingRoom;
}

QString number(qint64 value)
{
    // The C locale writes no group separators; "1,204" reads better than "1204".
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    return locale.toString(value);
}

} // namespace

FindWindow::FindWindow(editor::TextView *view, QWidget *parent)
    : QWidget(parent, Qt::Tool)
    , m_view(view)
    , m_findText(new QLineEdit(this))
    , m_replaceText(new QLineEdit(this))
    , m_replaceLabel(new QLabel(tr("Re&place with:"), this))
    , m_matchCase(new QCheckBox(tr("Match &case"), this))
    , m_wholeWords(new QCheckBox(tr("&Whole words"), this))
    , m_expression(new QCheckBox(tr("Regular e&xpression"), this))
    , m_up(new QRadioButton(tr("&Up"), this))
    , m_down(new QRadioButton(tr("&Down"), this))
    , m_findNext(new QPushButton(tr("&Find Next"), this))
    , m_replace(new QPushButton(tr("&Replace"), this))
    , m_replaceAll(new QPushButton(tr("Replace &All"), this))
    , m_stop(new QPushButton(tr("Stop"), this))
    , m_status(new QLabel(this))
    , m_spokenStatus(new SpokenStatus(this))
    , m_systemMemory(std::make_unique<host::ProcSystemMemory>())
    , m_memory(m_systemMemory.get())
{
    setObjectName(QStringLiteral("findWindow"));
    setWindowTitle(tr("Find"));
    m_findText->setObjectName(QStringLiteral("findText"));
    m_replaceText->setObjectName(QStringLiteral("replaceText"));
    m_matchCase->setObjectName(QStringLiteral("findMatchCase"));
    m_wholeWords->setObjectName(QStringLiteral("findWholeWords"));
    m_expression->setObjectName(QStringLiteral("findRegularExpression"));
    m_up->setObjectName(QStringLiteral("findUp"));
    m_down->setObjectName(QStringLiteral("findDown"));
    m_findNext->setObjectName(QStringLiteral("findNext"));
    m_replace->setObjectName(QStringLiteral("findReplace"));
    m_replaceAll->setObjectName(QStringLiteral("findReplaceAll"));
    m_stop->setObjectName(QStringLiteral("findStop"));
    m_status->setObjectName(QStringLiteral("findStatus"));
    m_down->setChecked(true);
    m_stop->setEnabled(false);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // An expression's explanation can be longer than the window is wide.
    m_status->setWordWrap(true);
    m_status->setMinimumWidth(260);
    m_status->setMinimumHeight(m_status->fontMetrics().height());

    auto *findLabel = new QLabel(tr("Fi&nd what:"), this);
    findLabel->setBuddy(m_findText);
    m_replaceLabel->setBuddy(m_replaceText);
    auto *direction = new QHBoxLayout;
    direction->addWidget(m_up);
    direction->addWidget(m_down);
    direction->addStretch();
    auto *grid = new QGridLayout(this);
    grid->addWidget(findLabel, 0, 0);
    grid->addWidget(m_findText, 0, 1);
    grid->addWidget(m_findNext, 0, 2);
    grid->addWidget(m_replaceLabel, 1, 0);
    grid->addWidget(m_replaceText, 1, 1);
    grid->addWidget(m_replace, 1, 2);
    grid->addWidget(m_matchCase, 2, 1);
    grid->addWidget(m_replaceAll, 2, 2);
    grid->addWidget(m_wholeWords, 3, 1);
    grid->addWidget(m_stop, 3, 2);
    grid->addWidget(m_expression, 4, 1);
    grid->addLayout(direction, 5, 1);
    grid->addWidget(m_status, 6, 0, 1, 3);

    connect(m_findNext, &QPushButton::clicked, this, &FindWindow::findNext);
    connect(m_replace, &QPushButton::clicked, this, &FindWindow::replace);
    connect(m_replaceAll, &QPushButton::clicked, this, &FindWindow::replaceAll);
    connect(m_stop, &QPushButton::clicked, this, &FindWindow::stop);
    connect(m_findText, &QLineEdit::textChanged, this, &FindWindow::optionsChanged);
    for (QCheckBox *box : { m_matchCase, m_wholeWords, m_expression })
        connect(box, &QCheckBox::toggled, this, &FindWindow::optionsChanged);
    // Enter in a field is Find Next (Shift+Enter, Find Previous).
    m_findText->installEventFilter(this);
    m_replaceText->installEventFilter(this);

    // An edit makes a running job's positions meaningless, and another document (Open, Recover)
    // makes them positions in another text altogether, whatever its size.
    connect(m_view, &editor::TextView::textChanged, this,
        [this](const text::Change &change) { textChanged(&change); });
    connect(m_view, &editor::TextView::documentReplaced, this, [this] { textChanged(nullptr); });

    m_turn.setInterval(0);
    connect(&m_turn, &QTimer::timeout, this, &FindWindow::runTurn);
    m_marks = new MatchMarks(m_view);
    m_marks->hide();
}

FindWindow::~FindWindow()
{
    delete m_marks;
}

void FindWindow::textChanged(const text::Change *edit)
{
    m_decoded = SearchState();
    // A count starts again over the edited text, up to the match where the edit moved it; in
    // another document that match is gone and nothing is selected, so it stops like a search.
    if (m_job.kind == Job::Count && edit) {
        const Job job = m_job;
        const text::Range current { editor::motion::followed(job.current.from, *edit),
            editor::motion::followed(job.current.to, *edit) };
        startCount(current, job.wrapped, job.backward);
    } else if (isBusy()) {
        const bool replacing = m_job.kind == Job::Collect;
        endJob();
        showStatus(replacing ? tr("The text changed; nothing was replaced.")
                             : tr("The text changed; the search stopped."));
    } else if (!edit) {
        showStatus(QString()); // a count or a "no matches" was the other text's
    }
}

void FindWindow::setTimings(int progressAfterMs, int turnMs)
{
    m_progressAfterMs = progressAfterMs;
    m_turnMs = turnMs;
}

void FindWindow::setSystemMemory(const host::SystemMemory *memory)
{
    m_memory = memory ? memory : m_systemMemory.get();
}

QString FindWindow::status() const
{
    return m_status->text();
}

void FindWindow::showFind()
{
    present(false);
}

void FindWindow::showReplace()
{
    present(true);
}

void FindWindow::present(bool replacing)
{
    for (QWidget *w :
        std::initializer_list<QWidget *> { m_replaceLabel, m_replaceText, m_replace, m_replaceAll })
        w->setVisible(replacing);
    setWindowTitle(replacing ? tr("Replace") : tr("Find"));
    adjustSize();
    const text::Range selected = m_view->selection();
    if (selected.to > selected.from && selected.to - selected.from <= prefillLimit) {
        const QByteArray bytes = m_view->selectedBytes();
        if (!bytes.contains('\n') && !bytes.contains('\r'))
            m_findText->setText(text::utf8::toQString(bytes));
    }
    // Placed once, where it fits beside the main window; again only when it has grown past the
    // screen's edge (the replace rows added), so that a place the user chose is kept.
    const QScreen *screen = parentWidget() ? parentWidget()->screen() : nullptr;
    if (m_placed && screen && !screen->availableGeometry().contains(frameGeometry()))
        m_placed = false;
    placeBesideParent();
    show();
    raise();
    activateWindow();
    m_findText->setFocus();
    m_findText->selectAll();
    m_used = true;
}

void FindWindow::placeBesideParent()
{
    if (m_placed || !parentWidget())
        return;
    m_placed = true;
    adjustSize();
    // Right of the main window, else left, below or above it: wherever it covers nothing of it.
    const QRect frame = parentWidget()->frameGeometry();
    const QSize size = frameGeometry().size().expandedTo(sizeHint());
    constexpr int gap = 8;
    const QPoint places[] = {
        { frame.right() + gap, frame.top() },
        { frame.left() - gap - size.width(), frame.top() },
        { frame.left(), frame.bottom() + gap },
        { frame.left(), frame.top() - gap - size.height() },
    };
    const QScreen *screen = parentWidget()->screen();
    const QRect area = screen ? screen->availableGeometry() : QRect();
    for (const QPoint &place : places) {
        if (!screen || area.contains(QRect(place, size))) {
            move(place);
            return;
        }
    }
    move(std::max(area.left(), area.right() - size.width()), frame.top());
}

Matcher FindWindow::currentMatcher() const
{
    Options options;
    options.matchCase = m_matchCase->isChecked();
    options.wholeWords = m_wholeWords->isChecked();
    options.regularExpression = m_expression->isChecked();
    return Matcher(m_findText->text(), options);
}

void FindWindow::optionsChanged()
{
    if (isBusy())
        endJob();
    const Matcher matcher = currentMatcher();
    m_marks->setMatcher(matcher);
    showStatus(matcher.errorString());
}

void FindWindow::findNext()
{
    startFind(m_up->isChecked());
}

void FindWindow::findPrevious()
{
    startFind(!m_up->isChecked());
}

void FindWindow::startFind(bool backward)
{
    m_used = true;
    Job job;
    job.kind = Job::Find;
    job.matcher = currentMatcher();
    if (!job.matcher.isValid()) {
        showStatus(job.matcher.errorString().isEmpty() ? tr("Type the text to find.")
                                                       : job.matcher.errorString());
        return;
    }
    const text::Range selected = m_view->selection();
    const qint64 size = m_view->document().size();
    job.backward = backward;
    job.origin = backward ? selected.from : selected.to;
    job.at = job.origin;
    job.end = backward ? 0 : size;
    start(std::move(job));
}

void FindWindow::replace()
{
    const Matcher matcher = currentMatcher();
    const text::Range selected = m_view->selection();
    if (matcher.isValid() && selected.to > selected.from
        && matcher.matchesExactly(m_view->document(), selected)) {
        m_view->replaceSelection(
            replacementBytes(m_replaceText->text(), m_view->document().format().lineEnd));
    }
    startFind(false);
}

void FindWindow::replaceAll()
{
    m_used = true;
    Job job;
    job.kind = Job::Collect;
    job.matcher = currentMatcher();
    if (!job.matcher.isValid()) {
        showStatus(job.matcher.errorString().isEmpty() ? tr("Type the text to find.")
                                                       : job.matcher.errorString());
        return;
    }
    job.end = m_view->document().size();
    job.rewrite = std::make_shared<Rewrite>(
        replacementBytes(m_replaceText->text(), m_view->document().format().lineEnd));
    // Linux grants nearly any allocation and ends the program when the memory is touched: the
    // new text stops growing before it takes more than the system can give.
    job.room = documents::memoryAvailable(m_memory->figures());
    job.rewrite->setCap(std::max<qint64>(0, job.room - workingRoom) / 33 * 32);
    start(std::move(job));
}

void FindWindow::stop()
{
    if (!isBusy())
        return;
    const Job::Kind kind = m_job.kind;
    m_decoded = m_job.state;
    endJob();
    showStatus(kind == Job::Count ? tr("Counting stopped.") : tr("Stopped; nothing changed."));
}

void FindWindow::startCount(
    text::Range current, bool wrapped, bool backward, const SearchState &state)
{
    Job job;
    job.state = state; // a long line the search decoded is not decoded again
    job.kind = Job::Count;
    job.matcher = currentMatcher();
    job.current = current;
    job.wrapped = wrapped;
    job.backward = backward;
    job.end = m_view->document().size();
    start(std::move(job));
}

void FindWindow::start(Job job)
{
    endJob();
    job.state.takeLineOf(m_decoded);
    m_job = std::move(job);
    m_job.started.start();
    // The first turn runs now: a search that ends within it answers without a detour.
    runTurn();
    if (isBusy())
        m_turn.start();
}

void FindWindow::endJob()
{
    m_turn.stop();
    m_job = Job();
    m_stop->setEnabled(false);
}

void FindWindow::runTurn()
{
    QElapsedTimer turn;
    turn.start();
    while (isBusy()) {
        // An expression's slice ends at a line start once the turn's time is up, so that a slow
        // expression holds the window no longer than one line takes.
        m_job.state.setDeadline(QDeadlineTimer(std::max<qint64>(0, m_turnMs - turn.elapsed())));
        if (runSlice())
            return;
        if (turn.elapsed() >= m_turnMs)
            break;
    }
    if (isBusy() && m_job.started.elapsed() >= m_progressAfterMs)
        showProgress();
}

qint64 FindWindow::sliceBytes(const Matcher &matcher) const
{
    if (matcher.options().regularExpression)
        return expressionSlice;
    const qint64 search = matcher.options().matchCase ? plainSlice : foldedSlice;
    return m_job.kind == Job::Collect ? std::min(search, replaceSlice) : search;
}

bool FindWindow::runSlice()
{
    const text::Document &document = m_view->document();
    const qint64 slice = sliceBytes(m_job.matcher);
    switch (m_job.kind) {
    case Job::None:
        return true;
    case Job::Find: {
        std::optional<text::Range> match;
        if (!m_job.backward) {
            // The next slice starts where the matcher says: a search of an expression with \G
            // or \K may have covered more than this slice.
            const qint64 limit = std::min(m_job.end, m_job.at + slice);
            qint64 next = limit;
            match = m_job.matcher.findForward(document, m_job.at, limit, &next, &m_job.state);
            m_job.at = std::min(m_job.end, next);
        } else {
            const qint64 limit = std::max(m_job.end, m_job.at - slice);
            match = m_job.matcher.findBackward(document, m_job.at, limit, &m_job.state);
            m_job.at = limit;
        }
        if (m_job.state.tooComplexAt() >= 0) {
            finishTooComplex();
            return true;
        }
        if (match) {
            finishFind(match);
            return true;
        }
        if (m_job.at != m_job.end)
            return false;
        if (m_job.phase == 1) {
            finishFind(std::nullopt);
            return true;
        }
        // Wrap around: the rest of the text, up to where the search started.
        m_job.phase = 1;
        m_job.wrapped = true;
        m_job.at = m_job.backward ? document.size() : 0;
        m_job.end = m_job.origin;
        if (m_job.at == m_job.end) {
            finishFind(std::nullopt);
            return true;
        }
        return false;
    }
    case Job::Count:
    case Job::Collect: {
        const qint64 limit = std::min(m_job.end, m_job.at + slice);
        m_batch.clear();
        m_job.at = m_job.matcher.forEachMatch(
            document, m_job.at, limit,
            [this](text::Range match) {
                ++m_job.count;
                if (m_job.kind == Job::Collect)
                    m_batch.push_back(match);
                else if (match.from <= m_job.current.from)
                    m_job.index = m_job.count;
                return true;
            },
            false, &m_job.state);
        if (m_job.state.tooComplexAt() >= 0) {
            finishTooComplex();
            return true;
        }
        if (m_job.kind == Job::Collect && !m_job.rewrite->add(document, m_batch)) {
            finishTooBig();
            return true;
        }
        if (m_job.at < m_job.end)
            return false;
        if (m_job.kind == Job::Count)
            finishCount();
        else
            finishCollect();
        return true;
    }
    }
    return true;
}

void FindWindow::finishFind(std::optional<text::Range> match)
{
    const bool wrapped = m_job.wrapped;
    const bool backward = m_job.backward;
    const SearchState state = m_job.state;
    m_decoded = state;
    endJob();
    if (!match) {
        showStatus(tr("No matches"));
        return;
    }
    m_view->setSelection(match->from, match->to);
    m_wrapNote = !wrapped ? QString()
        : backward        ? tr(", wrapped around the start")
                          : tr(", wrapped around the end");
    showStatus(tr("Match found%1; counting...").arg(m_wrapNote));
    startCount(*match, wrapped, backward, state);
}

void FindWindow::finishCount()
{
    const qint64 index = std::max<qint64>(1, m_job.index);
    const qint64 count = m_job.count;
    m_decoded = m_job.state;
    endJob();
    showStatus(tr("%1 of %2%3").arg(number(index), number(count), m_wrapNote));
}

void FindWindow::finishCollect()
{
    // The job ends first: the edit's own change of the text must not be taken for the user's.
    const std::shared_ptr<Rewrite> rewrite = std::move(m_job.rewrite);
    endJob();
    if (rewrite->count() == 0) {
        showStatus(tr("No matches; nothing replaced."));
        return;
    }
    const qint64 replaced = rewrite->apply(m_view->document());
    showStatus(
        replaced == 1 ? tr("Replaced 1 match.") : tr("Replaced %1 matches.").arg(number(replaced)));
}

void FindWindow::finishTooBig()
{
    const qint64 needed = memoryForCopied(m_job.rewrite->copiedBytes());
    const qint64 room = m_job.room;
    endJob();
    showStatus(tr("Replace All would take more than %1 of memory, but the system can give the "
                  "program only %2; nothing was replaced.")
                   .arg(documents::byteSize(needed), documents::byteSize(room)));
}

void FindWindow::finishTooComplex()
{
    // A count or Replace All that went on past the line would be a partial answer told as a whole
    // one: the count is not given, and nothing is replaced.
    const Job::Kind kind = m_job.kind;
    const QString line = number(m_view->document().lineAt(m_job.state.tooComplexAt()) + 1);
    endJob();
    if (kind == Job::Count)
        showStatus(tr("Match found%1; not counted: the expression is too complex for line %2.")
                       .arg(m_wrapNote, line));
    else if (kind == Job::Collect)
        showStatus(
            tr("The expression is too complex for line %1; nothing was replaced.").arg(line));
    else
        showStatus(tr("The expression is too complex for line %1.").arg(line));
}

void FindWindow::showStatus(const QString &text)
{
    m_status->setText(text);
    m_spokenStatus->say(text);
    // A shown window keeps its size when a label grows: it grows to show the wrapped lines.
    if (isVisible() && layout()) {
        layout()->activate();
        const int height = layout()->totalHeightForWidth(width());
        if (height > this->height())
            resize(width(), height);
    }
}

void FindWindow::showProgress()
{
    m_stop->setEnabled(true);
    const qint64 size = std::max<qint64>(1, m_view->document().size());
    qint64 done = 0;
    if (m_job.kind == Job::Find) {
        const qint64 first = m_job.backward
            ? m_job.origin - (m_job.phase == 0 ? m_job.at : 0)
            : (m_job.phase == 0 ? m_job.at - m_job.origin : size - m_job.origin + m_job.at);
        done = m_job.backward && m_job.phase == 1 ? m_job.origin + (size - m_job.at) : first;
    } else {
        done = m_job.at;
    }
    const int percent = int(std::clamp<qint64>(done * 100 / size, 0, 99));
    const QString what = m_job.kind == Job::Find ? tr("Searching")
        : m_job.kind == Job::Count               ? tr("Counting")
                                                 : tr("Replacing");
    showStatus(tr("%1... %2% (Escape or Stop ends it)").arg(what).arg(percent));
}

void FindWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        if (isBusy()) {
            stop();
        } else {
            close();
            if (QWidget *window = m_view->window())
                window->activateWindow();
            m_view->setFocus();
        }
        event->accept();
        return;
    }
    // F3 works here as in the editor.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter
        || event->key() == Qt::Key_F3) {
        if (event->modifiers() & Qt::ShiftModifier)
            findPrevious();
        else
            findNext();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool FindWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            keyPressEvent(key);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void FindWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_marks->setGeometry(m_view->viewport()->rect());
    m_marks->setMatcher(currentMatcher());
    m_marks->show();
}

void FindWindow::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (isBusy())
        stop();
    m_marks->hide();
}

} // namespace find
