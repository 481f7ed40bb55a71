// The Qt file dialog adapter, offscreen: one dialog named CommonDialog1 for Open and Save, opening
// on the last file name, asking before replacing a file, and keeping the name on a cancel.

#include "host/qt_file_dialog.h"
#include "when_modal.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

// qobject_cast gives null when the active modal is not a file dialog, such as the replace
// question.
QFileDialog *shownDialog()
{
    return qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
}

void enter(QFileDialog *dialog, const QString &path)
{
    // The line edit only exists in Qt's own dialog, which the test checks is used instead of the
    // native one.
    auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    QVERIFY(edit);
    edit->setText(path); // typed keys would meet the completer; the end-to-end test types them
}

// As the dialog's own button does; QFileDialog::accept() is protected, QDialog's is not.
void accept(QFileDialog *dialog)
{
    static_cast<QDialog *>(dialog)->accept();
}

} // namespace

class FileDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void isOneDialogNamedCommonDialog1();
    void saveTakesTheTypedPathAndOpenStartsOnIt();
    void cancelKeepsTheLastFileName();
    void saveAsksBeforeReplacingAFile();

private:
    // One folder for the whole run, so each test picks its own file name.
    QTemporaryDir m_dir;
    QWidget *m_window = nullptr;
    host::QtFileDialog *m_dialog = nullptr;
};

void FileDialogTest::init()
{
    // The adapter gets the window as parent, so findChildren on the window finds the dialog it
    // makes.
    m_window = new QWidget;
    m_window->show();
    m_dialog = new host::QtFileDialog(m_window);
}

void FileDialogTest::cleanup()
{
    // The adapter goes before its parent window.
    delete m_dialog;
    delete m_window;
}

void FileDialogTest::isOneDialogNamedCommonDialog1()
{
    // Open and Save show the same instance, made when first needed.
    QVERIFY(m_window->findChildren<QFileDialog *>().isEmpty());
    QList<QFileDialog *> shown;
    for (int i = 0; i < 2; ++i) {
        whenModal([&] {
            shown << shownDialog();
            // Escape cancels, so the show call below returns false.
            QTest::keyClick(shownDialog(), Qt::Key_Escape);
        });
        // The first pass opens for Open, the second for Save.
        QVERIFY(i == 0 ? !m_dialog->showOpen() : !m_dialog->showSave());
    }
    QCOMPARE(shown.size(), 2);
    QCOMPARE(shown[0], shown[1]);
    const auto dialogs = m_window->findChildren<QFileDialog *>();
    QCOMPARE(dialogs.size(), 1);
    QCOMPARE(dialogs.constFirst(), shown[0]);
    QCOMPARE(dialogs.constFirst()->objectName(), QStringLiteral("CommonDialog1"));
    QVERIFY(dialogs.constFirst()->testOption(QFileDialog::DontUseNativeDialog));
    // Two cancels leave no file name.
    QCOMPARE(m_dialog->fileName(), QString());
}

void FileDialogTest::saveTakesTheTypedPathAndOpenStartsOnIt()
{
    const QString path = m_dir.filePath(QStringLiteral("typed.txt"));
    whenModal([&] {
        QCOMPARE(shownDialog()->acceptMode(), QFileDialog::AcceptSave);
        enter(shownDialog(), path);
        accept(shownDialog());
    });
    QVERIFY(m_dialog->showSave());
    QCOMPARE(m_dialog->fileName(), path);

    // Open is offered an existing file to show and accept.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QStringList offered;
    whenModal([&] {
        QCOMPARE(shownDialog()->acceptMode(), QFileDialog::AcceptOpen);
        offered = shownDialog()->selectedFiles();
        accept(shownDialog());
    });
    QVERIFY(m_dialog->showOpen());
    // Open starts with the name the save chose already selected.
    QCOMPARE(offered, QStringList { path });
    QCOMPARE(m_dialog->fileName(), path);
}

void FileDialogTest::cancelKeepsTheLastFileName()
{
    const QString path = m_dir.filePath(QStringLiteral("kept.txt"));
    whenModal([&] {
        enter(shownDialog(), path);
        accept(shownDialog());
    });
    QVERIFY(m_dialog->showSave());

    whenModal([&] {
        enter(shownDialog(), m_dir.filePath(QStringLiteral("other.txt")));
        QTest::keyClick(shownDialog(), Qt::Key_Escape);
    });
    // The cancel must not take the typed name.
    QVERIFY(!m_dialog->showOpen());
    QCOMPARE(m_dialog->fileName(), path);

    // The next dialog starts on the last file name again, not on the name typed and cancelled.
    QStringList offered;
    whenModal([&] {
        offered = shownDialog()->selectedFiles();
        // Closing through reject() rather than Escape, which the dialog treats as a cancel too.
        shownDialog()->reject();
    });
    QVERIFY(!m_dialog->showSave());
    QCOMPARE(offered, QStringList { path });
    QCOMPARE(m_dialog->fileName(), path);
}

void FileDialogTest::saveAsksBeforeReplacingAFile()
{
    const QString path = m_dir.filePath(QStringLiteral("exists.txt"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    // Answer No: the dialog stays open; then cancel it.
    QString question;
    whenModal([&] {
        QFileDialog *dialog = shownDialog();
        enter(dialog, path);
        // Queued before accept(), which shows the replace question modally and waits on it.
        whenModal([&, dialog] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            QVERIFY(box);
            question = box->text();
            box->button(QMessageBox::No)->click();
            // After No the file dialog stays up; this runs once the question has closed, checks
            // the dialog is still shown and cancels it.
            QTimer::singleShot(0, dialog, [dialog] {
                QVERIFY(dialog->isVisible());
                dialog->reject();
            });
        });
        accept(dialog);
    });
    QVERIFY(!m_dialog->showSave());
    QVERIFY2(question.contains(QStringLiteral("exists.txt")), qPrintable(question));
    // The refusal and cancel chose nothing, so the name stays empty.
    QCOMPARE(m_dialog->fileName(), QString());

    // Answer Yes: the file is chosen.
    whenModal([&] {
        QFileDialog *dialog = shownDialog();
        enter(dialog, path);
        whenModal([] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            QVERIFY(box);
            // Yes lets the accept go through.
            box->button(QMessageBox::Yes)->click();
        });
        accept(dialog);
    });
    QVERIFY(m_dialog->showSave());
    QCOMPARE(m_dialog->fileName(), path);
}

QTEST_MAIN(FileDialogTest)
#include "tst_file_dialog.moc"
