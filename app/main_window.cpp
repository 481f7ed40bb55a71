#include "app/main_window.h"

#include "about/about_command.h"
#include "app/calendar_accessible.h"
#include "app/file_drop.h"
#include "app/link_label.h"
#include "app/menu_accessible.h"
#include "app/menu_table.h"
#include "app/stored_properties.h"
#include "documents/document_commands.h"
#include "editing/editing_commands.h"
#include "editor/text_view.h"
#include "editor/text_view_accessible.h"
#include "find/find_window.h"
#include "find/go_to_line_dialog.h"
#include "host/common_controls.h"
#include "host/file_name.h"
#include "host/posix_file_store.h"
#include "host/proc_system_memory.h"
#include "host/qt_about_box.h"
#include "host/qt_busy_cursor.h"
#include "host/qt_clipboard.h"
#include "host/qt_error_report.h"
#include "host/qt_file_dialog.h"
#include "host/qt_printer.h"
#include "host/qt_progress_dialog.h"
#include "host/qt_question.h"
#include "host/qt_recovery_question.h"
#include "host/text_view_editor.h"
#include "printing/print_command.h"
#include "recovery/journal_recorder.h"
#include "recovery/recovery_command.h"

#include <QAction>
#include <QApplication>
#include <QCalendarWidget>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMenuBar>
#include <QScreen>
#include <QTextCharFormat>
#include <QToolButton>

namespace app {

namespace {

QFont storedFont(const QString &family, qreal pointSize, int weight, bool underline = false)
{
    QFont font;
    font.setFamilies({ family });
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(pointSize);
    font.setWeight(QFont::Weight(weight));
    font.setUnderline(underline);
    return font;
}

void applyCalendarSettings(QCalendarWidget *calendar)
{
    calendar->setCurrentPage(2003, 8);
    calendar->setSelectedDate(QDate(2003, 8, 25));
    calendar->setGridVisible(true);
    calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);

    // Colours go through the palette and character formats: a style sheet would reset the
    // calendar's own palette and turn the day cells white.
    QPalette palette = calendar->palette();
    const QColor gridLine = QApplication::palette().color(QPalette::Dark);
    for (auto role :
        { QPalette::Window, QPalette::Base, QPalette::AlternateBase, QPalette::Button })
        palette.setColor(role, stored::calendarBack);
    palette.setColor(QPalette::Mid, gridLine);
    palette.setColor(QPalette::Dark, gridLine);
    palette.setColor(QPalette::Text, stored::dayNumberFore);
    palette.setColor(QPalette::WindowText, stored::dayNumberFore);
    palette.setColor(QPalette::ButtonText, stored::dayNumberFore);
    calendar->setPalette(palette);

    QTextCharFormat dayNames;
    dayNames.setForeground(stored::dayNameFore);
    dayNames.setBackground(stored::calendarBack);
    dayNames.setFont(storedFont(QStringLiteral("Arial"), 8.25, 700));
    calendar->setHeaderTextFormat(dayNames);

    QTextCharFormat dayNumbers;
    dayNumbers.setForeground(stored::dayNumberFore);
    dayNumbers.setFont(storedFont(QStringLiteral("Arial"), 8.25, 400));
    for (int day = Qt::Monday; day <= Qt::Sunday; ++day)
        calendar->setWeekdayTextFormat(Qt::DayOfWeek(day), dayNumbers);

    if (auto *title = calendar->findChild<QWidget *>(QStringLiteral("qt_calendar_navigationbar"))) {
        // The title bar paints itself in the highlight roles.
        QPalette titlePalette = palette;
        titlePalette.setColor(QPalette::Highlight, stored::calendarBack);
        titlePalette.setColor(QPalette::HighlightedText, stored::dayNumberFore);
        title->setPalette(titlePalette);
        title->setBackgroundRole(QPalette::Window);
        const QFont titleFont = storedFont(QStringLiteral("Arial"), 12, 700);
        for (auto *button : title->findChildren<QToolButton *>()) {
            button->setFont(titleFont);
            button->setPalette(titlePalette);
        }
    }
}

} // namespace

Frmcalendar::Frmcalendar(QWidget *parent)
    : QMainWindow(parent)
{
    host::initCommonControls();
    setObjectName(QStringLiteral("Frmcalendar"));
    setWindowTitle(QStringLiteral("Velmo Pellin"));
    buildControls();
    buildMenus();
    buildFindKeys();

    m_editor = std::make_unique<host::TextViewEditor>(m_text);
    m_clipboard = std::make_unique<host::QtClipboard>();
    m_aboutBox = std::make_unique<host::QtAboutBox>(this);
    m_errors = std::make_unique<host::QtErrorReport>(this);
    m_fileDialog = std::make_unique<host::QtFileDialog>(this);
    m_files = std::make_unique<host::PosixFileStore>();
    // One printer object for the program's whole life.
    m_printer = std::make_unique<host::QtPrinter>(m_text->font());
    m_busy = std::make_unique<host::QtBusyCursor>();
    m_progress = std::make_unique<host::QtProgressDialog>(this);
    m_journal = std::make_unique<recovery::JournalRecorder>();
    m_journal->rebase(m_text->document(), {});
    connect(m_journal.get(), &recovery::JournalRecorder::failed, this, [this](const QString &why) {
        m_errors->showError(
            tr("Unsaved text cannot be kept for recovery after a crash, in %1.").arg(why));
    });

    resize(
        stored::clientArea.width(), stored::clientArea.height() + menuBar()->sizeHint().height());
    centreOnScreen();
    m_text->setFocus();
    setAcceptDrops(true);
}

