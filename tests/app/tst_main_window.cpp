// The main window on the real widgets: its stored layout and colours, the menu bar, and every
// command reached the way a user reaches it, with keys sent to the focused editor.
#include "app/main_window.h"
#include "editor/text_view.h"
#include "recovery/journal_recovery.h"
#include "text/document.h"
#include "when_modal.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCalendarWidget>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCharFormat>
#include <QTimer>

#include <memory>

// While it lives, waits for a modal dialog to open, hands it to check and closes it.
class ModalWatcher
{
public:
    // A QTimer polls every 10 ms, so the watcher only acts while an event loop runs, such as the
    // dialog's own loop or a QTest wait. The first tick that finds an active modal widget handles
    // it, and no later dialog is seen. The timer is a member, so polling ends when the watcher
    // goes out of scope and the lambda that captures this never outlives it.
    explicit ModalWatcher(std::function<void(QWidget *)> check)
        : m_check(std::move(check))
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (QWidget *modal = QApplication::activeModalWidget()) {
                // The timer stops before check runs, so a check that spins the event loop cannot
                // handle the same dialog twice. Closing comes after check so that check sees the
                // dialog still open.
                m_timer.stop();
                seen = true;
                m_check(modal);
                modal->close();
            }
        });
        m_timer.start();
    }
    // Tests read this after the action to tell whether any modal dialog opened at all.
    bool seen = false;

private:
    std::function<void(QWidget *)> m_check;
    QTimer m_timer;
};

// init builds a fresh window for each test function and cleanup deletes it, so no test sees
// another test's text, undo history or focus. m_text is the editor, found by its object name.
class TestMainWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void storedLayoutAndStartState();
    void colours();
    void resizingMovesNothing();
    void menuBar_data();
    void menuBar();
    void clipboardKeysRunTheProgramsCommands_data();
    void clipboardKeysRunTheProgramsCommands();
    void cutAndPasteKeepEveryByteWithinTheProgram();
    void otherKeysKeepTheirEditorMeaning();
    void aboutBoxKeepsTextAndSelection();
    void newAndClearCanBeUndone_data();
    void newAndClearCanBeUndone();
    void contextMenuRunsTheProgramsCommands();
    void editorsOwnPasteSurvivesAnEmptyClipboard();
    void quitLinkAndMenuCloseTheWindow_data();
    void quitLinkAndMenuCloseTheWindow();
    void recoveryJournalFollowsSaveAndNew();
    void undoAfterOpenBringsBackTheTextBefore();
    void textReplacedByOpenIsOfferedAfterQuit_data();
    void textReplacedByOpenIsOfferedAfterQuit();

private:
    // This returns the document's stored bytes, not the text shown on screen, so tests can compare
    // CR LF, invalid bytes and NUL exactly.
    QByteArray editorText() const { return m_text->document().bytes(); }
    QAction *contextMenuEntry(QMenu *menu, const QString &caption) const;

    // The test owns this window. Tests that delete it early set the pointer to nullptr, so
    // cleanup's delete does nothing for them.
    app::Frmcalendar *m_window = nullptr;
    editor::TextView *m_text = nullptr;
    // Quit keeps unsaved text: the tests' journals go here, never into the user's folder.
    QTemporaryDir m_state;
};

void TestMainWindow::initTestCase()
{
    // This runs once, before any window exists, so every journal the program writes under
    // XDG_STATE_HOME lands in the temporary directory.
    qputenv("XDG_STATE_HOME", m_state.filePath(QStringLiteral("state")).toUtf8());
}

void TestMainWindow::init()
{
    // Clearing the system clipboard stops text from an earlier test, or from another program, from
    // reaching a paste.
    QGuiApplication::clipboard()->clear();
    m_window = new app::Frmcalendar;
    m_window->show();
    m_window->activateWindow();
    // Keys sent by QTest only reach the editor once the window is active and the editor has focus.
    QVERIFY(QTest::qWaitForWindowActive(m_window));
    m_text = m_window->findChild<editor::TextView *>(QStringLiteral("Text1"));
    QVERIFY(m_text);
}

void TestMainWindow::cleanup()
{
    // Deleting a null pointer does nothing, so this is correct for tests that already deleted the
    // window.
    delete m_window;
}

