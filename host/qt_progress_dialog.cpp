#include "host/qt_progress_dialog.h"

#include "host/file_name.h"

#include <QCoreApplication>

#include <QProgressDialog>

namespace host {

namespace {

// Work that ends sooner than this shows no dialog at all: a flash of one would only distract.
constexpr int showAfterMs = 500;
// A wait for something outside the program (a printer, a slow disk) shows sooner: nothing moves
// meanwhile, and the user should see why the window does not answer and be able to stop it.
constexpr int showWaitAfterMs = 150;
// A busy bar's animation and the Cancel button need events; handled this often, they cost the
// work nothing.
constexpr int eventsEveryMs = 40;

} // namespace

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
    m_dialog->setLabelText(displayFileName(label));
    // Named as what it shows, so that a window list and a screen reader have something to say.
    m_dialog->setWindowTitle(displayFileName(label));
    m_dialog->setRange(0, total);
    m_dialog->setMinimumDuration(showAfterMs);
    m_dialog->setValue(0);
    m_started.start();
    m_lastEvents.start();
    m_waiting.invalidate();
}

bool QtProgressDialog::advance(int done)
{
    if (!m_dialog)
        return true;
    if (m_dialog->maximum() == 0) {
        showOnceElapsed(m_started, showAfterMs);
        if (m_dialog->isVisible() && m_lastEvents.elapsed() >= eventsEveryMs) {
            m_lastEvents.start();
            QCoreApplication::processEvents();
        }
        return m_dialog && !m_dialog->wasCanceled();
    }
    // Once shown, the dialog handles pending events here, the click on Cancel among them.
    m_dialog->setValue(done);
    return !m_dialog->wasCanceled();
}

bool QtProgressDialog::wait()
{
    if (!m_dialog)
        return true;
    // A wait may last long, and nothing moves the bar meanwhile, so the dialog would never show by
    // itself.
    if (!m_waiting.isValid())
        m_waiting.start();
    showOnceElapsed(m_waiting, showWaitAfterMs);
    // Until the dialog stands in front of the window and takes its input, the user's input waits,
    // so that no other command starts in the middle of this one; the window still repaints.
    QCoreApplication::processEvents(
        m_dialog->isVisible() ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
    return !m_dialog || !m_dialog->wasCanceled();
}

// QProgressDialog shows itself only when its value moves, which neither a busy bar's nor a wait's
// does, so these show it by hand.
void QtProgressDialog::showOnceElapsed(const QElapsedTimer &since, int milliseconds)
{
    if (!m_dialog->isVisible() && since.elapsed() >= milliseconds) {
        m_dialog->resize(m_dialog->sizeHint());
        m_dialog->show();
    }
}

void QtProgressDialog::end()
{
    delete m_dialog.data();
}

} // namespace host
