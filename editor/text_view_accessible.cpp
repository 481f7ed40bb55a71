#include "editor/text_view_accessible.h"

#include "editor/decoded_text.h"
#include "editor/text_view.h"
#include "text/document.h"
#include "text/tuning.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QFontInfo>
#include <QTextBoundaryFinder>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <optional>

namespace editor {
namespace {

using namespace text::tuning::reader;

// Whether assistive technology listens: Qt's bridge tells activation observers when it turns on
// or off, and so does QAccessible::setActive (tests turn the events off with it).
class Listening : public QAccessible::ActivationObserver
{
public:
    Listening()
        : m_active(QAccessible::isActive())
    {
        QAccessible::installActivationObserver(this);
    }
    void accessibilityActiveChanged(bool active) override { m_active = active; }
    bool active() const { return m_active; }

private:
    bool m_active;
};

bool listening()
{
    // Never deleted: Qt keeps the observer in a list of its own until the program ends.
    static const Listening *const listening = new Listening;
    return listening->active();
}

// Qt counts in int; a text beyond 2^31 units reads as if it ended there.
int toInt(qint64 value)
{
    return int(std::clamp<qint64>(value, INT_MIN, INT_MAX));
}

// The text of bytes [from, to), which start and end at character boundaries.
QString decodedRange(const text::Document &document, qint64 from, qint64 to)
{
    QString out;
    out.reserve(to - from);
    while (from < to) {
        const qint64 end
            = to - from > decodeChunk ? document.characterStart(from + decodeChunk) : to;
        appendDecoded(out, document.bytes(from, end));
        from = end;
    }
    return out;
}

// The characters (code points) in the first `units` UTF-16 units of `text`.
qsizetype charactersIn(const QString &text, qsizetype units)
{
    qsizetype pairs = 0;
    for (qsizetype i = 1; i < units; ++i) {
        if (text.at(i).isLowSurrogate() && text.at(i - 1).isHighSurrogate())
            ++pairs;
    }
    return units - pairs;
}

// An object as AT-SPI names it: the bus name of the program and the object's path.
struct AtspiReference
{
    QString service;
    QDBusObjectPath path;
};

QDBusArgument &operator<<(QDBusArgument &argument, const AtspiReference &reference)
{
    argument.beginStructure();
    argument << reference.service << reference.path;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, AtspiReference &reference)
{
    argument.beginStructure();
    argument >> reference.service >> reference.path;
    argument.endStructure();
    return argument;
}

// Qt's AT-SPI bridge tells the length of a changed text as its QString's size, in UTF-16 units,
// where AT-SPI counts characters: a reader then takes a removed emoji for two characters and
// cuts its copy of the line wrong. Such a change goes out here instead, on the bridge's own
// connection (Qt names it "a11y"), so that it comes from the program as every other event does,
// with the path Qt gives the object. Returns false when the bridge is not connected.
bool sendTextChanged(
    QAccessibleInterface *iface, int position, const QString &removed, const QString &inserted)
{
    QDBusConnection bus(QStringLiteral("a11y"));
    if (!iface || !bus.isConnected())
        return false;
    static const QMetaType registered = qDBusRegisterMetaType<AtspiReference>();
    Q_UNUSED(registered);
    const QString path = QStringLiteral("/org/a11y/atspi/accessible/")
        + QString::number(QAccessible::uniqueId(iface));
    const AtspiReference application { bus.baseService(),
        QDBusObjectPath(QStringLiteral("/org/a11y/atspi/accessible/root")) };
    const auto send = [&](const QString &kind, const QString &text) {
        QDBusMessage message = QDBusMessage::createSignal(
            path, QStringLiteral("org.a11y.atspi.Event.Object"), QStringLiteral("TextChanged"));
        message << kind << position << int(charactersIn(text, text.size()))
                << QVariant::fromValue(QDBusVariant(text)) << QVariant::fromValue(application);
        return bus.send(message);
    };
    bool sent = true;
    if (!removed.isEmpty())
        sent = send(QStringLiteral("delete"), removed);
    if (!inserted.isEmpty())
        sent = send(QStringLiteral("insert"), inserted) && sent;
    return sent;
}

bool hasSurrogates(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSurrogate(); });
}

