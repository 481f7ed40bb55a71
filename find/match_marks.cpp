#include "find/match_marks.h"

#include "editor/text_view.h"

#include <QEvent>
#include <QPainter>

namespace find {

MatchMarks::MatchMarks(editor::TextView *view)
    : QWidget(view->viewport())
    , m_view(view)
{
    setObjectName(QStringLiteral("findMatchMarks"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(view->viewport()->rect());
    view->viewport()->installEventFilter(this);
}

void MatchMarks::setMatcher(const Matcher &matcher)
{
    m_matcher = matcher;
    update();
}

bool MatchMarks::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parent() && event->type() == QEvent::Resize)
        setGeometry(m_view->viewport()->rect());
    return QWidget::eventFilter(watched, event);
}

void MatchMarks::paintEvent(QPaintEvent *)
{
    m_marked.clear();
    if (!m_matcher.isValid())
        return;
    const text::Document &document = m_view->document();
    QPainter painter(this);
    QColor mark = palette().color(QPalette::Highlight);
    mark.setAlpha(70);
    // The bytes of a line on screen, widened so that a match cut by either edge is still found,
    // and an expression reads as far again beyond them (see forEachMatchNear): a mark on screen
    // is wrong only where a match, a look-around or a chain of matches reaches more than a KiB
    // past the screen's edge, and a long line costs what its part on screen costs.
    constexpr qint64 edgeReach = 1024;
    for (qint64 line = m_view->firstVisibleLine(); line < document.lineCount(); ++line) {
        const qint64 start = document.lineStart(line);
        const QRect first = m_view->characterRect(start);
        if (!first.isValid() || first.top() > height())
            break;
        const int y = first.center().y();
        // The boundaries nearest the edges: the characters cut by an edge start at most one
        // character (4 bytes) before them.
        const qint64 shownFrom = m_view->offsetAt(QPoint(0, y)) - 4;
        const qint64 shownTo = m_view->offsetAt(QPoint(width(), y)) + 4;
        const qint64 from = std::max(start, shownFrom - edgeReach);
        const qint64 to = std::min(document.lineEnd(line), shownTo + edgeReach);
        m_matcher.forEachMatchNear(document, from, to, edgeReach, [&](text::Range match) {
            // Matches off screen take no layout query; past the right edge, none is shown.
            if (match.from > shownTo)
                return false;
            if (match.to < shownFrom)
                return true;
            const QRect a = m_view->characterRect(match.from);
            const QRect b = m_view->characterRect(match.to);
            if (a.isValid() && b.isValid() && b.left() > 0 && a.left() < width()) {
                painter.fillRect(
                    QRect(QPoint(a.left(), a.top()), QPoint(b.left() - 1, a.bottom())), mark);
                m_marked.push_back(match);
            }
            return true;
        });
    }
}

} // namespace find
