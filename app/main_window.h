#pragma once

#include <QMainWindow>
#include <memory>

class QCalendarWidget;

namespace editor {
class TextView;
}

namespace find {
class FindWindow;
}

namespace host {
class QtAboutBox;
class QtBusyCursor;
class QtProgressDialog;
class QtClipboard;
class QtErrorReport;
class QtFileDialog;
class PosixFileStore;
class QtPrinter;
class TextViewEditor;
} // namespace host

namespace recovery {
class JournalRecorder;
}

namespace app {

class LinkLabel;

// The program's only window: the editor, the calendar and the Quit link at their stored places,
// and the menu bar built from the menu table with each item bound to its command.
class Frmcalendar : public QMainWindow
{
    Q_OBJECT
public:
    explicit Frmcalendar(QWidget *parent = nullptr);
    ~Frmcalendar() override;

    // The menu's commands, which the menu table binds to its items.
    void newDocument();
    void openFile();
    // Opens the file at `path` as Open does once its dialog is confirmed (a file given on the
    // command line or dropped on the window).
    void openPath(const QString &path);
    void saveFile();
    void print();
    void cut();
    void copy();
    void paste();
    void about();
    // Puts back the files whose save the end of the program cut short, and says so; once the
    // window shows, at start-up.
    void recoverInterruptedSaves();
    // Offers the text that a run of the program which ended without saving left in its recovery
    // journal; once the window shows, at start-up.
    void offerRecovery();
    // Find, Replace and Go to line belong to the editor: its keys and its context menu.
    void showFind();
    void showReplace();
    void findAgain(bool backward);
    void goToLine();
    // Unloads the window, which ends the program; nothing is asked and nothing is saved: text
    // that differs from what was last opened or saved stays in its recovery journal, which the
    // next start offers.
    void quit();
    // The program ends: what the user has not saved goes to disk for the next start (the
    // window's end does the same).
    void keepUnsavedText();
    // The session asks for everything to be on disk, and may still go on.
    void flushUnsavedText();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    // A file dropped from a file manager (see file_drop.h).
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void buildControls();
    void buildMenus();
    void centreOnScreen();
    void buildFindKeys();
    find::FindWindow *findWindow();

    editor::TextView *m_text = nullptr;
    LinkLabel *m_quitLink = nullptr;
    QCalendarWidget *m_calendar = nullptr;
    find::FindWindow *m_find = nullptr; // made when first asked for

    std::unique_ptr<host::TextViewEditor> m_editor;
    std::unique_ptr<host::QtClipboard> m_clipboard;
    std::unique_ptr<host::QtAboutBox> m_aboutBox;
    std::unique_ptr<host::QtErrorReport> m_errors;
    std::unique_ptr<host::QtFileDialog> m_fileDialog;
    std::unique_ptr<host::PosixFileStore> m_files;
    std::unique_ptr<host::QtPrinter> m_printer;
    std::unique_ptr<host::QtBusyCursor> m_busy;
    std::unique_ptr<host::QtProgressDialog> m_progress;
    // Last, so that it lets go of the editor's document before anything else goes.
    std::unique_ptr<recovery::JournalRecorder> m_journal;
};

} // namespace app