void TestMainWindow::storedLayoutAndStartState()
{
    QCOMPARE(m_window->windowTitle(), QStringLiteral("Velmo Pellin"));
    QCOMPARE(m_window->centralWidget()->size(), QSize(730, 383));
    QCOMPARE(m_text->geometry(), QRect(8, 64, 409, 305));
    auto *link = m_window->findChild<QLabel *>(QStringLiteral("Label1"));
    QVERIFY(link);
    QCOMPARE(link->geometry(), QRect(656, 352, 73, 17));
    QCOMPARE(link->text(), QStringLiteral("&Quit"));
    QVERIFY(link->font().underline());
    // The link's font size is fractional, so it is compared as pointSizeF.
    QCOMPARE(link->font().pointSizeF(), 8.25);
    auto *calendar = m_window->findChild<QCalendarWidget *>(QStringLiteral("Calendar1"));
    QVERIFY(calendar);
    QCOMPARE(calendar->geometry(), QRect(464, 112, 265, 209));

    // Whatever today is, the calendar opens on August 2003 with the 25th selected.
    QCOMPARE(calendar->selectedDate(), QDate(2003, 8, 25));
    QCOMPARE(calendar->yearShown(), 2003);
    QCOMPARE(calendar->monthShown(), 8);
    QCOMPARE(calendar->headerTextFormat().font().bold(), true);
    QCOMPARE(calendar->headerTextFormat().font().families().value(0), QStringLiteral("Arial"));

    // The editor must hold focus right after the window is shown, without any click.
    QCOMPARE(QApplication::focusWidget(), m_text);
    QCOMPARE(editorText(), QByteArray());
    QCOMPARE(m_text->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(m_text->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(m_text->font(), QApplication::font());
    // A screen reader can say what the editor and the link are.
    QCOMPARE(m_text->accessibleName(), QStringLiteral("Text"));
    QCOMPARE(m_window->findChild<QWidget *>(QStringLiteral("Label1"))->accessibleName(),
        QStringLiteral("Quit"));

    // Centred on the screen it first shows on, give or take the frame that the platform adds
    // around the window once it is shown.
    const QPoint offset
        = m_window->geometry().center() - m_window->screen()->availableGeometry().center();
    // frame is the width of the platform's border on the left. The centre may be off by at most
    // frame + 1 pixels on each axis; for example, a 1 px frame allows offsets of up to 2.
    const int frame = m_window->geometry().left() - m_window->frameGeometry().left();
    QVERIFY2(qAbs(offset.x()) <= frame + 1 && qAbs(offset.y()) <= frame + 1,
        qPrintable(
            QStringLiteral("window is off centre by %1,%2").arg(offset.x()).arg(offset.y())));
}

// Colours are checked on grabbed pixels, not only on palettes, so a style that ignores the palette
// would fail.
void TestMainWindow::colours()
{
    const QImage image = m_window->centralWidget()->grab().toImage();
    // Bare client area: light grey. Link text: blue.
    QCOMPARE(image.pixelColor(2, 2), QColor(224, 224, 224));
    auto *link = m_window->findChild<QLabel *>(QStringLiteral("Label1"));
    const QImage linkImage = link->grab().toImage();
    // Where the glyph pixels fall depends on the font, so the scan looks for any single pixel of
    // exactly 0,0,255 and stops at the first one found.
    bool sawBlue = false;
    for (int y = 0; y < linkImage.height() && !sawBlue; ++y)
        for (int x = 0; x < linkImage.width() && !sawBlue; ++x)
            sawBlue = linkImage.pixelColor(x, y) == QColor(0, 0, 255);
    QVERIFY2(sawBlue, "the Quit link is not drawn in blue");
    QCOMPARE(linkImage.pixelColor(0, 0), QColor(224, 224, 224)); // transparent over the grey

    auto *calendar = m_window->findChild<QCalendarWidget *>(QStringLiteral("Calendar1"));
    // Weekend numbers too are dark blue (the widget's own default is red); day names black.
    for (int day = Qt::Monday; day <= Qt::Sunday; ++day)
        QCOMPARE(calendar->weekdayTextFormat(Qt::DayOfWeek(day)).foreground().color(),
            QColor(0, 0, 0xA0));
    QCOMPARE(calendar->headerTextFormat().foreground().color(), QColor(0, 0, 0));
    const QImage calendarImage = calendar->grab().toImage();
    QCOMPARE(calendarImage.pixelColor(2, 2), QColor(224, 224, 224)); // title bar
}

// The geometries of the three controls are recorded first. The window is then made larger,
// maximized, and made smaller, with processEvents after each step so that resize and layout events
// are delivered before anything is compared.
void TestMainWindow::resizingMovesNothing()
{
    QList<QRect> before;
    const QList<QWidget *> controls
        = { m_text, m_window->findChild<QWidget *>(QStringLiteral("Label1")),
              m_window->findChild<QWidget *>(QStringLiteral("Calendar1")) };
    for (QWidget *control : controls)
        before << control->geometry();
    m_window->resize(1000, 700);
    QCoreApplication::processEvents();
    m_window->showMaximized();
    QCoreApplication::processEvents();
    m_window->resize(300, 200);
    QCoreApplication::processEvents();
    for (int i = 0; i < controls.size(); ++i)
        QCOMPARE(controls[i]->geometry(), before[i]);
}

// Each row gives a menu's caption and, in order, its items' object names, captions and shortcut
// strings. An empty shortcut means the item has none, as QKeySequence::toString gives an empty
// string.
void TestMainWindow::menuBar_data()
{
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QStringList>("captions");
    QTest::addColumn<QStringList>("shortcuts");
    QTest::newRow("File") << "&File"
                          << QStringList { "mnufiln", "mnufileopen", "mnufs", "mnufs2", "mnfp",
                                 "mnuqt" }
                          << QStringList { "&New", "&Open...", "&Save...", "&Save As", "&Print",
                                 "&Quit" }
                          << QStringList { "", "Ctrl+O", "Ctrl+S", "F12", "Ctrl+P", "" };
    QTest::newRow("Edit") << "&Edit" << QStringList { "mnucut", "mnucpy", "mnucp", "mnuclr" }
                          << QStringList { "&Cut", "&Copy", "&Paste", "&Clear" }
                          << QStringList { "Ctrl+X", "Ctrl+C", "Ctrl+V", "" };
    QTest::newRow("Help") << "&Help" << QStringList { "mnuhlpab" } << QStringList { "&About" }
                          << QStringList { "Ctrl+A" };
}

// The order of the top-level menus is checked on every row. The row's menu is then found by its
// caption and compared item by item. The size check comes first so that the index loop cannot read
// past the expected lists.
void TestMainWindow::menuBar()
{
    QFETCH(QString, menu);
    QFETCH(QStringList, items);
    QFETCH(QStringList, captions);
    QFETCH(QStringList, shortcuts);

    QStringList menus;
    for (QAction *action : m_window->menuBar()->actions())
        menus << action->text();
    QCOMPARE(menus, (QStringList { "&File", "&Edit", "&Help" }));

    QMenu *found = nullptr;
    for (QAction *action : m_window->menuBar()->actions())
        if (action->text() == menu)
            found = action->menu();
    QVERIFY(found);
    const QList<QAction *> actions = found->actions();
    QCOMPARE(actions.size(), items.size());
    for (int i = 0; i < actions.size(); ++i) {
        QCOMPARE(actions[i]->objectName(), items[i]);
        QCOMPARE(actions[i]->text(), captions[i]);
        QCOMPARE(actions[i]->shortcut().toString(), shortcuts[i]);
        // Every item must be enabled, visible and not checkable.
        QVERIFY(actions[i]->isEnabled() && actions[i]->isVisible() && !actions[i]->isCheckable());
    }
}

// Keys and modifiers are stored as ints and cast back in the test. The value "-" stands for an
// empty clipboard, both before the key and as the expected result.
void TestMainWindow::clipboardKeysRunTheProgramsCommands_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("selected");
    QTest::addColumn<QByteArray>("clipboardBefore"); // "-": the clipboard holds nothing
    QTest::addColumn<QByteArray>("expectedText");
    QTest::addColumn<QByteArray>("expectedClipboard");

    // The editor holds "one\r\ntwo three", with "one\r\ntwo" selected unless `selected` is
    // false. Each outcome tells the program's command from an editor's own: an editor's copy
    // would put CR LF on the clipboard, its cut would not empty the clipboard first, and its
    // paste of an empty clipboard would leave the selection in place.
    const int ctrl = int(Qt::ControlModifier);
    const int shift = int(Qt::ShiftModifier);
    QTest::newRow("Ctrl+C copies with LF")
        << int(Qt::Key_C) << ctrl << true << QByteArray("old") << QByteArray("one\r\ntwo three")
        << QByteArray("one\ntwo");
    QTest::newRow("Ctrl+Insert copies with LF")
        << int(Qt::Key_Insert) << ctrl << true << QByteArray("old")
        << QByteArray("one\r\ntwo three") << QByteArray("one\ntwo");
    QTest::newRow("Ctrl+X cuts with LF") << int(Qt::Key_X) << ctrl << true << QByteArray("old")
                                         << QByteArray(" three") << QByteArray("one\ntwo");
    QTest::newRow("Shift+Delete cuts with LF")
        << int(Qt::Key_Delete) << shift << true << QByteArray("old") << QByteArray(" three")
        << QByteArray("one\ntwo");
    // Cut empties the clipboard first, so with nothing selected the clipboard ends up holding
    // empty text, not "old".
    QTest::newRow("Shift+Delete with nothing selected empties the clipboard")
        << int(Qt::Key_Delete) << shift << false << QByteArray("old")
        << QByteArray("one\r\ntwo three") << QByteArray("");
    // "a\nb" replaces the selection as "a\r\nb" because the document uses CR LF, and the clipboard
    // keeps its LF text.
    QTest::newRow("Ctrl+V pastes in the document's line ends")
        << int(Qt::Key_V) << ctrl << true << QByteArray("a\nb") << QByteArray("a\r\nb three")
        << QByteArray("a\nb");
    QTest::newRow("Shift+Insert pastes in the document's line ends")
        << int(Qt::Key_Insert) << shift << true << QByteArray("a\nb") << QByteArray("a\r\nb three")
        << QByteArray("a\nb");
    QTest::newRow("Ctrl+V of an empty clipboard deletes the selection")
        << int(Qt::Key_V) << ctrl << true << QByteArray("-") << QByteArray(" three")
        << QByteArray("-");
}

// The text is typed rather than set directly, so Return inserts the document's CR LF. The
// selection 0 to 8 covers "one" (3 bytes), CR LF (2 bytes) and "two" (3 bytes).
void TestMainWindow::clipboardKeysRunTheProgramsCommands()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, selected);
    QFETCH(QByteArray, clipboardBefore);
    QFETCH(QByteArray, expectedText);
    QFETCH(QByteArray, expectedClipboard);

    // An empty UTF-8 document with CR LF line ends makes the typed Return become CR LF.
    m_text->setDocument(
        text::Document(QByteArray(), { text::Encoding::Utf8, false, text::LineEnd::CrLf }));
    QTest::keyClicks(m_text, QStringLiteral("one"));
    QTest::keyClick(m_text, Qt::Key_Return);
    QTest::keyClicks(m_text, QStringLiteral("two three"));
    QCOMPARE(editorText(), QByteArray("one\r\ntwo three"));
    m_text->setSelection(0, selected ? 8 : 0);

    QClipboard *clipboard = QGuiApplication::clipboard();
    if (clipboardBefore == "-")
        clipboard->clear();
    else
        clipboard->setText(QString::fromUtf8(clipboardBefore));

    // The key goes to the editor widget itself, the way a user's keystroke arrives.
    QTest::keyClick(m_text, Qt::Key(key), Qt::KeyboardModifiers(modifiers));

    QCOMPARE(editorText(), expectedText);
    // For "-" the clipboard must offer no text at all (no mime data, or mime data without text),
    // which is stricter than holding empty text.
    if (expectedClipboard == "-")
        QVERIFY(!clipboard->mimeData() || !clipboard->mimeData()->hasText());
    else
        QCOMPARE(clipboard->text(), QString::fromUtf8(expectedClipboard));
}

