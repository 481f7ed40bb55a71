#pragma once

#include "host/printer.h"

#include <QFont>
#include <memory>

class QPainter;
class QPrinter;
class QTemporaryFile;
class QWidget;

namespace host {

// Prints on the system's default printer: lays the text out with QPainter into a PDF (margins of
// 2 cm, lines wrapped to the page width, pages broken as they fill, no header or footer) and hands
// that file to CUPS itself, because Qt's own hand-over reports success even when the spooler
// refused the job.
class QtPrinter : public Printer
{
public:
    // Text is printed in the family of editorFont at defaultFontSize points. The window is blocked
    // by the progress dialog of a job expected to take longer than progressDelay milliseconds.
    explicit QtPrinter(QWidget *window, const QFont &editorFont, int progressDelay = 1500);
    ~QtPrinter() override;

    static constexpr float defaultFontSize = 10;

    void setDocumentName(const QString &name) override;
    PrinterStatus print(const QString &item) override;
    void setFontSize(float points) override;
    PrinterStatus endDoc() override;

private:
    PrinterStatus startDocument();
    void abandonDocument();

    QWidget *m_window;
    int m_progressDelay;
    QFont m_font;
    float m_fontSize = defaultFontSize;
    QString m_documentName;
    QString m_printerName;
    std::unique_ptr<QTemporaryFile> m_spoolFile;
    std::unique_ptr<QPrinter> m_printer;
    std::unique_ptr<QPainter> m_painter;
    qreal m_y = 0; // the print position, from the top of the current page's text area
};

} // namespace host
