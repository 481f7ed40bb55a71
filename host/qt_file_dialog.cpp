#include "host/qt_file_dialog.h"

#include <QFileDialog>
#include <QFileInfo>

namespace host {

QtFileDialog::QtFileDialog(QWidget *parent) : m_dialog(new QFileDialog(parent))
{
    m_dialog->setObjectName(QStringLiteral("CommonDialog1"));
    // Qt's own dialog looks and types the same on every desktop; it asks before replacing a file.
    m_dialog->setOption(QFileDialog::DontUseNativeDialog);
}

bool QtFileDialog::showOpen()
{
    m_dialog->setAcceptMode(QFileDialog::AcceptOpen);
    m_dialog->setFileMode(QFileDialog::ExistingFile);
    return show();
}

bool QtFileDialog::showSave()
{
    m_dialog->setAcceptMode(QFileDialog::AcceptSave);
    m_dialog->setFileMode(QFileDialog::AnyFile);
    return show();
}

bool QtFileDialog::show()
{
    if (!m_fileName.isEmpty()) {
        m_dialog->setDirectory(QFileInfo(m_fileName).absolutePath());
        m_dialog->selectFile(m_fileName);
    } else {
        m_dialog->selectFile(QString());
    }
    if (m_dialog->exec() != QDialog::Accepted || m_dialog->selectedFiles().isEmpty())
        return false;
    m_fileName = m_dialog->selectedFiles().constFirst();
    return true;
}

} // namespace host
