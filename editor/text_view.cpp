#include "editor/text_view.h"

#include "editor/decoded_text.h"
#include "text/line_end.h"
#include "text/utf8.h"
#include "text/word_class.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QInputMethod>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QStyleHints>
#include <QtMath>

#include <algorithm>
#include <climits>

namespace editor {
namespace {

// Word moves and word selection look this far at most, so that a key never reads a whole line.
constexpr qint64 wordReach = 64 * 1024;
// Lines up to this long are measured whole when shown, to size the horizontal scroll bar;
// longer ones are guessed from what was walked of them until their end is reached.
constexpr qint64 measureWholeLimit = 64 * 1024;
// Input methods see this many bytes of the caret's line either side of the caret.
constexpr qint64 surroundingReach = 512;
// The caret stops blinking after this long without input, so that an idle window sleeps.
constexpr int blinkForMs = 10000;

using text::CharClass;
using text::classOf;

// Where a position stands after a change: before it, it stays; after it, it moves with the text;
// inside what was removed, it goes to where the change starts. An insertion at a position puts
// the position after the inserted bytes.
qint64 followed(qint64 position, const text::Change &change)
{
    if (position < change.from || (position == change.from && change.removed > 0))
        return position;
    if (position >= change.from + change.removed)
        return position + change.inserted - change.removed;
    return change.from;
}

} // namespace

// A selection offered to other programs: the bytes selected when it was made, as a snapshot of
// the document's pieces, so that it costs no copy however large, and stays what was selected
// whatever happens to the text afterwards. Tells once when another program first takes its data.
class SelectionMimeData : public QMimeData
{
public:
    explicit SelectionMimeData(text::Snapshot snapshot)
        : m_snapshot(std::move(snapshot))
    {
    }

    QStringList formats() const override
    {
        if (m_gone)
            return {};
        return { QStringLiteral("text/plain"), TextView::bytesMimeType() };
    }
    bool hasFormat(const QString &type) const override { return formats().contains(type); }

    // The view lets go of its document: a selection small enough becomes a copy of its own, so
    // that it does not keep the old file's pieces alive; a bigger one is given up.
    void detach()
    {
        if (m_snapshot.size() <= keptSelectionLimit)
            m_snapshot = text::Snapshot(m_snapshot.bytes());
        else
            m_gone = true;
    }

    bool handedOver() const { return m_handedOver; }
    void onHandedOver(std::function<void()> handedOver) { m_onHandedOver = std::move(handedOver); }

protected:
    QVariant retrieveData(const QString &type, QMetaType) const override
    {
        if (m_gone)
            return {};
        QVariant data;
        if (type == TextView::bytesMimeType())
            data = m_snapshot.bytes();
        else if (type == QLatin1String("text/plain"))
            data = text::toClipboardText(m_snapshot.bytes());
        if (data.isValid() && !m_handedOver) {
            m_handedOver = true;
            if (m_onHandedOver)
                std::exchange(m_onHandedOver, {})();
        }
        return data;
    }

private:
    // A selection bigger than this is dropped from PRIMARY when the view lets go of its text.
    static constexpr qint64 keptSelectionLimit = 16 << 20;

