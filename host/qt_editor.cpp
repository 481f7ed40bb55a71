#include "host/qt_editor.h"

#include <Qsci/qscicommand.h>
#include <Qsci/qscicommandset.h>
#include <Qsci/qsciscintilla.h>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QPalette>

#include <algorithm>
#include <limits>

namespace host {

// Scintilla's document loader; its header is not shipped, but the interface is part of the
// library's stable ABI (three virtual methods in this order). It must not have internal linkage:
// the compiler would then see that nothing here implements it and turn every call into a trap.
class ScintillaLoader
{
public:
    virtual int Release() = 0;
    virtual int AddData(const char *data, ptrdiff_t length) = 0;
    virtual void *ConvertToDocument() = 0;

protected:
    ~ScintillaLoader() = default;
};

namespace {

constexpr int statusOk = 0;

long send(const QsciScintilla *control, unsigned int message, unsigned long wParam = 0,
          long lParam = 0)
{
    return control->SendScintilla(message, wParam, lParam);
}

// One undo step around a change, so that Ctrl+Z brings back everything the change replaced.
template<typename Change>
void asOneUndoStep(QsciScintilla *control, Change change)
{
    control->beginUndoAction();
    change();
    control->endUndoAction();
}

// The control's own accessibility interface counts the characters from the start of the
// document at every caret move and every paint that moves the caret: moving to the end of a
// 100 MiB text took 0.85 s, each time. Qt creates that interface on the first focus or show
// event even when no assistive technology listens, so while none does, the control gets the
// plain interface of a widget instead. (One that starts later sees the editor as a plain widget
// until the program restarts.)
QAccessibleInterface *plainInterfaceWhileNobodyListens(const QString &className, QObject *object)
{
    if (QAccessible::isActive() || className != QLatin1String("QsciScintilla")
        || !object->isWidgetType())
        return nullptr;
    return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::EditableText);
}

// Small enough that a stop asked for between pieces is obeyed within a few tens of
// milliseconds, big enough that loading in pieces costs nothing measurable.
constexpr qsizetype pieceSize = 8 << 20;

// What the user sees of a document that lives in the control rather than in the document.
struct ViewState
{
    long anchor;
    long caret;
    long firstVisibleLine;
    long xOffset;
};

ViewState viewState(const QsciScintilla *control)
{
    return { send(control, QsciScintillaBase::SCI_GETANCHOR),
             send(control, QsciScintillaBase::SCI_GETCURRENTPOS),
             send(control, QsciScintillaBase::SCI_GETFIRSTVISIBLELINE),
             send(control, QsciScintillaBase::SCI_GETXOFFSET) };
}

void restoreViewState(QsciScintilla *control, const ViewState &view)
{
    send(control, QsciScintillaBase::SCI_SETSELECTION, view.caret, view.anchor);
    send(control, QsciScintillaBase::SCI_SETFIRSTVISIBLELINE, view.firstVisibleLine);
    send(control, QsciScintillaBase::SCI_SETXOFFSET, view.xOffset);
}

} // namespace

QtEditor::QtEditor(QsciScintilla *control) : m_control(control) { }

