/*
 * Converts line breaks: CR LF and then any lone CR become LF, so a CR LF yields one LF; LF then
 * becomes the document's line end.
 */
#include "editing/line_breaks.h"

namespace editing {

QString toClipboardLineBreaks(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

QString toDocumentLineBreaks(QString text, const QString &lineEnd)
{
    text = toClipboardLineBreaks(std::move(text));
    if (lineEnd != QLatin1String("\n"))
        text.replace(QLatin1Char('\n'), lineEnd);
    return text;
}

} // namespace editing