    text::Snapshot m_snapshot;
    bool m_gone = false;
    mutable bool m_handedOver = false;
    mutable std::function<void()> m_onHandedOver;
};

enum class KeyAction {
    Left,
    Right,
    WordLeft,
    WordRight,
    Up,
    Down,
    LineStart,
    LineEnd,
    DocumentStart,
    DocumentEnd,
    PageUp,
    PageDown,
    Backspace,
    WordBackspace,
    Delete,
    WordDelete,
    Enter,
    Tab,
    Undo,
    Redo,
    Copy,
    Paste,
    Cut,
};

struct TextView::Binding
{
    int key;
    Qt::KeyboardModifiers modifiers;
    KeyAction action;
    bool extend; // Shift extends the selection
};

namespace {

constexpr Qt::KeyboardModifiers none = Qt::NoModifier;
constexpr Qt::KeyboardModifiers shift = Qt::ShiftModifier;
constexpr Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
const Qt::KeyboardModifiers ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;

} // namespace

// The keys of a native text box. Ctrl+C, Ctrl+X, Ctrl+V and Ctrl+A are missing on purpose: the
// window's menu owns them, and the view leaves them alone so that its shortcuts fire.
const TextView::Binding *TextView::bindingFor(const QKeyEvent *event)
{
    using A = KeyAction;
    static const Binding table[] = {
        { Qt::Key_Left, none, A::Left, false },
        { Qt::Key_Left, shift, A::Left, true },
        { Qt::Key_Left, ctrl, A::WordLeft, false },
        { Qt::Key_Left, ctrlShift, A::WordLeft, true },
        { Qt::Key_Right, none, A::Right, false },
        { Qt::Key_Right, shift, A::Right, true },
        { Qt::Key_Right, ctrl, A::WordRight, false },
        { Qt::Key_Right, ctrlShift, A::WordRight, true },
        { Qt::Key_Up, none, A::Up, false },
        { Qt::Key_Up, shift, A::Up, true },
        { Qt::Key_Down, none, A::Down, false },
        { Qt::Key_Down, shift, A::Down, true },
        { Qt::Key_Home, none, A::LineStart, false },
        { Qt::Key_Home, shift, A::LineStart, true },
        { Qt::Key_Home, ctrl, A::DocumentStart, false },
        { Qt::Key_Home, ctrlShift, A::DocumentStart, true },
        { Qt::Key_End, none, A::LineEnd, false },
        { Qt::Key_End, shift, A::LineEnd, true },
        { Qt::Key_End, ctrl, A::DocumentEnd, false },
        { Qt::Key_End, ctrlShift, A::DocumentEnd, true },
        { Qt::Key_PageUp, none, A::PageUp, false },
        { Qt::Key_PageUp, shift, A::PageUp, true },
        { Qt::Key_PageDown, none, A::PageDown, false },
        { Qt::Key_PageDown, shift, A::PageDown, true },
        { Qt::Key_Backspace, none, A::Backspace, false },
        { Qt::Key_Backspace, shift, A::Backspace, false },
        { Qt::Key_Backspace, ctrl, A::WordBackspace, false },
        { Qt::Key_Delete, none, A::Delete, false },
        { Qt::Key_Delete, ctrl, A::WordDelete, false },
        { Qt::Key_Delete, shift, A::Cut, false },
        { Qt::Key_Insert, ctrl, A::Copy, false },
        { Qt::Key_Insert, shift, A::Paste, false },
        { Qt::Key_Return, none, A::Enter, false },
        { Qt::Key_Return, shift, A::Enter, false },
        { Qt::Key_Enter, none, A::Enter, false },
        { Qt::Key_Enter, shift, A::Enter, false },
        { Qt::Key_Tab, none, A::Tab, false },
        { Qt::Key_Z, ctrl, A::Undo, false },
        { Qt::Key_Z, ctrlShift, A::Redo, false },
        { Qt::Key_Y, ctrl, A::Redo, false },
    };
    const Qt::KeyboardModifiers modifiers = event->modifiers()
        & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    for (const Binding &binding : table)
        if (binding.key == event->key() && binding.modifiers == modifiers)
            return &binding;
    return nullptr;
}

bool TextView::isTypedText(const QKeyEvent *event)
{
    const QString text = event->text();
    if (text.isEmpty())
        return false;
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return false;
    return true;
}

TextView::TextView(QWidget *parent)
    : QAbstractScrollArea(parent)
    , m_metrics(QApplication::font())
{
    m_metrics = LineMetrics(font());
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(false);
    setInputMethodHints(Qt::ImhMultiLine);

    m_blinkTimer.setParent(this);
    m_blinkTimer.setObjectName(QStringLiteral("caretBlink"));
    connect(&m_blinkTimer, &QTimer::timeout, this, &TextView::blink);
    m_autoScrollTimer.setInterval(50);
    connect(&m_autoScrollTimer, &QTimer::timeout, this, &TextView::autoScroll);
    m_primaryTimer.setSingleShot(true);
    m_primaryTimer.setInterval(0);
    connect(&m_primaryTimer, &QTimer::timeout, this, &TextView::updatePrimarySelection);

    m_document.setListener([this](const text::Change &change) { documentChanged(change); });
    updateScrollBars();
}

TextView::~TextView()
{
    detachPrimarySelection();
    m_document.setListener({});
}

text::Document &TextView::document()
{
    return m_document;
}

const text::Document &TextView::document() const
{
    return m_document;
}

void TextView::setDocument(text::Document document)
{
    const qint64 oldCursor = m_cursor;
    const text::Range oldSelection = selection();
    detachPrimarySelection();
    m_document = std::move(document);
    m_document.setListener([this](const text::Change &change) { documentChanged(change); });
    m_cursor = m_anchor = 0;
    m_desiredX = -1;
    m_preedit.clear();
    m_selecting = false;
    m_mayDrag = false;
    forgetLayouts();
    if (hasFocus())
        QGuiApplication::inputMethod()->reset();
    m_firstLine = 0;
    m_scrollX = 0;
    updateScrollBars();
    measureVisibleLines();
    viewport()->update();
    if (oldCursor != 0)
        emit cursorPositionChanged();
    if (oldSelection.from != oldSelection.to)
        emit selectionChanged();
}

text::Range TextView::selection() const
{
    return { std::min(m_cursor, m_anchor), std::max(m_cursor, m_anchor) };
}

void TextView::setSelection(qint64 anchor, qint64 cursor)
{
    m_document.breakTypingRun();
    moveTo(anchor, cursor, false);
    ensureCaretVisible();
}

QByteArray TextView::selectedBytes() const
{
    const text::Range range = selection();
    return m_document.bytes(range.from, range.to);
}

void TextView::replaceSelection(QByteArrayView bytes, text::Document::EditKind kind)
{
    const text::Range range = selection();
    m_document.replace(range.from, range.to, bytes, kind);
    const qint64 end = range.from + bytes.size();
    moveTo(end, end, false);
    ensureCaretVisible();
}

QRect TextView::characterRect(qint64 offset) const
{
    offset = std::clamp<qint64>(offset, 0, m_document.size());
    const qint64 line = m_document.lineAt(offset);
    const qint64 row = line - firstVisibleLine();
    if (row < 0 || row > visibleLines())
        return {};
    const double scrollX = double(m_scrollX);
    const double left = lineX(offset);
    double right = left + 1;
    if (offset < m_document.lineEnd(line))
        right = lineX(m_document.nextCharacter(offset));
    const double from = std::min(left, right) - scrollX;
    const double width = std::max(1.0, std::abs(right - left));
    const int lineHeight = m_metrics.lineHeight();
    return QRect(qFloor(from), int(row) * lineHeight, std::max(1, qRound(width)), lineHeight);
}

qint64 TextView::offsetAt(QPoint viewportPoint) const
{
    const int lineHeight = m_metrics.lineHeight();
    const int row = viewportPoint.y() >= 0 ? viewportPoint.y() / lineHeight
                                           : -((-viewportPoint.y() + lineHeight - 1) / lineHeight);
    const qint64 line = std::clamp<qint64>(firstVisibleLine() + row, 0, m_document.lineCount() - 1);
    return offsetAtLineX(line, viewportPoint.x() + double(m_scrollX));
}

qint64 TextView::firstVisibleLine() const
{
    return m_firstLine;
}

void TextView::setFirstVisibleLine(qint64 line)
{
    line = std::clamp<qint64>(line, 0, maximumFirstLine());
    if (line == m_firstLine)
        return;
    m_firstLine = line;
    showScrollOnBars();
    measureVisibleLines();
    viewport()->update();
}

double TextView::scrollX() const
{
    return double(m_scrollX);
}

void TextView::setScrollX(double x)
{
    const qint64 value = std::clamp<qint64>(qint64(std::llround(x)), 0, qint64(maximumScrollX()));
    if (value == m_scrollX)
        return;
    m_scrollX = value;
    showScrollOnBars();
    viewport()->update();
}

double TextView::maximumScrollX() const
{
    return double(std::max<qint64>(0, qint64(std::ceil(m_widest)) + 1 - viewport()->width()));
}

qint64 TextView::maximumFirstLine() const
{
    return std::max<qint64>(0, m_document.lineCount() - visibleLines());
}

// The caret goes after the text that came back or changed, with nothing selected, so that the
// next key adds to the text instead of replacing it.
void TextView::undo()
{
    if (const std::optional<text::Range> range = m_document.undo()) {
        moveTo(range->to, range->to, false);
        ensureCaretVisible();
    }
}

void TextView::redo()
{
    if (const std::optional<text::Range> range = m_document.redo()) {
        moveTo(range->to, range->to, false);
        ensureCaretVisible();
    }
}

QMenu *TextView::createContextMenu()
{
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("textViewContextMenu"));
    const bool selected = m_cursor != m_anchor;
    const QMimeData *clip = QGuiApplication::clipboard()->mimeData();
    const bool canPaste = clip && (clip->hasText() || clip->hasFormat(bytesMimeType()));
    auto add = [menu](const QString &name, const QString &caption, bool enabled) {
        QAction *action = menu->addAction(caption);
        action->setObjectName(name);
        action->setEnabled(enabled);
        return action;
    };
    connect(add(QStringLiteral("textViewUndo"), tr("&Undo"), m_document.canUndo()),
        &QAction::triggered, this, &TextView::undo);
    connect(add(QStringLiteral("textViewRedo"), tr("&Redo"), m_document.canRedo()),
        &QAction::triggered, this, &TextView::redo);
    menu->addSeparator();
    connect(add(QStringLiteral("textViewCut"), tr("Cu&t"), selected), &QAction::triggered, this,
        &TextView::cutRequested);
    connect(add(QStringLiteral("textViewCopy"), tr("&Copy"), selected), &QAction::triggered, this,
        &TextView::copyRequested);
    connect(add(QStringLiteral("textViewPaste"), tr("&Paste"), canPaste), &QAction::triggered, this,
        &TextView::pasteRequested);
    connect(add(QStringLiteral("textViewDelete"), tr("Delete"), selected), &QAction::triggered,
        this, [this] { replaceSelection({}, text::Document::EditKind::Command); });
    menu->addSeparator();
    connect(add(QStringLiteral("textViewSelectAll"), tr("Select All"), !m_document.isEmpty()),
        &QAction::triggered, this, [this] {
            m_document.breakTypingRun();
            moveTo(0, m_document.size(), true);
            ensureCaretVisible();
        });
    menu->addSeparator();
    connect(add(QStringLiteral("textViewFind"), tr("&Find..."), true), &QAction::triggered, this,
        &TextView::findRequested);
    connect(add(QStringLiteral("textViewReplace"), tr("R&eplace..."), true), &QAction::triggered,
        this, &TextView::replaceRequested);
    connect(add(QStringLiteral("textViewGoToLine"), tr("&Go to Line..."), true),
        &QAction::triggered, this, &TextView::goToLineRequested);
    return menu;
}

