#include "host/qt_progress_dialog.h"

#include <QCoreApplication>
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
    m_waiting.invalidate();
}

bool QtProgressDialog::advance(int done)
{
    if (!m_dialog)
        return true;
    // Once shown, the dialog handles pending events here, the click on Cancel among them.
    m_dialog->setValue(done);
    return !m_dialog->wasCanceled();
}

bool QtProgressDialog::wait()
{
    if (!m_dialog)
        return true;
    // A wait may last long, and nothing moves the bar meanwhile, so the dialog would never show by
    // itself: after a moment's wait it shows, so that the user sees why and can stop.
    constexpr int showAfterMilliseconds = 150;
    if (!m_waiting.isValid())
        m_waiting.start();
    if (!m_dialog->isVisible() && m_waiting.elapsed() >= showAfterMilliseconds)
        m_dialog->show();
    // Until the dialog stands in front of the window and takes its input, the user's input waits,
    // so that no other command starts in the middle of this one; the window still repaints.
    QCoreApplication::processEvents(
        m_dialog->isVisible() ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
    return !m_dialog || !m_dialog->wasCanceled();
}

void QtProgressDialog::end()
{
    delete m_dialog.data();
}

} // namespace host