// Where the line holding `offset` starts and where the next one does (its end bytes included).
text::Range lineRange(const text::Document &document, qint64 offset)
{
    const qint64 line = document.lineAt(offset);
    const qint64 next
        = line + 1 < document.lineCount() ? document.lineStart(line + 1) : document.size();
    return { document.lineStart(line), next };
}

// Sends the view's changes to assistive technology while one listens. A removal is told after
// the bytes are gone, so the bytes around the caret and a selection are remembered beforehand:
// a reader speaks what Backspace or Cut took away.
class TextEvents : public QObject
{
    Q_OBJECT
public:
    explicit TextEvents(TextView *view)
        : QObject(view)
        , m_view(view)
    {
        connect(view, &TextView::textChanged, this, &TextEvents::textChanged);
        connect(view, &TextView::documentReplaced, this, &TextEvents::documentReplaced);
        connect(view, &TextView::cursorPositionChanged, this, &TextEvents::cursorMoved);
        connect(view, &TextView::selectionChanged, this, &TextEvents::selectionMoved);
        remember();
    }

private:
    void textChanged(const text::Change &change)
    {
        if (!listening()) {
            forget();
            return;
        }
        const text::Document &document = m_view->document();
        std::optional<QString> inserted;
        QByteArray insertedBytes;
        if (change.utf16Inserted <= eventTextLimit) {
            insertedBytes = document.bytes(change.from, change.from + change.inserted);
            inserted = decoded(insertedBytes);
        }
        std::optional<QString> removed
            = change.removed == 0 ? std::optional<QString>(QString()) : std::nullopt;
        const std::optional<QByteArray> removedBytes = follow(change, insertedBytes, !inserted);
        if (removedBytes && change.utf16Removed <= eventTextLimit)
            removed = decoded(*removedBytes);
        // Bytes joining a character across an edge of the change would make the decoded pieces
        // disagree with the engine's counts; then the texts are not what the reader would read.
        const bool known = inserted && removed && inserted->size() == change.utf16Inserted
            && removed->size() == change.utf16Removed;
        const int position = toInt(change.charactersFrom);
        const bool toldOnTheBus = known && (hasSurrogates(*removed) || hasSurrogates(*inserted))
            && sendTextChanged(
                QAccessible::queryAccessibleInterface(m_view), position, *removed, *inserted);
        if (toldOnTheBus) {
            // Qt's events would carry the lengths in UTF-16 units.
        } else if (!known) {
            QAccessibleTextUpdateEvent event(m_view, position, QString(), QString());
            QAccessible::updateAccessibility(&event);
        } else if (!removed->isEmpty() && !inserted->isEmpty()) {
            QAccessibleTextUpdateEvent event(m_view, position, *removed, *inserted);
            QAccessible::updateAccessibility(&event);
        } else if (!inserted->isEmpty()) {
            QAccessibleTextInsertEvent event(m_view, position, *inserted);
            QAccessible::updateAccessibility(&event);
        } else if (!removed->isEmpty()) {
            QAccessibleTextRemoveEvent event(m_view, position, *removed);
            QAccessible::updateAccessibility(&event);
        }
        remember();
    }

    // Another document in the view (Open, New, a recovery) is a change of the whole text, told
    // without its texts as any change too big to carry: a reader that kept the old text reads
    // again instead of speaking from a stale copy.
    void documentReplaced()
    {
        if (!listening()) {
            forget();
            return;
        }
        QAccessibleTextUpdateEvent event(m_view, 0, QString(), QString());
        QAccessible::updateAccessibility(&event);
        remember();
    }