// The explicit length of 22 keeps the NUL and "end" after it. The content mixes an invalid byte,
// CR LF, a lone CR and LF.
void TestMainWindow::cutAndPasteKeepEveryByteWithinTheProgram()
{
    const QByteArray content("caf\xe9 \xff\r\nnext\rlast\n\0end", 22);
    m_text->setDocument(
        text::Document(content, { text::Encoding::Utf8, false, text::LineEnd::CrLf }));
    m_text->setSelection(0, content.size());
    QTest::keyClick(m_text, Qt::Key_X, Qt::ControlModifier);
    QCOMPARE(editorText(), QByteArray());
    // Other programs see plain text with LF line breaks.
    QCOMPARE(QGuiApplication::clipboard()->text(),
        QString::fromUtf8("caf\ufffd \ufffd\nnext\nlast\n") + QChar(0) + QStringLiteral("end"));
    // The clipboard still holds this program's own cut, so Paste restores the exact bytes, not the
    // LF text shown above.
    QTest::keyClick(m_text, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(editorText().toHex(' '), content.toHex(' '));

    // Once another program holds the clipboard, its text is what Paste inserts.
    QGuiApplication::clipboard()->setText(QStringLiteral("other\n"));
    // Text that another program puts on the clipboard is pasted at the caret, which is at the end
    // after the previous paste. Its LF becomes CR LF to match the document.
    QTest::keyClick(m_text, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(editorText(), content + "other\r\n");
}

// Ctrl+Home then Shift+Right twice selects "ab". Delete, Ctrl+Z and Ctrl+Shift+Z must keep the
// editor's own meaning of delete, undo and redo, and must not be taken by program commands.
void TestMainWindow::otherKeysKeepTheirEditorMeaning()
{
    QTest::keyClicks(m_text, QStringLiteral("abc"));
    QTest::keyClick(m_text, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(m_text, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(m_text, Qt::Key_Right, Qt::ShiftModifier);
    QCOMPARE(m_text->selectedBytes(), QByteArray("ab"));
    QTest::keyClick(m_text, Qt::Key_Delete);
    QCOMPARE(editorText(), QByteArray("c"));
    QTest::keyClick(m_text, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(editorText(), QByteArray("abc"));
    QTest::keyClick(m_text, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(editorText(), QByteArray("c"));
}

// Ctrl+A opens the About box instead of selecting all. The watcher is created before the key, and
// seen is checked with no wait after it, so the box must be shown and closed while the key click
// is being handled.
void TestMainWindow::aboutBoxKeepsTextAndSelection()
{
    QTest::keyClicks(m_text, QStringLiteral("keep me"));
    m_text->setSelection(0, 4);
    QString title;
    QString texts;
    ModalWatcher watcher([&](QWidget *modal) {
        title = modal->windowTitle();
        auto *box = qobject_cast<QMessageBox *>(modal);
        QVERIFY(box);
        // Joining the main text and the informative text with '|' lets a single startsWith check
        // the main text exactly.
        texts = box->text() + QLatin1Char('|') + box->informativeText();
        QCOMPARE(box->icon(), QMessageBox::NoIcon);
        QCOMPARE(modal->parentWidget(), m_window);
    });
    QTest::keyClick(m_text, Qt::Key_A, Qt::ControlModifier);
    QVERIFY2(watcher.seen, "Ctrl+A in the editor opened no About box");
    QVERIFY2(texts.startsWith(QStringLiteral("Velmo Pellin 1.0|")), qPrintable(texts));
    QVERIFY(texts.contains(QStringLiteral("Velmo Pellin authors")));
    QVERIFY(texts.contains(QStringLiteral("Copyright")));
    // The text and the selection of "keep" are unchanged, which shows Ctrl+A neither selected all
    // nor touched the document.
    QCOMPARE(editorText(), QByteArray("keep me"));
    QCOMPARE(m_text->selectedBytes(), QByteArray("keep"));
}

// The rows name the File menu's New item and the Edit menu's Clear item by object name.
void TestMainWindow::newAndClearCanBeUndone_data()
{
    QTest::addColumn<QString>("item");
    QTest::newRow("New") << "mnufiln";
    QTest::newRow("Clear") << "mnuclr";
}

// The document is given a non-default format, and "precious" is typed at the caret, which lands
// before the existing bytes. After the command, the document is empty with a default format. One
// Ctrl+Z must bring back both the text and the format, and Ctrl+Y must redo both.
void TestMainWindow::newAndClearCanBeUndone()
{
    QFETCH(QString, item);
    // As an opened legacy file would be: Undo must bring its format back with the text, or the
    // next Save would write it in another encoding.
    const text::DocumentFormat legacy { text::Encoding::Windows1252, false, text::LineEnd::Lf };
    m_text->setDocument(text::Document(QByteArray("caf\xc3\xa9"), legacy));
    QTest::keyClicks(m_text, QStringLiteral("precious"));
    // Triggering the action found by object name runs the same command as choosing it from the
    // menu, without opening the menu.
    m_window->findChild<QAction *>(item)->trigger();
    QCOMPARE(editorText(), QByteArray());
    QCOMPARE(m_text->document().format(), text::DocumentFormat());
    QTest::keyClick(m_text, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(editorText(),
        QByteArray("precious"
                   "caf\xc3\xa9"));
    QCOMPARE(m_text->document().format(), legacy);
    QTest::keyClick(m_text, Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(editorText(), QByteArray());
    QCOMPARE(m_text->document().format(), text::DocumentFormat());
}

// Captions are compared with '&' removed, so "&Copy" matches "Copy". The function returns nullptr
// when no entry matches, and callers check for that.
QAction *TestMainWindow::contextMenuEntry(QMenu *menu, const QString &caption) const
{
    for (QAction *action : menu->actions())
        if (action->text().remove(QLatin1Char('&')) == caption)
            return action;
    return nullptr;
}

// createContextMenu hands ownership to the caller, so the menu is held in a unique_ptr. It is
// rebuilt after each selection change so that the entries' enabled states match the current
// selection.
void TestMainWindow::contextMenuRunsTheProgramsCommands()
{
    // Copy puts LF on the clipboard for other programs, Cut and Paste keep the exact bytes.
    m_text->setDocument(text::Document(QByteArray("a\r\n\xff b")));
    // Bytes 0 to 4 are "a", CR LF and the invalid byte. Copy shows them as "a", LF and U+FFFD.
    m_text->setSelection(0, 4);
    std::unique_ptr<QMenu> menu(m_text->createContextMenu());
    QAction *copy = contextMenuEntry(menu.get(), QStringLiteral("Copy"));
    QVERIFY(copy);
    copy->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromUtf8("a\n\ufffd"));

    // With nothing selected there is nothing to cut.
    m_text->setSelection(5, 5);
    menu.reset(m_text->createContextMenu());
    QAction *cut = contextMenuEntry(menu.get(), QStringLiteral("Cut"));
    QVERIFY(cut);
    QVERIFY(!cut->isEnabled());

    // The clipboard is emptied so that the later Paste can only get its bytes from this Cut.
    QGuiApplication::clipboard()->clear();
    m_text->setSelection(0, 4);
    menu.reset(m_text->createContextMenu());
    contextMenuEntry(menu.get(), QStringLiteral("Cut"))->trigger();
    QCOMPARE(editorText(), QByteArray(" b"));
    // The caret goes to offset 2, the end of " b", and Paste must insert the four cut bytes there
    // unchanged.
    m_text->setSelection(2, 2);
    menu.reset(m_text->createContextMenu());
    QAction *paste = contextMenuEntry(menu.get(), QStringLiteral("Paste"));
    QVERIFY(paste);
    paste->trigger();
    QCOMPARE(editorText(), QByteArray(" ba\r\n\xff"));
}

// Each paste route is tried with no text available. These are a cleared clipboard, a clipboard
// holding mime data with no formats, and a middle click with the selection cleared, which only
// runs where the platform has a selection clipboard. Each time the text must stay "text".
void TestMainWindow::editorsOwnPasteSurvivesAnEmptyClipboard()
{
    QTest::keyClicks(m_text, QStringLiteral("text"));
    QClipboard *clipboard = QGuiApplication::clipboard();

    clipboard->clear();
    QVERIFY(!clipboard->mimeData() || clipboard->mimeData()->formats().isEmpty());
    QTest::keyClick(m_text, Qt::Key_Insert, Qt::ShiftModifier);
    clipboard->setMimeData(new QMimeData); // owned, but offering no format at all
    QTest::keyClick(m_text, Qt::Key_Insert, Qt::ShiftModifier);
    if (clipboard->supportsSelection()) {
        clipboard->clear(QClipboard::Selection);
        QTest::mouseClick(m_text->viewport(), Qt::MiddleButton);
    }
    // The context menu's Paste goes through the same path; trigger it as a user would.
    std::unique_ptr<QMenu> menu(m_text->createContextMenu());
    if (QAction *paste = contextMenuEntry(menu.get(), QStringLiteral("Paste")))
        paste->trigger();
    QCOMPARE(editorText(), QByteArray("text"));
}

// Each row names one way of quitting: a mouse click on the link, Tab to the link then Return or
// Space, the link's accessibility action, or the File menu's Quit.
void TestMainWindow::quitLinkAndMenuCloseTheWindow_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Quit link") << "click";
    QTest::newRow("Tab to the link, Enter") << "Return";
    QTest::newRow("Tab to the link, Space") << "Space";
    QTest::newRow("the link's action for a screen reader") << "action";
    QTest::newRow("File, Quit") << "menu";
}

// Unsaved text is typed first. The watcher closes any dialog that opens, and seen then shows that
// quitting asked a question.
void TestMainWindow::quitLinkAndMenuCloseTheWindow()
{
    QFETCH(QString, how);
    QTest::keyClicks(m_text, QStringLiteral("unsaved"));
    ModalWatcher question([](QWidget *) {});
    auto *link = m_window->findChild<QWidget *>(QStringLiteral("Label1"));
    if (how == QLatin1String("click")) {
        QTest::mouseClick(link, Qt::LeftButton);
    } else if (how == QLatin1String("Return") || how == QLatin1String("Space")) {
        // The editor keeps Tab for itself; the calendar's next stop is the link.
        auto *calendar = m_window->findChild<QCalendarWidget *>(QStringLiteral("Calendar1"));
        calendar->setFocus();
        QWidget *stop = QApplication::focusWidget();
        // At most 10 Tabs are sent so that the loop ends even if the link never takes focus; the
        // comparison after it then fails.
        for (int tabs = 0; tabs < 10 && stop != link; ++tabs) {
            QTest::keyClick(stop, Qt::Key_Tab);
            stop = QApplication::focusWidget();
        }
        QCOMPARE(stop, link);
        // The link is rendered with focus and then without it. The two images must differ, which
        // shows a focus frame. Focus is then given back to the link before the key is sent.
        QImage withFrame(link->size(), QImage::Format_ARGB32);
        link->render(&withFrame);
        m_text->setFocus();
        QImage withoutFrame(link->size(), QImage::Format_ARGB32);
        link->render(&withoutFrame);
        QVERIFY2(withFrame != withoutFrame, "the focused link shows no focus frame");
        link->setFocus();
        QVERIFY(m_window->isVisible());
        QTest::keyClick(link, how == QLatin1String("Return") ? Qt::Key_Return : Qt::Key_Space);
    } else if (how == QLatin1String("action")) {
        // A screen reader must find the link with the Link role, the name "Quit", a focusable
        // state and a "click" action. Running that action quits.
        QAccessibleInterface *reader = QAccessible::queryAccessibleInterface(link);
        QCOMPARE(reader->role(), QAccessible::Link);
        QCOMPARE(reader->text(QAccessible::Name), QStringLiteral("Quit"));
        QVERIFY(reader->state().focusable);
        QVERIFY(reader->actionInterface());
        QVERIFY(reader->actionInterface()->actionNames().contains(QStringLiteral("click")));
        reader->actionInterface()->doAction(QStringLiteral("click"));
    } else {
        m_window->findChild<QAction *>(QStringLiteral("mnuqt"))->trigger();
    }
    // The wait gives the close and the watcher's timer time to run before the window's visibility
    // is checked.
    QTest::qWait(50);
    QVERIFY2(!question.seen, "quitting asked a question");
    QVERIFY(!m_window->isVisible());
}

// The journal of unsaved text outlives a failed Save, goes with a successful one and with New,
// and comes back with the next change.
void TestMainWindow::recoveryJournalFollowsSaveAndNew()
{
    // This test points XDG_STATE_HOME at its own directory, so the count starts from zero, and
    // restores the old value at the end.
    QTemporaryDir dir;
    const QByteArray oldState = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", dir.filePath(QStringLiteral("state")).toUtf8());
    const auto journals = [&dir] {
        return QDir(dir.filePath(QStringLiteral("state/velmo-pellin")))
            .entryList({ QStringLiteral("journal-*.journal") }, QDir::Files)
            .size();
    };
    // The dialog handler reads the dialog as the active modal widget, so it is registered before
    // saveFile opens the dialog. For a failing save, a second handler is added to close the error
    // message.
    const auto saveAs = [this](const QString &path, bool fails) {
        whenModal([path, fails] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(path);
            if (fails) // the error is a modal message of its own
                whenModal([] { QApplication::activeModalWidget()->close(); });
            static_cast<QDialog *>(dialog)->accept();
        });
        m_window->saveFile();
    };

    // QTRY_COMPARE retries until its timeout, because the journal appears only once the event loop
    // has run after typing.
    QTest::keyClicks(m_text, QStringLiteral("unsaved"));
    QTRY_COMPARE(journals(), 1);
    // The path points into a folder that does not exist, so Save fails.
    saveAs(dir.filePath(QStringLiteral("missing/folder.txt")), true);
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("missing/folder.txt"))));
    // A fixed wait is used because the check is that nothing happens, which polling cannot prove.
    // The journal must still be there.
    QTest::qWait(100);
    QCOMPARE(journals(), 1);
    saveAs(dir.filePath(QStringLiteral("saved.txt")), false);
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("saved.txt"))));
    QTRY_COMPARE(journals(), 0);

    // New keeps the text it replaced in its undo history, and its journal until the end.
    QTest::keyClicks(m_text, QStringLiteral(" and more"));
    QTRY_COMPARE(journals(), 1);
    // New empties the editor. The journal count stays at 1 after the wait, and typing after New
    // adds a second journal.
    m_window->findChild<QAction *>(QStringLiteral("mnufiln"))->trigger();
    QCOMPARE(editorText(), QByteArray());
    QTest::qWait(100);
    QCOMPARE(journals(), 1);
    QTest::keyClicks(m_text, QStringLiteral("after New"));
    QTRY_COMPARE(journals(), 2);
    // The window is deleted here and the pointer set to nullptr, so cleanup does not delete it
    // again. Both journals must remain after the program's window is gone.
    delete m_window;
    m_window = nullptr;
    QCOMPARE(journals(), 2);
    qputenv("XDG_STATE_HOME", oldState);
}