QString TextView::bytesMimeType()
{
    return QStringLiteral("application/x-velmo-pellin-bytes");
}

bool TextView::event(QEvent *event)
{
    if (event->type() == QEvent::ShortcutOverride) {
        // Keys the view handles are its own; any other key is left to the window's shortcuts.
        auto *key = static_cast<QKeyEvent *>(event);
        if (bindingFor(key) || isTypedText(key)) {
            event->accept();
            return true;
        }
        event->ignore();
        return true;
    }
    return QAbstractScrollArea::event(event);
}

void TextView::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    const QRect area = event->rect();
    const QPalette &colours = palette();
    painter.fillRect(area, colours.base());
    painter.setFont(m_metrics.font());
    const QColor textColour = colours.color(QPalette::Text);
    const int lineHeight = m_metrics.lineHeight();
    const qint64 first = firstVisibleLine();
    const qint64 lines = m_document.lineCount();
    const QRect caret = caretRect();
    const qint64 caretLine = m_preedit.isEmpty() ? -1 : m_document.lineAt(m_cursor);

    for (int row = std::max(0, area.top() / lineHeight); row <= area.bottom() / lineHeight; ++row) {
        const qint64 line = first + row;
        if (line >= lines)
            break;
        const int y = row * lineHeight;
        if (line != caretLine || !caret.isValid()) {
            paintLine(painter, line, y, area);
            continue;
        }
        // Pre-edit text stands at the caret and pushes the rest of the line to the right; it is
        // not in the document until it is committed.
        QTextLayout preedit(m_preedit, m_metrics.font());
        QTextLayout::FormatRange underline;
        underline.start = 0;
        underline.length = int(m_preedit.size());
        underline.format.setFontUnderline(true);
        preedit.setFormats({ underline });
        preedit.beginLayout();
        QTextLine preeditLine = preedit.createLine();
        preeditLine.setLineWidth(1e6);
        preedit.endLayout();
        const int width = qCeil(preeditLine.naturalTextWidth());
        const int at = caret.left();
        painter.save();
        painter.setClipRect(QRect(area.left(), y, std::max(0, at - area.left()), lineHeight));
        paintLine(painter, line, y, area);
        painter.restore();
        painter.save();
        painter.setClipRect(
            QRect(at + width, y, std::max(0, area.right() + 1 - at - width), lineHeight));
        painter.translate(width, 0);
        paintLine(painter, line, y, area.translated(-width, 0));
        painter.restore();
        painter.setPen(textColour);
        preedit.draw(&painter, QPointF(at, y));
        if (hasFocus())
            painter.fillRect(
                QRectF(at + preeditLine.cursorToX(m_preeditCursor), y, 1, lineHeight), textColour);
    }

    if (m_dropOffset >= 0) {
        const QRect drop = characterRect(m_dropOffset);
        if (drop.isValid())
            painter.fillRect(QRect(drop.left(), drop.top(), 1, drop.height()), textColour);
    }
    if (m_preedit.isEmpty() && hasFocus() && m_caretShown && caret.isValid())
        painter.fillRect(caret, textColour);
    trimLayouts();
}

void TextView::paintLine(QPainter &painter, qint64 line, int y, const QRect &area) const
{
    const QPalette &colours = palette();
    const int lineHeight = m_metrics.lineHeight();
    const double scrollX = double(m_scrollX);
    const double left = scrollX;
    const double right = scrollX + viewport()->width();
    const text::Range selected = selection();
    const QColor textColour = colours.color(QPalette::Text);
    const QColor highlight = colours.color(QPalette::Highlight);
    const QColor highlightedText = colours.color(QPalette::HighlightedText);
    const qint64 start = m_document.lineStart(line);
    const qint64 end = m_document.lineEnd(line);
    LineLayout &layout = lineLayout(line);
    LineLayouter(m_document, m_metrics, layout, start, end - start).shapeWindow(left, right);
    const qint64 selFrom = std::clamp<qint64>(selected.from - start, 0, end - start);
    const qint64 selTo = std::clamp<qint64>(selected.to - start, 0, end - start);

    for (const ShapedRun &shaped : layout.shaped) {
        const Run &run = shaped.run;
        const double x = run.x - scrollX;
        if (x > area.right() + 1 || x + run.width < area.left() - 1)
            continue;
        const qint64 a = std::max(selFrom, run.from);
        const qint64 b = std::min(selTo, run.to);
        const bool anySelected = a < b;
        const bool allSelected = a == run.from && b == run.to;
        switch (run.kind) {
        case Run::Tab:
            if (allSelected)
                painter.fillRect(QRectF(x, y, run.width, lineHeight), highlight);
            break;
        case Run::Marker: {
            const QColor ink = allSelected ? highlightedText : textColour;
            if (allSelected)
                painter.fillRect(QRectF(x, y, run.width, lineHeight), highlight);
            const QRectF box(x + 1.5, y + 2.5, run.width - 3, lineHeight - 5);
            painter.setFont(m_metrics.markerFont());
            if (run.invalid) {
                // A byte that is no character: a solid box, unlike any glyph.
                painter.fillRect(box, ink);
                painter.setPen(allSelected ? highlight : colours.color(QPalette::Base));
            } else {
                painter.setPen(ink);
                painter.drawRect(box);
            }
            painter.drawText(box, Qt::AlignCenter, shaped.text);
            painter.setFont(m_metrics.font());
            break;
        }
        case Run::Text: {
            QList<QTextLayout::FormatRange> formats;
            if (anySelected) {
                // In a run that mixes directions a logical range is several pieces on screen;
                // the layout knows where each one is, so it paints the highlight too.
                const int ia = shaped.indexOf(a);
                const int ib = shaped.indexOf(b);
                QTextLayout::FormatRange range;
                range.start = ia;
                range.length = ib - ia;
                range.format.setBackground(highlight);
                range.format.setForeground(highlightedText);
                formats.append(range);
            }
            painter.setPen(textColour);
            shaped.layout->draw(&painter, QPointF(x, y), formats);
            break;
        }
        }
    }
    // A selected line end shows as a narrow block after the line's last character.
    if (selected.from <= end && selected.to > end && layout.windowReachesEnd)
        painter.fillRect(
            QRectF(layout.endX - scrollX, y, m_metrics.cellWidth() / 2, lineHeight), highlight);
}

