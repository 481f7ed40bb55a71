#pragma once

#include "host/progress.h"

#include <QElapsedTimer>
#include <QPointer>

class QProgressDialog;
class QWidget;

namespace host {

// A progress dialog with Cancel, modal to its window, that appears only when the work lasts more
// than half a second, or sooner when it waits for something outside the program; a busy bar for
// work of unknown length.
class QtProgressDialog : public Progress
{
public:
    explicit QtProgressDialog(QWidget *parent);
    ~QtProgressDialog() override;

    void begin(const QString &label, int total) override;
    bool advance(int done) override;
    bool wait() override;
    void end() override;

private:
    void showOnceElapsed(const QElapsedTimer &since, int milliseconds);

    QWidget *m_parent;
    QPointer<QProgressDialog> m_dialog;
    QElapsedTimer m_started;
    QElapsedTimer m_lastEvents;
    QElapsedTimer m_waiting; // since the first wait of this piece of work
};

} // namespace host
