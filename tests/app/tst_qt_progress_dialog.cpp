// The progress dialog adapter offscreen: it stays hidden for short work, shows itself once the
// work has lasted half a second, and its Cancel reaches the work while the work runs; work of
// unknown length shows a busy bar in the same way.
#include "host/qt_progress_dialog.h"

#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>

class TestQtProgressDialog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void showsAfterHalfASecondAndCancelStopsTheWork();
    void busyBarShowsThoughItNeverMoves();
};

void TestQtProgressDialog::showsAfterHalfASecondAndCancelStopsTheWork()
{
    QWidget window;
    window.resize(300, 200);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    host::QtProgressDialog progress(&window);

    progress.begin(QStringLiteral("Opening big.txt"), 100);
    auto *dialog = window.findChild<QProgressDialog *>(QStringLiteral("progressDialog"));
    QVERIFY(dialog);
    QVERIFY(progress.advance(10));
    QVERIFY(!dialog->isVisible());
    // The work runs on without handling events, as Open and Save do.
    QThread::msleep(600);
    QVERIFY(progress.advance(20));
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->windowModality(), Qt::WindowModal);
    QCOMPARE(dialog->labelText(), QStringLiteral("Opening big.txt"));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Opening big.txt"));

    // The click arrives while the work is busy, and is handled in its next advance().
    auto *cancel = dialog->findChild<QPushButton *>();
    QVERIFY(cancel);
    QTimer::singleShot(0, cancel, [cancel] { QTest::mouseClick(cancel, Qt::LeftButton); });
    QVERIFY(!progress.advance(30));
    QVERIFY(!progress.advance(40));
    progress.end();
    QVERIFY(!window.findChild<QProgressDialog *>());

    // A cancel belongs to its own piece of work; quick work shows nothing.
    progress.begin(QStringLiteral("Saving big.txt"), 100);
    QVERIFY(progress.advance(50));
    QVERIFY(progress.advance(100));
    dialog = window.findChild<QProgressDialog *>(QStringLiteral("progressDialog"));
    QVERIFY(dialog && !dialog->isVisible());
    progress.end();
}

void TestQtProgressDialog::busyBarShowsThoughItNeverMoves()
{
    QWidget window;
    window.resize(300, 200);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    host::QtProgressDialog progress(&window);

    // Known at first, then of unknown length, as a file that says it is empty but streams.
    progress.begin(QStringLiteral("Opening pagemap"), 100);
    QVERIFY(progress.advance(0));
    progress.begin(QStringLiteral("Opening pagemap"), 0);
    auto *dialog = window.findChild<QProgressDialog *>(QStringLiteral("progressDialog"));
    QVERIFY(dialog);
    QCOMPARE(window.findChildren<QProgressDialog *>().size(), 1);
    QCOMPARE(dialog->maximum(), 0);
    QVERIFY(progress.advance(0));
    QVERIFY(!dialog->isVisible());
    // The work runs on without handling events, and the bar's value stays where it is.
    QThread::msleep(600);
    QVERIFY(progress.advance(0));
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->windowModality(), Qt::WindowModal);

    auto *cancel = dialog->findChild<QPushButton *>();
    QVERIFY(cancel);
    QTimer::singleShot(0, cancel, [cancel] { QTest::mouseClick(cancel, Qt::LeftButton); });
    // Events are handled a few times a second, so the click arrives within a few advances.
    bool stopped = false;
    for (int i = 0; i < 100 && !stopped; ++i) {
        QThread::msleep(10);
        stopped = !progress.advance(0);
    }
    QVERIFY(stopped);
    progress.end();
    QVERIFY(!window.findChild<QProgressDialog *>());
}

QTEST_MAIN(TestQtProgressDialog)
#include "tst_qt_progress_dialog.moc"