void TextView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
    measureVisibleLines();
}

void TextView::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        m_metrics = LineMetrics(font());
        forgetLayouts();
        updateScrollBars();
        measureVisibleLines();
        viewport()->update();
    }
}

void TextView::scrollContentsBy(int, int dy)
{
    // The user moved a bar; a bar moved by showScrollOnBars() only shows what is already set.
    if (!m_showingScroll) {
        m_firstLine = m_verticalScale.fromBar(verticalScrollBar()->value());
        m_scrollX = m_horizontalScale.fromBar(horizontalScrollBar()->value());
    }
    if (dy != 0)
        measureVisibleLines();
    viewport()->update();
}

void TextView::keyPressEvent(QKeyEvent *event)
{
    restartBlinking();
    if (const Binding *binding = bindingFor(event)) {
        run(*binding);
        event->accept();
        return;
    }
    if (isTypedText(event)) {
        replaceSelection(event->text().toUtf8(), text::Document::EditKind::Typing);
        event->accept();
        return;
    }
    event->ignore();
}

void TextView::run(const Binding &binding)
{
    const bool extend = binding.extend;
    const text::Range selected = selection();
    const bool hasSelection = selected.from != selected.to;
    const qint64 line = m_document.lineAt(m_cursor);
    switch (binding.action) {
    case KeyAction::Left:
        if (hasSelection && !extend)
            moveCaret(selected.from, false);
        else
            moveCaret(m_document.previousCaretStop(m_cursor), extend);
        break;
    case KeyAction::Right:
        if (hasSelection && !extend)
            moveCaret(selected.to, false);
        else if (m_cursor == m_document.lineEnd(line))
            moveCaret(nextLineStart(line), extend);
        else
            moveCaret(m_document.nextCharacter(m_cursor), extend);
        break;
    case KeyAction::WordLeft:
        moveCaret(wordLeft(m_cursor), extend);
        break;
    case KeyAction::WordRight:
        moveCaret(wordRight(m_cursor), extend);
        break;
    case KeyAction::Up:
    case KeyAction::Down:
    case KeyAction::PageUp:
    case KeyAction::PageDown: {
        const bool page
            = binding.action == KeyAction::PageUp || binding.action == KeyAction::PageDown;
        const bool up = binding.action == KeyAction::Up || binding.action == KeyAction::PageUp;
        const qint64 step = page ? std::max(1, visibleLines() - 1) : 1;
        if (page)
            setFirstVisibleLine(m_firstLine + (up ? -step : step));
        const qint64 target = verticalMove(up ? -step : step);
        m_keepDesiredX = true;
        moveCaret(target, extend);
        m_keepDesiredX = false;
        break;
    }
    case KeyAction::LineStart:
        moveCaret(m_document.lineStart(line), extend);
        break;
    case KeyAction::LineEnd:
        moveCaret(m_document.lineEnd(line), extend);
        break;
    case KeyAction::DocumentStart:
        moveCaret(0, extend);
        break;
    case KeyAction::DocumentEnd:
        moveCaret(m_document.size(), extend);
        break;
    case KeyAction::Backspace:
    case KeyAction::WordBackspace:
        deleteBackward(binding.action == KeyAction::WordBackspace);
        break;
    case KeyAction::Delete:
    case KeyAction::WordDelete:
        deleteForward(binding.action == KeyAction::WordDelete);
        break;
    case KeyAction::Enter:
        replaceSelection(text::lineBreakBetween(m_document.format().lineEnd,
                             m_document.at(selected.from - 1), m_document.at(selected.to)),
            text::Document::EditKind::Typing);
        break;
    case KeyAction::Tab:
        replaceSelection("\t", text::Document::EditKind::Typing);
        break;
    case KeyAction::Undo:
        undo();
        break;
    case KeyAction::Redo:
        redo();
        break;
    case KeyAction::Copy:
        emit copyRequested();
        break;
    case KeyAction::Paste:
        emit pasteRequested();
        break;
    case KeyAction::Cut:
        emit cutRequested();
        break;
    }
}

void TextView::deleteBackward(bool word)
{
    if (m_cursor != m_anchor) {
        replaceSelection({}, text::Document::EditKind::Command);
        return;
    }
    const qint64 from = word ? wordLeft(m_cursor) : m_document.previousCaretStop(m_cursor);
    if (from == m_cursor)
        return;
    m_document.replace(from, m_cursor, {},
        word ? text::Document::EditKind::Command : text::Document::EditKind::Typing);
    moveTo(from, from, false);
    ensureCaretVisible();
}

void TextView::deleteForward(bool word)
{
    if (m_cursor != m_anchor) {
        replaceSelection({}, text::Document::EditKind::Command);
        return;
    }
    const qint64 line = m_document.lineAt(m_cursor);
    qint64 to = word ? wordRight(m_cursor) : m_document.nextCharacter(m_cursor);
    if (!word && m_cursor == m_document.lineEnd(line))
        to = nextLineStart(line);
    if (to == m_cursor)
        return;
    m_document.replace(m_cursor, to, {},
        word ? text::Document::EditKind::Command : text::Document::EditKind::Typing);
    ensureCaretVisible();
}

