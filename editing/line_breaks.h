#pragma once

#include <QString>

namespace editing {

// The clipboard speaks LF; the document speaks its own convention. These convert between them.
QString toClipboardLineBreaks(QString text);
QString toDocumentLineBreaks(QString text, const QString &lineEnd);

} // namespace editing
