/*
 * Shows a modal box that asks what to do with recovered text and maps the button clicked to one of
 * the three answers.
 */
#include "host/qt_recovery_question.h"

#include "host/qt_message_text.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace host {

QtRecoveryQuestion::QtRecoveryQuestion(QWidget *owner)
    : m_owner(owner)
{
}

RecoveryQuestion::Answer QtRecoveryQuestion::ask(const QString &text)
{
    QMessageBox box(QMessageBox::Question, QApplication::applicationName(), text,
        QMessageBox::NoButton, m_owner);
    setMessageText(box, text);
    box.setObjectName(QStringLiteral("recoveryQuestion"));
    QPushButton *recover = box.addButton(QObject::tr("&Recover"), QMessageBox::AcceptRole);
    // DestructiveRole makes the platform style place and mark Discard as the button that deletes.
    QPushButton *discard = box.addButton(QObject::tr("&Discard"), QMessageBox::DestructiveRole);
    QPushButton *later = box.addButton(QObject::tr("&Not Now"), QMessageBox::RejectRole);
    box.setDefaultButton(recover);
    // Escape clicks Not Now, so the journal is kept rather than deleted.
    box.setEscapeButton(later);
    box.exec();
    if (box.clickedButton() == recover)
        return Answer::Recover;
    if (box.clickedButton() == discard)
        return Answer::Discard;
    // Any other outcome, Not Now or a box closed without a click, falls through to Later.
    return Answer::Later;
}

} // namespace host