void TextView::documentChanged(const text::Change &change)
{
    if (m_draggedAway)
        m_draggedAway = text::Range { followed(m_draggedAway->from, change),
            followed(m_draggedAway->to, change) };
    const qint64 oldCursor = m_cursor;
    const text::Range oldSelection = selection();
    m_cursor = clamped(followed(m_cursor, change));
    m_anchor = clamped(followed(m_anchor, change));

    // Lines before the change keep what is known of them, the changed line what lies before the
    // change, and lines after it only move.
    std::unordered_map<qint64, LineLayout> kept;
    const qint64 shift = change.linesInserted - change.linesRemoved;
    const qint64 changedStart = m_document.lineStart(change.line);
    for (auto &[line, layout] : m_layouts) {
        if (line < change.line) {
            kept.emplace(line, std::move(layout));
        } else if (line == change.line) {
            const qint64 from = change.from - changedStart;
            if (change.linesInserted == 0 && change.linesRemoved == 0) {
                LineLayouter(m_document, m_metrics, layout, changedStart, lineLength(line))
                    .followEdit(from, from + change.removed, change.inserted - change.removed);
            } else {
                // A character is completed or cut up to three bytes before the change.
                layout.forgetFrom(std::max<qint64>(0, from - 4));
            }
            kept.emplace(line, std::move(layout));
        } else if (line > change.line + change.linesRemoved) {
            kept.emplace(line + shift, std::move(layout));
        }
    }
    m_layouts = std::move(kept);
    m_caretXValid = false;

    emit textChanged(change);

    updateScrollBars();
    measureVisibleLines();
    viewport()->update();
    const text::Range newSelection = selection();
    if (m_cursor != oldCursor)
        emit cursorPositionChanged();
    if ((newSelection.from != oldSelection.from || newSelection.to != oldSelection.to)
        && (newSelection.from != newSelection.to || oldSelection.from != oldSelection.to))
        emit selectionChanged();
}

void TextView::moveTo(qint64 anchor, qint64 cursor, bool byUser)
{
    anchor = clamped(anchor);
    cursor = clamped(cursor);
    const qint64 oldCursor = m_cursor;
    const text::Range oldSelection = selection();
    m_anchor = anchor;
    m_cursor = cursor;
    if (!m_keepDesiredX)
        m_desiredX = -1;
    if (oldCursor != m_cursor)
        m_caretXValid = false;
    m_caretShown = true;
    viewport()->update();
    const text::Range newSelection = selection();
    const bool selectionMoved
        = (newSelection.from != oldSelection.from || newSelection.to != oldSelection.to)
        && (newSelection.from != newSelection.to || oldSelection.from != oldSelection.to);
    if (oldCursor != m_cursor)
        emit cursorPositionChanged();
    if (selectionMoved) {
        emit selectionChanged();
        if (byUser && newSelection.from != newSelection.to) {
            // The bytes are taken now, before a key can change them; other programs are told
            // once the events in hand are done, not at every step of a drag.
            m_primarySnapshot = m_document.snapshot(newSelection.from, newSelection.to);
            m_primaryTimer.start();
        }
    }
}

void TextView::moveCaret(qint64 position, bool extend)
{
    m_document.breakTypingRun();
    moveTo(extend ? m_anchor : position, position, true);
    ensureCaretVisible();
}

qint64 TextView::clamped(qint64 offset) const
{
    return m_document.caretStopAt(offset);
}

qint64 TextView::lineLength(qint64 line) const
{
    return m_document.lineEnd(line) - m_document.lineStart(line);
}

qint64 TextView::nextLineStart(qint64 line) const
{
    return line + 1 < m_document.lineCount() ? m_document.lineStart(line + 1) : m_document.size();
}

qint64 TextView::wordLeft(qint64 offset) const
{
    const qint64 line = m_document.lineAt(offset);
    const qint64 lineStart = m_document.lineStart(line);
    if (offset == lineStart)
        return line > 0 ? m_document.lineEnd(line - 1) : 0;
    const qint64 from = std::max(lineStart, offset - wordReach);
    const QByteArray bytes = m_document.bytes(from, offset);
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
    const qint64 size = bytes.size();
    qint64 i = size;
    auto classBefore = [&](qint64 at, qint64 *start) {
        *start = text::utf8::characterStartIn(p, size, at - 1);
        int length = 0;
        return classOf(p + *start, size - *start, &length);
    };
    qint64 start = 0;
    while (i > 0 && classBefore(i, &start) == CharClass::Space)
        i = start;
    if (i > 0) {
        const CharClass kind = classBefore(i, &start);
        while (i > 0 && classBefore(i, &start) == kind)
            i = start;
    }
    return from + i;
}

qint64 TextView::wordRight(qint64 offset) const
{
    const qint64 line = m_document.lineAt(offset);
    const qint64 lineEnd = m_document.lineEnd(line);
    if (offset >= lineEnd)
        return nextLineStart(line);
    const QByteArray bytes = m_document.bytes(offset, std::min(lineEnd, offset + wordReach));
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
    const qint64 size = bytes.size();
    qint64 i = 0;
    int length = 0;
    const CharClass first = classOf(p, size, &length);
    if (first != CharClass::Space) {
        while (i < size && classOf(p + i, size - i, &length) == first)
            i += length;
    }
    while (i < size && classOf(p + i, size - i, &length) == CharClass::Space)
        i += length;
    return offset + i;
}

text::Range TextView::wordAt(qint64 offset) const
{
    const qint64 line = m_document.lineAt(offset);
    const qint64 lineStart = m_document.lineStart(line);
    const qint64 lineEnd = m_document.lineEnd(line);
    if (lineStart == lineEnd)
        return { offset, offset };
    if (offset >= lineEnd)
        offset = m_document.previousCharacter(lineEnd);
    const qint64 from = std::max(lineStart, offset - wordReach);
    const qint64 to = std::min(lineEnd, offset + wordReach);
    const QByteArray bytes = m_document.bytes(from, to);
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
    const qint64 size = bytes.size();
    const qint64 at = offset - from;
    int length = 0;
    const CharClass kind = classOf(p + at, size - at, &length);
    qint64 end = at;
    while (end < size) {
        if (classOf(p + end, size - end, &length) != kind)
            break;
        end += length;
    }
    qint64 begin = at;
    while (begin > 0) {
        const qint64 start = text::utf8::characterStartIn(p, size, begin - 1);
        if (classOf(p + start, size - start, &length) != kind)
            break;
        begin = start;
    }
    return { from + begin, from + end };
}