    void cursorMoved()
    {
        if (!listening())
            return;
        QAccessibleTextCursorEvent event(
            m_view, toInt(m_view->document().characterIndexAt(m_view->cursorPosition())));
        QAccessible::updateAccessibility(&event);
        remember();
    }

    void selectionMoved()
    {
        if (!listening())
            return;
        const text::Document &document = m_view->document();
        const text::Range selection = m_view->selection();
        QAccessibleTextSelectionEvent event(m_view,
            toInt(document.characterIndexAt(selection.from)),
            toInt(document.characterIndexAt(selection.to)));
        QAccessible::updateAccessibility(&event);
        remember();
    }

    // Applies the change to the remembered bytes and returns the bytes it removed, when they
    // were remembered and the remembered bytes then read as the document now does (they are
    // stale if the document changed without a signal, say when a new one was swapped in).
    std::optional<QByteArray> follow(
        const text::Change &change, const QByteArray &insertedBytes, bool insertedUnknown)
    {
        if (m_rememberedFrom < 0)
            return std::nullopt;
        std::optional<QByteArray> removed;
        const qint64 rememberedTo = m_rememberedFrom + m_remembered.size();
        const qint64 changeEnd = change.from + change.removed;
        if (changeEnd <= m_rememberedFrom) {
            m_rememberedFrom += change.inserted - change.removed;
        } else if (change.from >= m_rememberedFrom && changeEnd <= rememberedTo
            && !insertedUnknown) {
            const qsizetype at = change.from - m_rememberedFrom;
            removed = m_remembered.mid(at, change.removed);
            m_remembered.replace(at, change.removed, insertedBytes);
        } else if (change.from < rememberedTo) {
            forget();
            return std::nullopt;
        }
        const QByteArray now
            = m_view->document().bytes(m_rememberedFrom, m_rememberedFrom + m_remembered.size());
        if (now != m_remembered) {
            forget();
            return std::nullopt;
        }
        return removed;
    }

    // Keeps the bytes around the caret and the selection, reading them again only when the
    // caret has gone beyond the margin, so that a key costs at most a few kilobytes here.
    void remember()
    {
        if (!listening()) {
            forget();
            return;
        }
        const text::Document &document = m_view->document();
        text::Range need = m_view->selection();
        if (need.to - need.from > rememberedSelection)
            need = { m_view->cursorPosition(), m_view->cursorPosition() };
        need.from = std::max<qint64>(0, need.from - rememberedMargin / 2);
        need.to = std::min(document.size(), need.to + rememberedMargin / 2);
        const qint64 rememberedTo = m_rememberedFrom + m_remembered.size();
        if (m_rememberedFrom >= 0 && m_rememberedFrom <= need.from && need.to <= rememberedTo
            && m_remembered.size() <= rememberedSelection + 4 * rememberedMargin)
            return;
        const qint64 from = std::max<qint64>(0, need.from - rememberedMargin);
        const qint64 to = std::min(document.size(), need.to + rememberedMargin);
        m_remembered = document.bytes(from, to);
        m_rememberedFrom = from;
    }

    void forget()
    {
        m_remembered.clear();
        m_rememberedFrom = -1;
    }

    TextView *m_view;
    QByteArray m_remembered; // the document's bytes from m_rememberedFrom on
    qint64 m_rememberedFrom = -1; // -1 when nothing is remembered
};

// The whole text as a reader last asked for it, in UTF-16 as Qt hands text to its bridge. Readers
// ask for the whole text after every key (Orca twice); decoding 10 MiB again for each answer cost
// more than the answer's trip over the bus. Each edit is applied to the kept copy instead (a
// decode of the edit's own units and a move of what follows them), and an answer shares the copy
// without a byte copied. It goes when nobody asked for a while, with another document, and when
// it no longer has the document's length.
class WholeText : public QObject
{
    Q_OBJECT
public:
    explicit WholeText(TextView *view)
        : QObject(view)
        , m_view(view)
    {
        connect(view, &TextView::textChanged, this, &WholeText::follow);
        connect(view, &TextView::documentReplaced, this, &WholeText::release);
        m_release.setSingleShot(true);
        m_release.setInterval(wholeTextKept);
        connect(&m_release, &QTimer::timeout, this, &WholeText::release);
    }

