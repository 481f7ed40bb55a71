#include "host/qt_progress_dialog.h"

#include <QProgressDialog>

namespace host {

QtProgressDialog::QtProgressDialog(QWidget *parent)
    : m_parent(parent)
{
}

QtProgressDialog::~QtProgressDialog()
{
    end();
}

// A new dialog for each piece of work: a dialog starts its timer when it is made, and an idle
// one kept for later would show itself when that timer runs out.
void QtProgressDialog::begin(const QString &label, int total)
{
    end();
    m_dialog = new QProgressDialog(m_parent);
    m_dialog->setObjectName(QStringLiteral("progressDialog"));
    m_dialog->setWindowModality(Qt::WindowModal);
    m_dialog->setAutoReset(false);
    m_dialog->setAutoClose(false);
    m_dialog->setLabelText(label);
    m_dialog->setRange(0, total);
    m_dialog->setMinimumDuration(500);
    m_dialog->setValue(0);
}

bool QtProgressDialog::advance(int done)
{
    if (!m_dialog)
        return true;
    // Once shown, the dialog handles pending events here, the click on Cancel among them.
    m_dialog->setValue(done);
    return !m_dialog->wasCanceled();
}

void QtProgressDialog::end()
{
    delete m_dialog.data();
}

} // namespace host