qint64 TextView::verticalMove(qint64 lines)
{
    const qint64 line = m_document.lineAt(m_cursor);
    if (m_desiredX < 0)
        m_desiredX = lineX(m_cursor);
    const qint64 target = line + lines;
    if (target < 0)
        return 0;
    if (target >= m_document.lineCount())
        return m_document.size();
    return offsetAtLineX(target, m_desiredX);
}

LineLayout &TextView::lineLayout(qint64 line) const
{
    return m_layouts[line];
}

double TextView::lineX(qint64 offset) const
{
    const bool caret = offset == m_cursor;
    if (caret && m_caretXValid)
        return m_caretX;
    const qint64 line = m_document.lineAt(offset);
    const qint64 start = m_document.lineStart(line);
    LineLayouter layouter(m_document, m_metrics, lineLayout(line), start, lineLength(line));
    const double x = layouter.xOf(offset - start);
    if (caret) {
        m_caretX = x;
        m_caretXValid = true;
    }
    return x;
}

qint64 TextView::offsetAtLineX(qint64 line, double x) const
{
    const qint64 start = m_document.lineStart(line);
    LineLayouter layouter(m_document, m_metrics, lineLayout(line), start, lineLength(line));
    return start + layouter.offsetAt(x);
}

int TextView::visibleLines() const
{
    return std::max(1, viewport()->height() / m_metrics.lineHeight());
}

void TextView::updateScrollBars()
{
    m_verticalScale = ScrollScale(maximumFirstLine());
    m_horizontalScale = ScrollScale(qint64(maximumScrollX()));
    m_firstLine = std::clamp<qint64>(m_firstLine, 0, m_verticalScale.maximum());
    m_scrollX = std::clamp<qint64>(m_scrollX, 0, m_horizontalScale.maximum());
    showScrollOnBars();
}

void TextView::showScrollOnBars()
{
    const QScopedValueRollback<bool> showing(m_showingScroll, true);
    QScrollBar *vertical = verticalScrollBar();
    vertical->setSingleStep(1);
    vertical->setPageStep(m_verticalScale.barSpan(visibleLines()));
    vertical->setRange(0, m_verticalScale.barMaximum());
    vertical->setValue(m_verticalScale.toBar(m_firstLine));
    QScrollBar *horizontal = horizontalScrollBar();
    const int width = viewport()->width();
    horizontal->setSingleStep(
        m_horizontalScale.barSpan(std::max(1, qRound(m_metrics.cellWidth() * 2))));
    horizontal->setPageStep(m_horizontalScale.barSpan(std::max(1, width)));
    horizontal->setRange(0, m_horizontalScale.barMaximum());
    horizontal->setValue(m_horizontalScale.toBar(m_scrollX));
}

void TextView::measureVisibleLines()
{
    const qint64 first = firstVisibleLine();
    const qint64 last = std::min(m_document.lineCount(), first + visibleLines() + 1);
    for (qint64 line = first; line < last; ++line) {
        const qint64 start = m_document.lineStart(line);
        LineLayouter(m_document, m_metrics, lineLayout(line), start, lineLength(line))
            .width(measureWholeLimit);
    }
    // The widest line known: a guess for a long line not walked to its end, exact once it is.
    double widest = m_widestForgotten;
    for (const auto &entry : m_layouts)
        widest = std::max(widest, entry.second.estimatedWidth(m_metrics.cellWidth()));
    if (m_caretXValid)
        widest = std::max(widest, m_caretX);
    if (widest != m_widest) {
        m_widest = widest;
        updateScrollBars();
    }
}

void TextView::ensureCaretVisible()
{
    const qint64 line = m_document.lineAt(m_cursor);
    const qint64 first = firstVisibleLine();
    const int lines = visibleLines();
    if (line < first)
        setFirstVisibleLine(line);
    else if (line >= first + lines)
        setFirstVisibleLine(line - lines + 1);

    const double x = lineX(m_cursor);
    if (x > m_widest) {
        m_widest = x;
        updateScrollBars();
    }
    const int width = viewport()->width();
    const double value = scrollX();
    // Jump a quarter of the width past the edge, so that typing does not scroll at every key.
    if (x < value)
        setScrollX(std::floor(std::max(0.0, x - width / 4.0)));
    else if (x + 1 > value + width)
        setScrollX(std::ceil(x + 1 - width + width / 4.0));
}

QRect TextView::caretRect() const
{
    const qint64 line = m_document.lineAt(m_cursor);
    const qint64 row = line - firstVisibleLine();
    if (row < 0 || row > visibleLines())
        return {};
    const double x = lineX(m_cursor) - double(m_scrollX);
    const int lineHeight = m_metrics.lineHeight();
    return QRect(qFloor(x), int(row) * lineHeight, 1, lineHeight);
}

void TextView::forgetLayouts()
{
    m_layouts.clear();
    m_widest = 0;
    m_widestForgotten = 0;
    m_caretXValid = false;
}

void TextView::trimLayouts()
{
    if (m_layouts.size() < 512)
        return;
    const qint64 first = firstVisibleLine() - 32;
    const qint64 last = firstVisibleLine() + visibleLines() + 32;
    const qint64 caretLine = m_document.lineAt(m_cursor);
    for (auto it = m_layouts.begin(); it != m_layouts.end();) {
        if ((it->first < first || it->first > last) && it->first != caretLine) {
            m_widestForgotten
                = std::max(m_widestForgotten, it->second.estimatedWidth(m_metrics.cellWidth()));
            it = m_layouts.erase(it);
        } else {
            ++it;
        }
    }
}

void TextView::restartBlinking()
{
    m_sinceInput.start();
    m_caretShown = true;
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    if (hasFocus() && flash > 0)
        m_blinkTimer.start(flash / 2);
    else
        m_blinkTimer.stop();
    viewport()->update(caretRect().adjusted(-1, 0, 1, 0));
}

void TextView::blink()
{
    if (m_sinceInput.elapsed() > blinkForMs) {
        m_blinkTimer.stop();
        m_caretShown = true;
    } else {
        m_caretShown = !m_caretShown;
    }
    viewport()->update(caretRect().adjusted(-1, 0, 1, 0));
}

void TextView::detachPrimarySelection()
{
    m_primarySnapshot = {};
    m_primaryTimer.stop();
    if (m_primary) {
        m_primary->detach();
        m_primary = nullptr;
    }
    m_draggedAway.reset();
}

QByteArray TextView::bytesFromMimeData(const QMimeData *data) const
{
    if (!data)
        return {};
    if (data->hasFormat(bytesMimeType()))
        return data->data(bytesMimeType());
    if (data->hasText())
        return text::toDocumentLineBreaks(data->text(), m_document.format().lineEnd).toUtf8();
    return {};
}