    static WholeText *of(TextView *view)
    {
        return view->findChild<WholeText *>(QString(), Qt::FindDirectChildrenOnly);
    }

    bool holdsText() const { return m_held && m_text.size() == m_view->document().utf16Size(); }

    // The UTF-16 units [from, to); builds the copy first when it is not held.
    QString text(qint64 from, qint64 to)
    {
        if (!holdsText()) {
            const text::Document &document = m_view->document();
            m_text = decodedRange(document, 0, document.size());
            m_held = true;
        }
        m_release.start();
        return m_text.mid(from, to - from);
    }

private:
    void follow(const text::Change &change)
    {
        if (!m_held)
            return;
        const text::Document &document = m_view->document();
        const QString inserted = decodedRange(document, document.offsetAtUtf16(change.utf16From),
            document.offsetAtUtf16(change.utf16From + change.utf16Inserted));
        if (inserted.size() != change.utf16Inserted
            || change.utf16From + change.utf16Removed > m_text.size()) {
            release();
            return;
        }
        m_text.replace(change.utf16From, change.utf16Removed, inserted);
    }

    void release()
    {
        m_release.stop();
        m_text = QString();
        m_held = false;
    }

    TextView *m_view;
    QString m_text;
    bool m_held = false;
    QTimer m_release;
};