Frmcalendar::~Frmcalendar()
{
    keepUnsavedText();
}

void Frmcalendar::keepUnsavedText()
{
    m_journal->close();
}

void Frmcalendar::flushUnsavedText()
{
    m_journal->flush();
}

void Frmcalendar::buildControls()
{
    auto *client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    client->setAutoFillBackground(true);
    QPalette clientPalette = client->palette();
    clientPalette.setColor(QPalette::Window, stored::windowBack);
    client->setPalette(clientPalette);
    setCentralWidget(client);

    // Controls sit at fixed places: resizing the window moves and stretches nothing.
    // Qt asks for a widget's accessible interface once; ours must be in place before that.
    editor::installTextViewAccessibility();
    m_text = new editor::TextView(client);
    m_text->setObjectName(QStringLiteral("Text1"));
    m_text->setAccessibleName(tr("Text"));
    m_text->setGeometry(stored::text1);
    m_text->installEventFilter(this);
    editor::attachAccessibility(m_text);
    // The editor's own clipboard keys and context menu run the program's commands.
    connect(m_text, &editor::TextView::cutRequested, this, &Frmcalendar::cut);
    connect(m_text, &editor::TextView::copyRequested, this, &Frmcalendar::copy);
    connect(m_text, &editor::TextView::pasteRequested, this, &Frmcalendar::paste);

    installLinkLabelAccessibility();
    m_quitLink = new LinkLabel(QStringLiteral("&Quit"), client);
    m_quitLink->setObjectName(QStringLiteral("Label1"));
    m_quitLink->setAccessibleName(tr("Quit"));
    m_quitLink->setFont(storedFont(QStringLiteral("MS Sans Serif"), 8.25, 400, true));
    QPalette linkPalette = m_quitLink->palette();
    linkPalette.setColor(QPalette::WindowText, stored::linkFore);
    m_quitLink->setPalette(linkPalette);
    m_quitLink->setGeometry(stored::label1);
    connect(m_quitLink, &LinkLabel::clicked, this, &Frmcalendar::quit);

    installCalendarAccessibility();
    m_calendar = new QCalendarWidget(client);
    m_calendar->setObjectName(QStringLiteral("Calendar1"));
    applyCalendarSettings(m_calendar);
    nameCalendarButtons(m_calendar);
    m_calendar->setGeometry(stored::calendar1);

    setTabOrder(m_text, m_calendar);
    setTabOrder(m_calendar, m_quitLink);
}

void Frmcalendar::buildMenus()
{
    installMenuAccessibility();
    QMenu *menu = nullptr;
    for (const MenuEntry &entry : menuTable()) {
        if (entry.kind == MenuEntry::Menu) {
            menu = menuBar()->addMenu(entry.caption);
            menu->setObjectName(entry.name);
            continue;
        }
        QAction *action = menu->addAction(entry.caption);
        action->setObjectName(entry.name);
        action->setShortcut(entry.shortcut);
        const auto command = entry.command;
        connect(action, &QAction::triggered, this, [this, command] {
            (this->*command)();
            // A dialog the command showed has closed. Window managers hand the keyboard back to
            // the window; without one nobody would, and the menu's shortcuts would stop
            // answering. Qt may still take the window for active then, so ask regardless.
            if (isVisible())
                activateWindow();
        });
    }
}

void Frmcalendar::buildFindKeys()
{
    // Window keys outside the stored menu; the editor claims none of them.
    const auto key = [this](const QKeySequence &sequence, const QString &name, auto slot) {
        auto *action = new QAction(this);
        action->setObjectName(name);
        action->setShortcut(sequence);
        addAction(action);
        connect(action, &QAction::triggered, this, slot);
    };
    key(QKeySequence(Qt::CTRL | Qt::Key_F), QStringLiteral("keyFind"), [this] { showFind(); });
    key(QKeySequence(Qt::CTRL | Qt::Key_H), QStringLiteral("keyReplace"),
        [this] { showReplace(); });
    key(QKeySequence(Qt::CTRL | Qt::Key_G), QStringLiteral("keyGoToLine"), [this] { goToLine(); });
    key(QKeySequence(Qt::Key_F3), QStringLiteral("keyFindNext"), [this] { findAgain(false); });
    key(QKeySequence(Qt::SHIFT | Qt::Key_F3), QStringLiteral("keyFindPrevious"),
        [this] { findAgain(true); });
    connect(m_text, &editor::TextView::findRequested, this, &Frmcalendar::showFind);
    connect(m_text, &editor::TextView::replaceRequested, this, &Frmcalendar::showReplace);
    connect(m_text, &editor::TextView::goToLineRequested, this, &Frmcalendar::goToLine);
}