void TextView::updatePrimarySelection()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    const text::Snapshot snapshot = std::exchange(m_primarySnapshot, {});
    if (!clipboard->supportsSelection() || snapshot.isEmpty())
        return;
    auto *data = new SelectionMimeData(snapshot);
    m_primary = data;
    clipboard->setMimeData(data, QClipboard::Selection);
}

void TextView::pastePrimarySelection(qint64 offset)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard->supportsSelection())
        return;
    const QByteArray bytes = bytesFromMimeData(clipboard->mimeData(QClipboard::Selection));
    m_document.breakTypingRun();
    moveTo(offset, offset, false);
    if (!bytes.isEmpty())
        replaceSelection(bytes, text::Document::EditKind::Command);
    ensureCaretVisible();
}

void TextView::mousePressEvent(QMouseEvent *event)
{
    restartBlinking();
    const QPoint pos = event->position().toPoint();
    if (event->button() == Qt::MiddleButton) {
        pastePrimarySelection(offsetAt(pos));
        event->accept();
        return;
    }
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    m_document.breakTypingRun();
    m_mousePos = pos;
    m_pressPos = pos;
    const qint64 offset = offsetAt(pos);
    const text::Range selected = selection();
    if (m_sinceDoubleClick.isValid()
        && m_sinceDoubleClick.elapsed() < QGuiApplication::styleHints()->mouseDoubleClickInterval()
        && (pos - m_doubleClickPos).manhattanLength() < QApplication::startDragDistance()) {
        // A third click: the line, its line end included.
        m_sinceDoubleClick.invalidate();
        const qint64 line = m_document.lineAt(offset);
        m_origin = { m_document.lineStart(line), nextLineStart(line) };
        m_unit = Unit::Line;
        m_selecting = true;
        // As for a double click: the clicked point stays where it is.
        moveTo(m_origin.from, m_origin.to, true);
        event->accept();
        return;
    } else if (event->modifiers() & Qt::ShiftModifier) {
        m_unit = Unit::Character;
        m_selecting = true;
        moveTo(m_anchor, offset, true);
    } else if (selected.from != selected.to && offset > selected.from && offset < selected.to) {
        m_mayDrag = true;
    } else {
        m_unit = Unit::Character;
        m_selecting = true;
        moveTo(offset, offset, true);
    }
    ensureCaretVisible();
    event->accept();
}

void TextView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseDoubleClickEvent(event);
        return;
    }
    restartBlinking();
    const QPoint pos = event->position().toPoint();
    m_mayDrag = false;
    m_origin = wordAt(offsetAt(pos));
    m_unit = Unit::Word;
    m_selecting = true;
    m_sinceDoubleClick.start();
    m_doubleClickPos = pos;
    // No scrolling to the caret at the word's end: the clicked point is on screen, and a word
    // wider than the view would take it off.
    moveTo(m_origin.from, m_origin.to, true);
    event->accept();
}

void TextView::mouseMoveEvent(QMouseEvent *event)
{
    m_mousePos = event->position().toPoint();
    if (!(event->buttons() & Qt::LeftButton))
        return;
    if (m_mayDrag) {
        if ((m_mousePos - m_pressPos).manhattanLength() < QApplication::startDragDistance())
            return;
        m_mayDrag = false;
        const text::Range dragged = selection();
        const text::Snapshot snapshot = m_document.snapshot(dragged.from, dragged.to);
        auto *drag = new QDrag(this);
        auto *data = new SelectionMimeData(snapshot);
        drag->setMimeData(data);
        m_dropOffset = -1;
        const Qt::DropAction done = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
        // A move within this view was done whole by the drop. A move into another program takes
        // the text away from here once that program has taken it: under X the drop is over
        // before the target asks for the data, and a target that never asks takes nothing.
        if (done == Qt::MoveAction && drag->target() != viewport()) {
            m_draggedAway = dragged;
            QPointer<TextView> self(this);
            auto removeDragged = [self, snapshot] {
                if (self)
                    self->removeDraggedAway(snapshot);
            };
            if (data->handedOver())
                removeDragged();
            else
                data->onHandedOver(removeDragged);
        }
        return;
    }
    if (!m_selecting)
        return;
    restartBlinking();
    extendSelectionTo(m_mousePos);
    if (viewport()->rect().contains(m_mousePos))
        m_autoScrollTimer.stop();
    else if (!m_autoScrollTimer.isActive())
        m_autoScrollTimer.start();
}

void TextView::removeDraggedAway(const text::Snapshot &snapshot)
{
    const std::optional<text::Range> range = std::exchange(m_draggedAway, std::nullopt);
    // The text may have changed since the drop; only the dragged bytes themselves go.
    if (!range || range->to - range->from != snapshot.size()
        || m_document.bytes(range->from, range->to) != snapshot.bytes())
        return;
    m_document.breakTypingRun();
    m_document.replace(range->from, range->to, {}, text::Document::EditKind::Command);
}

void TextView::extendSelectionTo(QPoint viewportPoint)
{
    const qint64 offset = offsetAt(viewportPoint);
    switch (m_unit) {
    case Unit::Character:
        moveTo(m_anchor, offset, true);
        break;
    case Unit::Word: {
        const text::Range word = wordAt(offset);
        if (offset < m_origin.from)
            moveTo(m_origin.to, word.from, true);
        else
            moveTo(m_origin.from, std::max(word.to, m_origin.to), true);
        break;
    }
    case Unit::Line: {
        const qint64 line = m_document.lineAt(offset);
        const qint64 from = m_document.lineStart(line);
        if (from < m_origin.from)
            moveTo(m_origin.to, from, true);
        else
            moveTo(m_origin.from, std::max(nextLineStart(line), m_origin.to), true);
        break;
    }
    }
    // Whole words and lines: the caret is at their far end, which may lie off screen while the
    // mouse is on it; scroll only when the mouse has left the view.
    if (m_unit == Unit::Character || !viewport()->rect().contains(viewportPoint))
        ensureCaretVisible();
}

void TextView::autoScroll()
{
    if (!m_selecting) {
        m_autoScrollTimer.stop();
        return;
    }
    extendSelectionTo(m_mousePos);
}

void TextView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    if (m_mayDrag) {
        m_mayDrag = false;
        const qint64 offset = offsetAt(event->position().toPoint());
        moveTo(offset, offset, true);
        ensureCaretVisible();
    }
    m_selecting = false;
    m_autoScrollTimer.stop();
    event->accept();
}

void TextView::contextMenuEvent(QContextMenuEvent *event)
{
    QPoint at = event->globalPos();
    const QRect caret = caretRect();
    if (event->reason() != QContextMenuEvent::Mouse && caret.isValid())
        at = viewport()->mapToGlobal(caret.bottomLeft());
    QMenu *menu = createContextMenu();
    menu->exec(at);
    delete menu;
}