class TextViewAccessible : public QAccessibleWidget,
                           public QAccessibleTextInterface,
                           public QAccessibleEditableTextInterface
{
public:
    explicit TextViewAccessible(TextView *view)
        : QAccessibleWidget(view, QAccessible::EditableText)
    {
        attachAccessibility(view);
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        if (type == QAccessible::EditableTextInterface)
            return static_cast<QAccessibleEditableTextInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.editable = true;
        state.multiLine = true;
        state.focusable = true;
        state.selectableText = true;
        return state;
    }

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Name) {
            const QString name = widget()->accessibleName();
            return name.isEmpty() ? QStringLiteral("Text") : name;
        }
        return QAccessibleWidget::text(kind);
    }

    // The children are the scroll bars; the viewport is left out, since what it shows is this
    // object's own text, and a reader asking what is under the mouse should get the text.
    int childCount() const override { return int(parts().size()); }
    QAccessibleInterface *child(int index) const override
    {
        const QList<QWidget *> list = parts();
        if (index < 0 || index >= list.size())
            return nullptr;
        return QAccessible::queryAccessibleInterface(list.at(index));
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        if (!child)
            return -1;
        return int(parts().indexOf(qobject_cast<QWidget *>(child->object())));
    }

    // Selection: the view has one contiguous selection.
    void selection(int selectionIndex, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = 0;
        const text::Range range = view()->selection();
        if (selectionIndex != 0 || range.from == range.to)
            return;
        *startOffset = toIndex(range.from);
        *endOffset = toIndex(range.to);
    }
    int selectionCount() const override
    {
        const text::Range range = view()->selection();
        return range.from == range.to ? 0 : 1;
    }
    void addSelection(int startOffset, int endOffset) override
    {
        setSelection(0, startOffset, endOffset);
    }
    void removeSelection(int selectionIndex) override
    {
        if (selectionIndex != 0)
            return;
        const qint64 caret = view()->cursorPosition();
        view()->setSelection(caret, caret);
    }
    void setSelection(int selectionIndex, int startOffset, int endOffset) override
    {
        if (selectionIndex != 0)
            return;
        view()->setSelection(toByte(startOffset), toByte(endOffset));
    }

    int cursorPosition() const override { return toIndex(view()->cursorPosition()); }
    void setCursorPosition(int position) override
    {
        const qint64 offset = toByte(position);
        view()->setSelection(offset, offset);
    }

    QString text(int startOffset, int endOffset) const override
    {
        const qint64 count = document().characterCount();
        const qint64 start = std::clamp<qint64>(startOffset, 0, count);
        const qint64 end = endOffset < 0 ? count : std::clamp<qint64>(endOffset, start, count);
        if (start == end)
            return {};
        const qint64 from = document().offsetAtCharacterIndex(start);
        const qint64 to = document().offsetAtCharacterIndex(end);
        WholeText *whole = WholeText::of(view());
        if (!whole && start == 0 && end == count)
            whole = new WholeText(view());
        if (whole && (whole->holdsText() || (start == 0 && end == count)))
            return whole->text(document().utf16At(from), document().utf16At(to));
        return decodedRange(document(), from, to);
    }

    int characterCount() const override { return toInt(document().characterCount()); }

    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
        int *endOffset) const override
    {
        if (!validOffset(offset))
            return invalid(startOffset, endOffset);
        return answer(segmentAt(offset, boundaryType), startOffset, endOffset);
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
        int *startOffset, int *endOffset) const override
    {
        if (!validOffset(offset))
            return invalid(startOffset, endOffset);
        const Segment at = segmentAt(offset, boundaryType);
        if (at.from == 0)
            return answer({ 0, 0 }, startOffset, endOffset);
        return answer(segmentAt(at.from - 1, boundaryType), startOffset, endOffset);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
        int *startOffset, int *endOffset) const override
    {
        if (!validOffset(offset))
            return invalid(startOffset, endOffset);
        const qint64 count = document().characterCount();
        const Segment at = segmentAt(offset, boundaryType);
        if (at.to >= count)
            return answer({ count, count }, startOffset, endOffset);
        return answer(segmentAt(at.to, boundaryType), startOffset, endOffset);
    }

    // Geometry is in screen coordinates, as Qt's accessibility bridges expect.
    QRect characterRect(int offset) const override
    {
        if (!validOffset(offset))
            return {};
        const QRect rect = view()->characterRect(toByte(offset));
        if (!rect.isValid())
            return {};
        return { view()->viewport()->mapToGlobal(rect.topLeft()), rect.size() };
    }
    int offsetAtPoint(const QPoint &point) const override
    {
        const QPoint inViewport = view()->viewport()->mapFromGlobal(point);
        if (!view()->viewport()->rect().contains(inViewport))
            return -1;
        return toIndex(view()->offsetAt(inViewport));
    }

    // Brings the start of the range into view, and as much of the rest as fits on its line,
    // without moving the caret.
    void scrollToSubstring(int startIndex, int endIndex) override
    {
        if (!validOffset(startIndex))
            return;
        const qint64 from = toByte(startIndex);
        const QRect area = view()->viewport()->rect();
        QRect start = view()->characterRect(from);
        if (!start.isValid() || start.top() < 0 || start.bottom() > area.bottom()) {
            view()->setFirstVisibleLine(document().lineAt(from));
            start = view()->characterRect(from);
        }
        if (!start.isValid())
            return;
        QRect end = start;
        if (endIndex > startIndex && validOffset(endIndex)) {
            const qint64 to = toByte(endIndex);
            if (document().lineAt(to) == document().lineAt(from))
                end = view()->characterRect(to);
        }
        const int left = start.left();
        const int right = std::min(end.right(), left + area.width() - 1);
        int shift = 0;
        if (left < 0)
            shift = left;
        else if (right > area.right())
            shift = right - area.right();
        if (shift == 0)
            return;
        TextView *shown = view();
        const double target = shown->scrollX() + shift;
        if (target <= shown->maximumScrollX()) {
            shown->setScrollX(target);
            return;
        }
        // A line measured just now widens the scroll range only once the view's queued update
        // has run; scroll after it.
        QMetaObject::invokeMethod(
            shown, [shown, target] { shown->setScrollX(target); }, Qt::QueuedConnection);
    }

    // The whole text has one look: the view's font and the palette's colours.
    QString attributes(int offset, int *startOffset, int *endOffset) const override
    {
        if (!validOffset(offset))
            return invalid(startOffset, endOffset);
        *startOffset = 0;
        *endOffset = characterCount();
        const QFontInfo font(view()->font());
        QString family = font.family();
        family.remove(QLatin1Char(':')).remove(QLatin1Char(';')).remove(QLatin1Char('"'));
        const QColor foreground = view()->palette().color(QPalette::Text);
        const QColor background = view()->palette().color(QPalette::Base);
        return QStringLiteral("font-family:\"%1\";font-size:%2pt;color:rgb(%3,%4,%5);"
                              "background-color:rgb(%6,%7,%8);")
            .arg(family)
            .arg(font.pointSizeF())
            .arg(foreground.red())
            .arg(foreground.green())
            .arg(foreground.blue())
            .arg(background.red())
            .arg(background.green())
            .arg(background.blue());
    }

    // Each edit is one step of the document's undo history.
    void deleteText(int startOffset, int endOffset) override
    {
        replaceText(startOffset, endOffset, QString());
    }
    void insertText(int offset, const QString &text) override { replaceText(offset, offset, text); }
    void replaceText(int startOffset, int endOffset, const QString &text) override
    {
        view()->document().replace(toByte(std::min(startOffset, endOffset)),
            toByte(std::max(startOffset, endOffset)), text.toUtf8(),
            text::Document::EditKind::Command);
    }