void QtEditor::configure(QsciScintilla *control)
{
    static const bool plainInterfaceInstalled =
            (QAccessible::installFactory(plainInterfaceWhileNobodyListens), true);
    Q_UNUSED(plainInterfaceInstalled);
    control->setUtf8(true);
    control->setWrapMode(QsciScintilla::WrapNone);
    control->setFolding(QsciScintilla::NoFoldStyle);
    for (int margin = 0; margin < 5; ++margin)
        control->setMarginWidth(margin, 0);
    control->setFont(QApplication::font());
    const QPalette palette = QApplication::palette();
    control->setPaper(palette.color(QPalette::Base));
    control->setColor(palette.color(QPalette::Text));
    control->setSelectionBackgroundColor(palette.color(QPalette::Highlight));
    control->setSelectionForegroundColor(palette.color(QPalette::HighlightedText));
    control->setCaretForegroundColor(palette.color(QPalette::Text));
    control->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    control->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    send(control, QsciScintillaBase::SCI_SETSCROLLWIDTHTRACKING, 1);
    send(control, QsciScintillaBase::SCI_SETSCROLLWIDTH, 1);
    // Redo answers to both of the platform's keys, Ctrl+Shift+Z and Ctrl+Y.
    if (QsciCommand *redo = control->standardCommands()->find(QsciCommand::Redo))
        redo->setAlternateKey(Qt::CTRL | Qt::SHIFT | Qt::Key_Z);
    // For every insertion and deletion the control tells its accessibility layer, which counts
    // the characters from the start of the document each time: one key typed at the end of a
    // 100 MiB text took 1.7 s. Without an assistive technology listening, the control reports
    // only that a change is coming (SCEN_CHANGE still fires; QsciScintilla::textChanged() not).
    send(control, QsciScintillaBase::SCI_SETMODEVENTMASK,
         QAccessible::isActive() ? QsciScintillaBase::SC_MODEVENTMASKALL
                                 : QsciScintillaBase::SC_MOD_BEFOREINSERT
                                         | QsciScintillaBase::SC_MOD_BEFOREDELETE);
    // Pasted text takes the document's own line ends, as typed text does.
    send(control, QsciScintillaBase::SCI_SETPASTECONVERTENDINGS, 1);
}

QByteArray QtEditor::text() const
{
    return textView().toByteArray();
}

QByteArrayView QtEditor::textView() const
{
    const long length = send(m_control, QsciScintillaBase::SCI_GETLENGTH);
    if (length == 0)
        return {};
    // The control moves its gap to the end once, then hands out its own contiguous buffer.
    const auto *data = reinterpret_cast<const char *>(
            send(m_control, QsciScintillaBase::SCI_GETCHARACTERPOINTER));
    return QByteArrayView(data, length);
}

void QtEditor::setText(QByteArrayView bytes)
{
    asOneUndoStep(m_control, [&] {
        send(m_control, QsciScintillaBase::SCI_SETTARGETRANGE, 0,
             send(m_control, QsciScintillaBase::SCI_GETLENGTH));
        // With a length the control takes NUL bytes too, which the C-string setters stop at.
        // The control asserts on a null pointer even for zero bytes.
        m_control->SendScintilla(QsciScintillaBase::SCI_REPLACETARGET, bytes.size(),
                                 bytes.isEmpty() ? "" : bytes.data());
        send(m_control, QsciScintillaBase::SCI_GOTOPOS, 0);
    });
}

QByteArray QtEditor::selectedBytes() const
{
    const long start = send(m_control, QsciScintillaBase::SCI_GETSELECTIONSTART);
    const long end = send(m_control, QsciScintillaBase::SCI_GETSELECTIONEND);
    if (end <= start)
        return {};
    const auto *data = reinterpret_cast<const char *>(
            send(m_control, QsciScintillaBase::SCI_GETRANGEPOINTER, start, end - start));
    return QByteArray(data, end - start);
}

void QtEditor::replaceSelection(QByteArrayView bytes)
{
    asOneUndoStep(m_control, [&] {
        send(m_control, QsciScintillaBase::SCI_TARGETFROMSELECTION);
        m_control->SendScintilla(QsciScintillaBase::SCI_REPLACETARGET, bytes.size(),
                                 bytes.isEmpty() ? "" : bytes.data());
        send(m_control, QsciScintillaBase::SCI_GOTOPOS,
             send(m_control, QsciScintillaBase::SCI_GETTARGETEND));
    });
}

LineEnd QtEditor::lineEnd() const
{
    switch (m_control->eolMode()) {
    case QsciScintilla::EolUnix:
        return LineEnd::Lf;
    case QsciScintilla::EolMac:
        return LineEnd::Cr;
    case QsciScintilla::EolWindows:
        break;
    }
    return LineEnd::CrLf;
}

void QtEditor::setLineEnd(LineEnd lineEnd)
{
    switch (lineEnd) {
    case LineEnd::Lf:
        m_control->setEolMode(QsciScintilla::EolUnix);
        break;
    case LineEnd::Cr:
        m_control->setEolMode(QsciScintilla::EolMac);
        break;
    case LineEnd::CrLf:
        m_control->setEolMode(QsciScintilla::EolWindows);
        break;
    }
}