void TextView::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    restartBlinking();
    viewport()->update();
}

void TextView::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    m_document.breakTypingRun();
    m_blinkTimer.stop();
    viewport()->update();
}

void TextView::inputMethodEvent(QInputMethodEvent *event)
{
    restartBlinking();
    if (!event->commitString().isEmpty() || event->replacementLength() > 0) {
        if (event->replacementLength() > 0 || event->replacementStart() != 0) {
            const qint64 at = m_document.utf16At(m_cursor) + event->replacementStart();
            const qint64 units = m_document.utf16Size();
            const qint64 from = m_document.offsetAtUtf16(std::clamp<qint64>(at, 0, units));
            const qint64 to = m_document.offsetAtUtf16(
                std::clamp<qint64>(at + event->replacementLength(), 0, units));
            moveTo(from, to, false);
        }
        replaceSelection(event->commitString().toUtf8(), text::Document::EditKind::Typing);
    }
    m_preedit = event->preeditString();
    m_preeditCursor = int(m_preedit.size());
    for (const QInputMethodEvent::Attribute &attribute : event->attributes())
        if (attribute.type == QInputMethodEvent::Cursor)
            m_preeditCursor = std::clamp(attribute.start, 0, int(m_preedit.size()));
    viewport()->update();
    event->accept();
}

QVariant TextView::inputMethodQuery(Qt::InputMethodQuery query) const
{
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImCursorRectangle: {
        QRect caret = caretRect();
        if (!caret.isValid())
            return QRect();
        // Candidates belong beside the pre-edit text's own cursor.
        const int inPreedit = qRound(
            QFontMetricsF(m_metrics.font()).horizontalAdvance(m_preedit.left(m_preeditCursor)));
        return caret.translated(viewport()->pos() + QPoint(inPreedit, 0));
    }
    case Qt::ImFont:
        return m_metrics.font();
    case Qt::ImHints:
        return int(inputMethodHints());
    case Qt::ImAbsolutePosition:
        return qlonglong(m_document.utf16At(m_cursor));
    case Qt::ImSurroundingText:
    case Qt::ImCursorPosition:
    case Qt::ImAnchorPosition:
    case Qt::ImTextBeforeCursor:
    case Qt::ImTextAfterCursor:
    case Qt::ImCurrentSelection: {
        // A bounded piece of the caret's line, so that a long line costs an input method little.
        const qint64 line = m_document.lineAt(m_cursor);
        const qint64 lineStart = m_document.lineStart(line);
        const qint64 lineEnd = m_document.lineEnd(line);
        const qint64 from = m_cursor - lineStart > surroundingReach
            ? m_document.characterStart(m_cursor - surroundingReach)
            : lineStart;
        const qint64 to = lineEnd - m_cursor > surroundingReach
            ? m_document.characterStart(m_cursor + surroundingReach)
            : lineEnd;
        const qint64 base = m_document.utf16At(from);
        const qint64 anchor = std::clamp(m_anchor, from, to);
        const int cursorUnit = int(m_document.utf16At(m_cursor) - base);
        const int anchorUnit = int(m_document.utf16At(anchor) - base);
        if (query == Qt::ImCursorPosition)
            return cursorUnit;
        if (query == Qt::ImAnchorPosition)
            return anchorUnit;
        const QString surrounding = decoded(m_document.bytes(from, to));
        if (query == Qt::ImSurroundingText)
            return surrounding;
        if (query == Qt::ImTextBeforeCursor)
            return surrounding.left(cursorUnit);
        if (query == Qt::ImTextAfterCursor)
            return surrounding.mid(cursorUnit);
        return surrounding.mid(std::min(cursorUnit, anchorUnit), std::abs(cursorUnit - anchorUnit));
    }
    default:
        return QAbstractScrollArea::inputMethodQuery(query);
    }
}

bool TextView::focusNextPrevChild(bool)
{
    // Tab types a tab; the focus leaves the view by mouse or by the window's own keys.
    return false;
}

// Drops: text from anywhere; files (URLs) are left to the window, which opens them.
void TextView::dragEnterEvent(QDragEnterEvent *event)
{
    const QMimeData *data = event->mimeData();
    if (data->hasUrls() || !(data->hasText() || data->hasFormat(bytesMimeType()))) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
}

void TextView::dragMoveEvent(QDragMoveEvent *event)
{
    const QMimeData *data = event->mimeData();
    if (data->hasUrls() || !(data->hasText() || data->hasFormat(bytesMimeType()))) {
        event->ignore();
        return;
    }
    const qint64 offset = offsetAt(event->position().toPoint());
    const text::Range selected = selection();
    const bool inside = event->source() == this && offset > selected.from && offset < selected.to;
    if (inside) {
        event->ignore();
    } else {
        // Within the view a drag moves unless Ctrl asks for a copy; from elsewhere, as offered.
        if (event->source() == this)
            event->setDropAction(
                event->modifiers() & Qt::ControlModifier ? Qt::CopyAction : Qt::MoveAction);
        else
            event->acceptProposedAction();
        event->accept();
    }
    if (m_dropOffset != offset) {
        m_dropOffset = inside ? -1 : offset;
        viewport()->update();
    }
}

void TextView::dragLeaveEvent(QDragLeaveEvent *event)
{
    m_dropOffset = -1;
    viewport()->update();
    event->accept();
}

void TextView::dropEvent(QDropEvent *event)
{
    m_dropOffset = -1;
    viewport()->update();
    const QMimeData *data = event->mimeData();
    if (data->hasUrls()) {
        event->ignore();
        return;
    }
    const QByteArray bytes = bytesFromMimeData(data);
    qint64 offset = offsetAt(event->position().toPoint());
    const text::Range selected = selection();
    m_document.breakTypingRun();
    if (event->source() == this) {
        if (offset > selected.from && offset < selected.to) {
            event->ignore();
            return;
        }
        const bool move = !(event->modifiers() & Qt::ControlModifier);
        m_document.beginStep();
        if (move) {
            m_document.replace(selected.from, selected.to, {}, text::Document::EditKind::Command);
            if (offset >= selected.to)
                offset -= selected.to - selected.from;
        }
        m_document.replace(offset, offset, bytes, text::Document::EditKind::Command);
        m_document.endStep();
        // The move is done here whole; the drag's source must not remove anything again.
        event->setDropAction(Qt::CopyAction);
    } else {
        m_document.replace(offset, offset, bytes, text::Document::EditKind::Command);
        event->acceptProposedAction();
    }
    moveTo(offset, offset + bytes.size(), true);
    ensureCaretVisible();
    event->accept();
}

} // namespace editor
