#pragma once

#include <QString>

namespace host {

// What a printer operation reports: done, or the reason it failed.
struct PrinterStatus
{
    bool ok = true;
    QString reason; // empty when ok

    static PrinterStatus failure(const QString &reason) { return { false, reason }; }
};

// The system's default printer, seen as a stream of printed items. The first item starts a
// document; endDoc() hands it to the spooler. The object lives as long as the program.
class Printer
{
public:
    virtual ~Printer() = default;

    // The title of the next document, shown in the print queue.
    virtual void setDocumentName(const QString &name) = 0;

    // Prints the item from the current print position in the current font, breaking its lines at
    // CR LF, LF and CR; starts a document when none is open. On failure no document stays open
    // and nothing reaches the spooler.
    [[nodiscard]] virtual PrinterStatus print(const QString &item) = 0;

    // The size of the current font, for output that follows in this document.
    virtual void setFontSize(float points) = 0;

    // Finishes the open document and hands it to the spooler; fails when the spooler does not
    // take it. Does nothing when no document is open. The next document starts in the default
    // font again.
    [[nodiscard]] virtual PrinterStatus endDoc() = 0;
};

} // namespace host
