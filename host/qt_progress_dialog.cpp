#include "host/qt_progress_dialog.h"

#include "host/file_name.h"

#include <QCoreApplication>

#include <QProgressDialog>

namespace host {

namespace {

constexpr int showAfterMs = 500;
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
    m_dialog->setRange(0, total);
    m_dialog->setMinimumDuration(showAfterMs);
    m_dialog->setValue(0);
    m_started.start();
    m_lastEvents.start();
}

bool QtProgressDialog::advance(int done)
{
    if (!m_dialog)
        return true;
    if (m_dialog->maximum() == 0) {
        // QProgressDialog shows itself only when its value moves, which a busy bar's never does.
        if (!m_dialog->isVisible() && m_started.elapsed() >= showAfterMs) {
            m_dialog->resize(m_dialog->sizeHint());
            m_dialog->show();
        }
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

void QtProgressDialog::end()
{
    delete m_dialog.data();
}

} // namespace host
