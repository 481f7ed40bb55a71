#pragma once

#include "host/printer.h"

#include <QFont>
#include <QHash>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QFontMetricsF;
class QPainter;
class QPdfWriter;
class QTemporaryFile;

namespace host {

class ServiceThread;

// Prints on the system's default printer: paints the pages it is given with QPainter into a PDF
// (margins of 2 cm, no header or footer) and hands that file to CUPS itself, because Qt's own
// hand-over reports success even when the spooler refused the job. It talks to CUPS over a
// connection of its own whose waits come back to the caller in slices, since Qt's printer
// classes and CUPS's default connection wait minutes for a service that does not answer.
class QtPrinter : public Printer
{
public:
    // Text is printed in the family of editorFont at defaultFontSize points.
    explicit QtPrinter(const QFont &editorFont);
    ~QtPrinter() override;

    static constexpr float defaultFontSize = 10;

    void setDocumentName(const QString &name) override;
    DefaultPrinter findDefaultPrinter(const KeepWaiting &keepWaiting) override;
    PrinterStatus startDocument(const DefaultPrinter &printer) override;
    PrintArea area() const override;
    qreal textWidth(QStringView text) const override;
    PrinterStatus printPage(const QList<PrintLine> &lines) override;
    void abandonDocument() override;
    void setFontSize(float points) override;
    PrinterStatus endDoc(const KeepWaiting &keepWaiting) override;

private:
    using Exchange
        = std::function<void(const std::atomic<bool> &unwanted, const std::atomic<bool> &closing)>;
    // Runs an exchange with the printing service off the caller's thread and waits for it as
    // keepWaiting wishes; false when keepWaiting gave up first.
    bool awaitService(const Exchange &exchange, const KeepWaiting &keepWaiting);

    std::vector<std::unique_ptr<ServiceThread>> m_services; // still talking to the service
    QFont m_font;
    float m_fontSize = defaultFontSize;
    QString m_documentName;
    QString m_printerName;
    std::unique_ptr<QTemporaryFile> m_spoolFile;
    std::unique_ptr<QPdfWriter> m_printer;
    std::unique_ptr<QPainter> m_painter;
    std::unique_ptr<QFontMetricsF> m_metrics; // of the open document's font on its printer
    mutable QHash<char16_t, qreal> m_charWidths; // a long word is measured a character at a time
    int m_pages = 0; // painted in the open document
};

} // namespace host
