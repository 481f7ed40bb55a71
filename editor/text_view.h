#pragma once

// The editor view: shows a text::Document's bytes, every one of them, and edits them with the
// keys, mouse and input methods of a native text box. Only the lines on screen, and in a long
// line only the part on screen, are ever laid out, so any line length and file size edit alike.
// This class routes events, keeps the caret, selection and scrolling, and paints; its mouse and
// drops are in text_view_mouse.cpp, its input methods in text_view_input_method.cpp.

#include "editor/key_table.h"
#include "editor/layout_cache.h"
#include "editor/line_layout.h"
#include "editor/primary_selection.h"
#include "editor/scroll_scale.h"
#include "text/document.h"

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QTextLayout>
#include <QTimer>

#include <optional>

class QMenu;
class QPainter;

namespace editor {

class LinePainter;

class TextView : public QAbstractScrollArea
{
    Q_OBJECT
public:
    explicit TextView(QWidget *parent = nullptr);
    ~TextView() override;

    // Mutable: the accessible interface edits it directly, and the view follows every change.
    text::Document &document();
    const text::Document &document() const;
    // Takes the document; the caret and anchor go to 0 and the view to the top.
    void setDocument(text::Document document);

    qint64 cursorPosition() const { return m_cursor; }
    qint64 anchor() const { return m_anchor; }
    // from <= to; an empty range at the caret when nothing is selected.
    text::Range selection() const;
    // Clamped to the text and to character starts; brings the caret into view.
    void setSelection(qint64 anchor, qint64 cursor);
    QByteArray selectedBytes() const;
    // Replaces the selection (or inserts at the caret) and puts the caret after the bytes.
    void replaceSelection(
        QByteArrayView bytes, text::Document::EditKind kind = text::Document::EditKind::Command);

    // Viewport coordinates. The cell of the character at `offset`, the whole cluster an accent or
    // half a flag belongs to, as wide as the caret at a line end; an invalid rectangle when its
    // line is not on screen.
    QRect characterRect(qint64 offset) const;
    // The character boundary nearest to a viewport point.
    qint64 offsetAt(QPoint viewportPoint) const;
    // The first line shown, and the view's horizontal scroll in pixels. The scroll bars show
    // them in proportion once they run past what a bar holds.
    qint64 firstVisibleLine() const;
    void setFirstVisibleLine(qint64 line);
    double scrollX() const;
    void setScrollX(double x);
    double maximumScrollX() const;

    void undo();
    void redo();

    // The caller owns the menu.
    QMenu *createContextMenu();
    // The exact bytes of a selection, offered beside text/plain on the clipboard and in drags.
    static QString bytesMimeType();

    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

signals:
    // The program's commands answer these; the view never touches the clipboard for them.
    void cutRequested();
    void copyRequested();
    void pasteRequested();
    void findRequested();
    void replaceRequested();
    void goToLineRequested();
    void cursorPositionChanged();
    void selectionChanged();
    void textChanged(const text::Change &change);
    // Another document took the old one's place (setDocument): no position of the old text means
    // anything in the new one, which textChanged never tells.
    void documentReplaced();

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    enum class Unit { Character, Word, Line };

    void run(const KeyBinding &binding);
    void documentChanged(const text::Change &change);

    // Moves the caret (and the anchor unless extending), telling who listens.
    void moveTo(qint64 anchor, qint64 cursor, bool byUser);
    // After an undo or redo that left `range` (empty where it removed text).
    void placeCaretAfterStep(const text::Range &range);
    void moveCaret(qint64 position, bool extend);
    qint64 verticalMove(qint64 lines);
    void deleteBackward(bool word);
    void deleteForward(bool word);

    // Tells the input method where the caret and the text around it now are.
    void tellInputMethod();
    // Puts the pre-edit text into the document, as the input method would on Enter.
    void commitPreedit();
    // The caret's line with the pre-edit text standing at x = `at`.
    void paintPreeditLine(QPainter &painter, const LinePainter &linePainter, qint64 line, int y,
        const QRect &area, int at) const;
    LineLayout &lineLayout(qint64 line) const;
    // The x of an offset in the view's scrolled text, where its line stands (see
    // LineLayouter::leftIn), and back.
    double lineX(qint64 offset) const;
    qint64 offsetAtLineX(qint64 line, double x) const;
    bool lineRightToLeft(qint64 line) const;
    // The width right-to-left lines align to.
    double textAreaWidth() const;
    // The start of the character whose cell holds a viewport point (a double click's word is
    // that character's), or the nearest boundary where no cell does.
    qint64 characterUnder(QPoint viewportPoint) const;
    int visibleLines() const; // lines that fit whole
    void updateScrollBars();
    qint64 maximumFirstLine() const;
    // Shows the scroll positions on the bars without reading them back.
    void showScrollOnBars();
    void measureVisibleLines();
    void ensureCaretVisible();
    QRect caretRect() const;
    void forgetLayouts();
    void trimLayouts();

    void restartBlinking();
    void blink();
    void detachPrimarySelection();
    void pastePrimarySelection(qint64 offset);
    void removeDraggedAway(const text::Snapshot &snapshot);
    void autoScroll();
    void extendSelectionTo(QPoint viewportPoint);

    text::Document m_document;
    qint64 m_cursor = 0;
    qint64 m_anchor = 0;
    double m_desiredX = -1; // kept while moving up and down

    LineMetrics m_metrics;
    mutable LayoutCache m_layouts;
    mutable double m_widest = 0; // the widest line seen, in pixels
    mutable double m_caretX = 0; // the caret's x from its line's left edge, while m_caretXValid
    mutable bool m_caretXValid = false;
    qint64 m_firstLine = 0;
    qint64 m_scrollX = 0;
    ScrollScale m_verticalScale;
    ScrollScale m_horizontalScale;
    bool m_showingScroll = false; // the bars are being set from the positions, not by the user
    bool m_keepDesiredX = false;

    QTimer m_blinkTimer;
    QElapsedTimer m_sinceInput;
    bool m_caretShown = true;

    QString m_preedit;
    int m_preeditCursor = 0;
    bool m_preeditCaretShown = true; // the input method may hide the caret while composing
    QList<QTextLayout::FormatRange> m_preeditFormats; // the input method's, over the pre-edit
    QString m_preeditEcho; // a pre-edit the view committed, until the input method's echo of it
    QElapsedTimer m_sincePreeditCommitted;

    // Selecting with the mouse.
    bool m_selecting = false;
    Unit m_unit = Unit::Character;
    text::Range m_origin; // the word or line first clicked, kept while extending by units
    QPoint m_mousePos;
    QTimer m_autoScrollTimer;
    QElapsedTimer m_sinceDoubleClick;
    QPoint m_doubleClickPos;
    bool m_mayDrag = false; // pressed in the selection: a drag or, on release, a click
    QPoint m_pressPos;
    qint64 m_dropOffset = -1; // where a drop would land, shown as a caret

    // Where the text dragged into another program stands until it takes it; then it goes.
    std::optional<text::Range> m_draggedAway;

    PrimarySelection m_primary;
};

} // namespace editor

Q_DECLARE_METATYPE(text::Change)