namespace {

// The legacy file the next two tests open and edit, and another to open after it.
struct TwoFiles
{
    // dir is declared first, and members are initialized in declaration order, so it exists before
    // legacy and other build their paths from it.
    QTemporaryDir dir;
    QString legacy = dir.filePath(QStringLiteral("legacy.txt"));
    QString other = dir.filePath(QStringLiteral("other.txt"));
    TwoFiles()
    {
        QFile one(legacy);
        QFile two(other);
        // The files are written only if both open. The legacy file holds a byte that is not valid
        // UTF-8 and CR LF line ends; the other file holds plain text with LF.
        if (one.open(QIODevice::WriteOnly) && two.open(QIODevice::WriteOnly)) {
            one.write("caf\xe9\r\nend\r\n");
            two.write("another file\n");
        }
    }
};

// What the next start would offer: the text of each journal that no running program holds.
QList<QByteArray> textsOffered()
{
    // The journal-finding call gets a callback that does nothing, and each journal is rebuilt with
    // a lookup that always returns nothing. Only the rebuilt bytes are collected.
    QList<QByteArray> texts;
    for (const recovery::AbandonedJournal &each :
        recovery::findAbandonedJournals([](const QString &) {})) {
        const recovery::Rebuilt rebuilt = recovery::rebuildText(
            each.journal, [](const QByteArray &, qint64) { return std::nullopt; }, {});
        texts << rebuilt.document.bytes();
    }
    return texts;
}

} // namespace

