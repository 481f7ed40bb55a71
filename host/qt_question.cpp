/*
 * Shows a modal question box owned by the given window and reports yes only when the user clicks
 * the go-on button.
 */
#include "host/qt_question.h"

#include "host/qt_message_text.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace host {

QtQuestion::QtQuestion(QWidget *owner)
    : m_owner(owner)
{
}

bool QtQuestion::ask(const QString &text, const QString &goOn)
{
    QMessageBox box(QMessageBox::Question, QApplication::applicationName(), text,
        QMessageBox::NoButton, m_owner);
    setMessageText(box, text);
    box.setObjectName(QStringLiteral("questionBox"));
    QPushButton *goOnButton = box.addButton(goOn, QMessageBox::AcceptRole);
    QPushButton *cancel = box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    // Cancel, Escape and closing the window all leave something other than goOnButton here, so
    // each of them gives false.
    return box.clickedButton() == goOnButton;
}

} // namespace host