bool QtEditor::loadDocument(QByteArrayView bytes, LineEnd lineEnd, const CarryOn &carryOn)
{
    // A fresh document with no per-character styling (nothing here is styled) halves the memory
    // a large file needs, and loading it records no undo history.
    int options = QsciScintillaBase::SC_DOCUMENTOPTION_STYLES_NONE;
    if (bytes.size() > std::numeric_limits<int>::max() / 2)
        options |= QsciScintillaBase::SC_DOCUMENTOPTION_TEXT_LARGE;
    // One byte of room more than the text: an insertion that fills the buffer exactly makes the
    // control reallocate it at twice the size and copy the whole text over.
    auto *loader = reinterpret_cast<ScintillaLoader *>(
            send(m_control, QsciScintillaBase::SCI_CREATELOADER, bytes.size() + 1, options));
    if (!loader)
        return false;
    // Swapping documents clears the selection and may scroll; a load that does not finish must
    // give the user back the view they had.
    const ViewState oldView = viewState(m_control);
    void *oldDocument =
            reinterpret_cast<void *>(send(m_control, QsciScintillaBase::SCI_GETDOCPOINTER));
    m_control->SendScintilla(QsciScintillaBase::SCI_ADDREFDOCUMENT, 0UL, oldDocument);
    // The new document goes in while still empty and gets its code page then: setting the code
    // page of a full document makes the control index every line of it a second time.
    void *document = loader->ConvertToDocument();
    m_control->SendScintilla(QsciScintillaBase::SCI_SETDOCPOINTER, 0UL, document);
    // The control now holds its own reference; drop the loader's.
    m_control->SendScintilla(QsciScintillaBase::SCI_RELEASEDOCUMENT, 0UL, document);
    configure(m_control);
    // `carryOn` may handle events, a progress dialog's among them; the half-loaded text must not
    // be painted meanwhile.
    const bool wasUpdating = m_control->updatesEnabled();
    if (carryOn)
        m_control->setUpdatesEnabled(false);
    // The loader has turned undo collection off, so the text goes in without a history. The
    // control would also hand the whole text to its listeners, one copy of it in UTF-16 and one
    // in UTF-8 for its accessibility layer; nobody needs them for a new document.
    const long eventMask = send(m_control, QsciScintillaBase::SCI_GETMODEVENTMASK);
    send(m_control, QsciScintillaBase::SCI_SETMODEVENTMASK, 0);
    bool loaded = true;
    for (qsizetype done = 0; loaded && done < bytes.size();) {
        const qsizetype piece = std::min(pieceSize, bytes.size() - done);
        loaded = loader->AddData(bytes.data() + done, piece) == statusOk;
        done += piece;
        loaded = loaded && (!carryOn || carryOn(done, bytes.size()));
    }
    send(m_control, QsciScintillaBase::SCI_SETMODEVENTMASK, eventMask);
    if (!loaded) {
        m_control->SendScintilla(QsciScintillaBase::SCI_SETDOCPOINTER, 0UL, oldDocument);
        m_control->SendScintilla(QsciScintillaBase::SCI_RELEASEDOCUMENT, 0UL, oldDocument);
        configure(m_control);
        restoreViewState(m_control, oldView);
        m_control->setUpdatesEnabled(wasUpdating);
        return false;
    }
    m_control->SendScintilla(QsciScintillaBase::SCI_RELEASEDOCUMENT, 0UL, oldDocument);
    // Edits made after the load must be undoable; the loader leaves collection off.
    send(m_control, QsciScintillaBase::SCI_SETUNDOCOLLECTION, 1);
    send(m_control, QsciScintillaBase::SCI_EMPTYUNDOBUFFER);
    send(m_control, QsciScintillaBase::SCI_GOTOPOS, 0);
    setLineEnd(lineEnd);
    m_control->setUpdatesEnabled(wasUpdating);
    return true;
}

} // namespace host
