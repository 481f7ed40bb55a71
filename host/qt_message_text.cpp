#include "host/qt_message_text.h"

#include "host/file_name.h"

#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>

#include <algorithm>

namespace host {

namespace {

QString elideWord(const QString &word, const QFontMetrics &metrics, int width)
{
    if (metrics.horizontalAdvance(word) <= width)
        return word;
    const qsizetype slash = word.lastIndexOf(QLatin1Char('/'), -2);
    const QString name = slash > 0 ? word.mid(slash) : QString();
    const int nameWidth = metrics.horizontalAdvance(name);
    // The folders give way first, but keep a little of their start to show where the file is.
    if (!name.isEmpty() && nameWidth <= width * 2 / 3) {
        return metrics.elidedText(word.left(slash), Qt::ElideMiddle, width - nameWidth) + name;
    }
    return metrics.elidedText(word, Qt::ElideMiddle, width);
}

} // namespace

QString elideLongWords(const QString &text, const QFontMetrics &metrics, int width)
{
    QString fitted;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text.at(i) != QLatin1Char(' ') && text.at(i) != QLatin1Char('\n'))
            continue;
        fitted += elideWord(text.mid(start, i - start), metrics, width);
        if (i < text.size())
            fitted += text.at(i);
        start = i + 1;
    }
    return fitted;
}

void setMessageText(QMessageBox &box, const QString &text)
{
    // The width QMessageBox wraps its text to (half the screen, at most 500 pixels), less its icon
    // and margins.
    const QScreen *screen = box.screen();
    const int screenWidth = screen ? screen->availableGeometry().width() : 800;
    const int width = std::min(screenWidth / 2, 500) - 100;
    box.setText(elideLongWords(displayFileName(text), box.fontMetrics(), width));
}

} // namespace host
