#pragma once

#include <QList>
#include <QSizeF>
#include <QString>
#include <QStringView>

#include <functional>

namespace host {

// What a printer operation reports: done, or the reason it failed.
struct PrinterStatus
{
    bool ok = true;
    QString reason; // empty when ok, and when the printing service did not answer
    bool unanswered = false; // the caller gave up waiting for the printing service

    static PrinterStatus failure(const QString &reason) { return { false, reason }; }
    static PrinterStatus noAnswer() { return { false, QString(), true }; }
};

// Asked every few tens of milliseconds for as long as the printing service keeps a caller
// waiting: true to wait on, false to give up.
using KeepWaiting = std::function<bool()>;

// What the printing service says about its default printer.
struct DefaultPrinter
{
    enum class Service { Answered, NotRunning, Unanswered };
    Service service = Service::Answered;
    QString name; // empty when no printer is the default
    bool anyInstalled = false;
    bool stopped = false; // holds its jobs in its queue until someone starts it again
    QSizeF paper; // the printer's default paper in millimetres; empty when unknown
};

// The text area of the paper and the pitch of its lines in the current font (the view's rule: the
// font's line spacing, whatever fallback fonts a line needs), in the printer's units.
struct PrintArea
{
    QSizeF size;
    qreal lineHeight = 0;
};

// A piece of a line drawn with its left edge at `x` from the text area's left edge, ordered as a
// paragraph of the given direction. It holds no tab or line break.
struct PrintRun
{
    QStringView text;
    qreal x = 0;
    bool rightToLeft = false;
};
using PrintLine = QList<PrintRun>;

// The system's default printer, painting pages that the caller has laid out. The object lives as
// long as the program; it prints one document at a time.
class Printer
{
public:
    virtual ~Printer() = default;

    // The title of the next document, shown in the print queue.
    virtual void setDocumentName(const QString &name) = 0;

    // Asks the printing service for its default printer. The caller's window is never held: the
    // question is asked in slices, and keepWaiting decides after each whether to go on.
    virtual DefaultPrinter findDefaultPrinter(const KeepWaiting &keepWaiting) = 0;

    // Opens a document for the printer in the current font when none is open. On failure no
    // document is open.
    [[nodiscard]] virtual PrinterStatus startDocument(const DefaultPrinter &printer) = 0;
    // The open document's text area and line height.
    virtual PrintArea area() const = 0;
    // The width of text in the open document's font.
    virtual qreal textWidth(QStringView text) const = 0;
    // Paints the next page of the open document: one line below the other from the top of the
    // text area, each a line pitch below the one before, every glyph on the line's baseline at
    // the font's ascent. On failure the document is dropped and nothing reaches the spooler.
    [[nodiscard]] virtual PrinterStatus printPage(const QList<PrintLine> &lines) = 0;
    // Drops the open document: nothing of it reaches the spooler.
    virtual void abandonDocument() = 0;

    // The size of the current font, for output that follows in this document.
    virtual void setFontSize(float points) = 0;

    // Finishes the open document and hands it to the spooler, waiting on it as
    // findDefaultPrinter() does; fails when the spooler does not take it or keepWaiting gives up,
    // and then no job is left in the queue. Does nothing when no document is open. The next
    // document starts in the default font again.
    [[nodiscard]] virtual PrinterStatus endDoc(const KeepWaiting &keepWaiting) = 0;
};

} // namespace host