private:
    struct Segment
    {
        qint64 from = 0; // characters
        qint64 to = 0;
    };

    TextView *view() const { return static_cast<TextView *>(widget()); }
    const text::Document &document() const { return view()->document(); }

    QList<QWidget *> parts() const
    {
        QList<QWidget *> list;
        for (QObject *object : widget()->children()) {
            auto *part = qobject_cast<QWidget *>(object);
            if (part && !part->isWindow() && part != view()->viewport())
                list.append(part);
        }
        return list;
    }

    // AT-SPI counts characters (code points), as Python and GLib do, not UTF-16 units: a reader
    // that got units would cut a letter off a line for each emoji in it.
    int toIndex(qint64 offset) const { return toInt(document().characterIndexAt(offset)); }
    qint64 toByte(qint64 index) const
    {
        return document().offsetAtCharacterIndex(
            std::clamp<qint64>(index, 0, document().characterCount()));
    }

    bool validOffset(int offset) const
    {
        return offset >= 0 && offset <= document().characterCount();
    }
    static QString invalid(int *startOffset, int *endOffset)
    {
        *startOffset = *endOffset = -1;
        return {};
    }
    QString answer(const Segment &segment, int *startOffset, int *endOffset) const
    {
        *startOffset = toInt(segment.from);
        *endOffset = toInt(segment.to);
        return text(*startOffset, *endOffset);
    }

    Segment bytesSegment(qint64 from, qint64 to) const
    {
        return { document().characterIndexAt(from), document().characterIndexAt(to) };
    }

    // The piece of text of the kind asked for that holds the character at `position`; at the end
    // of the text, an empty piece there (the last line for lines, which may be empty).
    Segment segmentAt(qint64 position, QAccessible::TextBoundaryType boundaryType) const
    {
        const text::Document &document = this->document();
        const qint64 offset = document.offsetAtCharacterIndex(position);
        switch (boundaryType) {
        case QAccessible::CharBoundary: {
            // A character as the reader sees it and the caret steps over it: a letter with its
            // accents, a whole flag, a CR LF.
            const qint64 from = document.caretStopAt(offset);
            return bytesSegment(from, document.nextCaretStop(from));
        }
        case QAccessible::WordBoundary:
            return foundSegment(offset, QTextBoundaryFinder::Word, wordReach);
        case QAccessible::SentenceBoundary:
            return foundSegment(offset, QTextBoundaryFinder::Sentence, sentenceReach);
        case QAccessible::LineBoundary:
        case QAccessible::ParagraphBoundary: {
            const text::Range line = lineRange(document, offset);
            return pieceSegment(line.from, line.to, offset);
        }
        case QAccessible::NoBoundary:
            break;
        }
        return pieceSegment(0, document.size(), offset);
    }

    // The bytes [from, to) whole when they are short; else the piece of them that holds
    // `offset`. Pieces start every pieceSize bytes from `from`, each cut moved back to a caret
    // stop, so that the same offset always gets the same piece and a reader walking piece by
    // piece reads every byte once.
    Segment pieceSegment(qint64 from, qint64 to, qint64 offset) const
    {
        const text::Document &document = this->document();
        if (to - from <= pieceSize)
            return bytesSegment(from, to);
        // At the very end the piece before it, so that the caret there has text around it.
        const qint64 inside = std::min(offset, to - 1);
        const qint64 index = (inside - from) / pieceSize;
        const auto cut = [&](qint64 piece) {
            const qint64 at = from + piece * pieceSize;
            return at >= to ? to : std::max(from, document.caretStopAt(at));
        };
        qint64 start = cut(index);
        qint64 end = cut(index + 1);
        // The cut after the offset's grid step moved back past it: the offset is in the next piece.
        if (end <= inside) {
            start = end;
            end = cut(index + 2);
        }
        // A cluster longer than a piece is a piece of its own.
        if (end <= inside)
            return bytesSegment(document.caretStopAt(inside), document.nextCaretStop(inside));
        return bytesSegment(start, end);
    }

    // Words and sentences by Unicode's rules, looked for within `reach` bytes either side of
    // the offset and never beyond its line.
    Segment foundSegment(qint64 offset, QTextBoundaryFinder::BoundaryType type, qint64 reach) const
    {
        const text::Document &document = this->document();
        if (offset >= document.size())
            return bytesSegment(document.size(), document.size());
        const text::Range line = lineRange(document, offset);
        const qint64 from = document.characterStart(std::max(line.from, offset - reach));
        const qint64 to
            = offset + reach >= line.to ? line.to : document.characterStart(offset + reach);
        const QString window = decodedRange(document, from, to);
        const qsizetype position = document.utf16At(offset) - document.utf16At(from);
        QTextBoundaryFinder finder(type, window);
        finder.setPosition(position);
        qsizetype start = position;
        if (!finder.isAtBoundary())
            start = std::max<qsizetype>(finder.toPreviousBoundary(), 0);
        finder.setPosition(position);
        qsizetype end = finder.toNextBoundary();
        if (end < 0)
            end = window.size();
        const qint64 base = document.characterIndexAt(from);
        return { base + charactersIn(window, start), base + charactersIn(window, end) };
    }
};

QAccessibleInterface *textViewInterface(const QString &className, QObject *object)
{
    if (className != QLatin1String(TextView::staticMetaObject.className()))
        return nullptr;
    auto *view = qobject_cast<TextView *>(object);
    return view ? new TextViewAccessible(view) : nullptr;
}

} // namespace

void installTextViewAccessibility()
{
    static const bool installed = (QAccessible::installFactory(textViewInterface), true);
    Q_UNUSED(installed);
    listening(); // starts watching Qt's activation now, so that no change of it is missed
}

void attachAccessibility(TextView *view)
{
    if (view && !view->findChild<TextEvents *>(QString(), Qt::FindDirectChildrenOnly))
        new TextEvents(view);
}

} // namespace editor

#include "text_view_accessible.moc"