// Open over edited text is one step: Undo brings back the edited text in its format, and the
// undo history it had.
void TestMainWindow::undoAfterOpenBringsBackTheTextBefore()
{
    // The legacy file is opened, text is typed at the start, and then the other file is opened.
    // The first Ctrl+Z must restore the edited text together with the legacy file's format, and
    // the second must undo the typing.
    const TwoFiles files;
    m_window->openPath(files.legacy);
    QTest::keyClicks(m_text, QStringLiteral("edited "));
    m_window->openPath(files.other);
    QCOMPARE(editorText(), QByteArray("another file\n"));
    QCOMPARE(m_text->document().format().encoding, text::Encoding::Utf8);
    QTest::keyClick(m_text, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(editorText(), QByteArray("edited caf\xc3\xa9\r\nend\r\n"));
    QCOMPARE(m_text->document().format(),
        (text::DocumentFormat { text::Encoding::Windows1252, false, text::LineEnd::CrLf }));
    QTest::keyClick(m_text, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(editorText(), QByteArray("caf\xc3\xa9\r\nend\r\n"));
}

// The edited text that Open replaced, in the undo history alone when the program ends, is offered
// at the next start, once: not when the text is back in the editor (Open undone), where the
// editor's own journal keeps it.
void TestMainWindow::textReplacedByOpenIsOfferedAfterQuit_data()
{
    QTest::addColumn<bool>("undoOpen");
    QTest::newRow("quit after Open") << false;
    QTest::newRow("Open undone, then quit") << true;
}

// Each row uses its own state directory, so only journals from this row are counted. In both rows
// exactly one text must be offered once the window is deleted.
void TestMainWindow::textReplacedByOpenIsOfferedAfterQuit()
{
    QFETCH(bool, undoOpen);
    QTemporaryDir state;
    const QByteArray oldState = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", state.filePath(QStringLiteral("state")).toUtf8());
    const TwoFiles files;
    m_window->openPath(files.legacy);
    QTest::keyClicks(m_text, QStringLiteral("edited "));
    m_window->openPath(files.other);
    if (undoOpen)
        QTest::keyClick(m_text, Qt::Key_Z, Qt::ControlModifier);
    delete m_window;
    m_window = nullptr;
    QCOMPARE(textsOffered(), QList<QByteArray> { "edited caf\xc3\xa9\r\nend\r\n" });
    qputenv("XDG_STATE_HOME", oldState);
}

// QTEST_MAIN creates a QApplication here, because these tests need real widgets, focus and the
// system clipboard.
QTEST_MAIN(TestMainWindow)
#include "tst_main_window.moc"
