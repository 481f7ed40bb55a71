#include "host/qt_file_dialog.h"

#include "host/file_name.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>

namespace host {

QtFileDialog::QtFileDialog(QWidget *parent)
    : m_parent(parent)
{
}

QFileDialog *QtFileDialog::dialog()
{
    // Made on first use: the dialog and its file system model cost the program's start time and
    // memory, which a user who never opens or saves a file should not pay.
    if (!m_dialog) {
        m_dialog = new QFileDialog(m_parent);
        m_dialog->setObjectName(QStringLiteral("CommonDialog1"));
        // Qt's own dialog looks and types the same on every desktop; it asks before replacing.
        m_dialog->setOption(QFileDialog::DontUseNativeDialog);
    }
    return m_dialog;
}

bool QtFileDialog::showOpen()
{
    dialog()->setAcceptMode(QFileDialog::AcceptOpen);
    m_dialog->setFileMode(QFileDialog::ExistingFile);
    return show();
}

bool QtFileDialog::showSave()
{
    dialog()->setAcceptMode(QFileDialog::AcceptSave);
    m_dialog->setFileMode(QFileDialog::AnyFile);
    return show();
}

bool QtFileDialog::show()
{
    // The dialog reads names through the locale's codec, which has no room for a byte that is not
    // UTF-8: it gets the name as a person reads it, and an answer left as proposed means the
    // stored name.
    const QString shown = displayFileName(m_fileName);
    if (!m_fileName.isEmpty()) {
        m_dialog->setDirectory(QFileInfo(shown).absolutePath());
        m_dialog->selectFile(shown);
    } else {
        m_dialog->selectFile(QString());
    }
    const QString proposed = m_dialog->selectedFiles().value(0);
    const int answer = m_dialog->exec();
    // Enter can close the dialog while its file name completer is showing its list; the list
    // would stay on screen and keep the keyboard.
    while (QWidget *popup = QApplication::activePopupWidget())
        popup->close();
    if (answer != QDialog::Accepted || m_dialog->selectedFiles().isEmpty())
        return false;
    const QString chosen = m_dialog->selectedFiles().constFirst();
    if (shown == m_fileName || chosen != proposed)
        m_fileName = chosen;
    return true;
}

} // namespace host