find::FindWindow *Frmcalendar::findWindow()
{
    if (!m_find)
        m_find = new find::FindWindow(m_text, this);
    return m_find;
}

void Frmcalendar::showFind()
{
    findWindow()->showFind();
}

void Frmcalendar::showReplace()
{
    findWindow()->showReplace();
}

void Frmcalendar::findAgain(bool backward)
{
    // F3 before the Find window was ever used opens it, as there is nothing to find yet.
    if (!m_find || !m_find->wasUsed()) {
        showFind();
        return;
    }
    if (backward)
        m_find->findPrevious();
    else
        m_find->findNext();
}

void Frmcalendar::goToLine()
{
    find::goToLine(*m_text, this);
    if (isVisible())
        activateWindow();
}

// New, Open and a successful Save each start the journal afresh: the text they leave is one the
// user chose, and the journal only keeps changes since. New and Open keep the text they replace
// in the undo history, and an unsaved one's journal until the program ends.
void Frmcalendar::newDocument()
{
    m_journal->holdForReplace();
    editing::clearText(*m_editor);
    m_journal->replaced(true);
    m_journal->rebase(m_text->document(), {});
}

void Frmcalendar::openFile()
{
    const host::ProcSystemMemory memory;
    m_journal->holdForReplace();
    const bool opened = documents::openDocument(
        *m_editor, *m_fileDialog, *m_files, *m_errors, m_busy.get(), m_progress.get(), &memory);
    m_journal->replaced(opened);
    if (opened)
        m_journal->rebase(m_text->document(), host::fileNameToBytes(m_fileDialog->fileName()));
}

void Frmcalendar::openPath(const QString &path)
{
    const host::ProcSystemMemory memory;
    m_journal->holdForReplace();
    const bool opened = documents::openDocumentAt(path, *m_editor, *m_fileDialog, *m_files,
        *m_errors, m_busy.get(), m_progress.get(), &memory);
    m_journal->replaced(opened);
    if (opened)
        m_journal->rebase(m_text->document(), host::fileNameToBytes(m_fileDialog->fileName()));
}

void Frmcalendar::saveFile()
{
    host::QtQuestion question(this);
    if (documents::saveDocument(*m_editor, *m_fileDialog, *m_files, *m_errors, question,
            m_busy.get(), m_progress.get()))
        m_journal->rebase(m_text->document(), host::fileNameToBytes(m_fileDialog->fileName()));
}

void Frmcalendar::recoverInterruptedSaves()
{
    documents::recoverInterruptedSaves(*m_files, *m_errors);
}

void Frmcalendar::offerRecovery()
{
    host::QtRecoveryQuestion question(this);
    const host::ProcSystemMemory memory;
    recovery::offerRecovery(*m_editor, m_text->document(), *m_fileDialog, *m_files, question,
        *m_journal, *m_errors, &memory,
        [](const QString &line) { qWarning("%s", qUtf8Printable(line)); });
}

void Frmcalendar::print()
{
    printing::printText(
        *m_editor, *m_fileDialog, *m_printer, *m_errors, m_busy.get(), m_progress.get());
}

void Frmcalendar::cut()
{
    editing::cut(*m_editor, *m_clipboard);
}

void Frmcalendar::copy()
{
    editing::copy(*m_editor, *m_clipboard);
}

void Frmcalendar::paste()
{
    editing::paste(*m_editor, *m_clipboard);
}

void Frmcalendar::about()
{
    about::showAbout(*m_aboutBox);
}

void Frmcalendar::quit()
{
    close();
}

bool Frmcalendar::eventFilter(QObject *watched, QEvent *event)
{
    // An editor may claim the standard editing keys for itself before any menu shortcut sees
    // them. Refusing that claim for the keys the menu owns lets Ctrl+C, Ctrl+A and the rest run
    // the menu's commands; every other key keeps its editor meaning.
    if (watched == m_text && event->type() == QEvent::ShortcutOverride) {
        const auto *key = static_cast<QKeyEvent *>(event);
        const QKeySequence pressed(key->keyCombination());
        for (const QAction *action : menuBar()->findChildren<QAction *>()) {
            if (action->isEnabled() && !action->shortcut().isEmpty()
                && action->shortcut() == pressed) {
                event->ignore();
                return true;
            }
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void Frmcalendar::dragEnterEvent(QDragEnterEvent *event)
{
    takeFileDrop(event);
}

void Frmcalendar::dropEvent(QDropEvent *event)
{
    const FileDrop drop = takeFileDrop(event);
    // Once the drop has ended, so that a message or a long open does not hold up the file manager.
    if (drop.action != FileDrop::Ignore)
        QMetaObject::invokeMethod(
            this,
            [this, drop] {
                if (drop.action == FileDrop::Open)
                    openPath(drop.path);
                else
                    m_errors->showError(drop.message);
                activateWindow();
            },
            Qt::QueuedConnection);
}

void Frmcalendar::centreOnScreen()
{
    if (const QScreen *screen = this->screen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

} // namespace app
