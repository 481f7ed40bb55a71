#pragma once

// The text of the program's message boxes, made to fit them: a message names files by their whole
// path, and a path of a few thousand characters would run off the box's edge.

#include <QString>

class QFontMetrics;
class QMessageBox;

namespace host {

// Each word of `text` (a run without spaces or line breaks) wider than `width` pixels, cut in
// the middle with an ellipsis; a path keeps its last part, the file's own name, whole when that
// part is narrow enough. Everything else stays as it is.
QString elideLongWords(const QString &text, const QFontMetrics &metrics, int width);

// Sets `text` on the box as a person can read it: file names shown as best they can be (see
// host/file_name.h) and long words cut to the width the box wraps its text to on its screen.
void setMessageText(QMessageBox &box, const QString &text);

} // namespace host
