// New, Clear, Cut, Copy and Paste against recording fakes of the editor and the clipboard.
#include "editing/editing_commands.h"
#include "fakes/fakes.h"

#include <QTest>

using text::LineEnd;

// Qt Test runs each private slot below as a test function; for a slot X with a matching X_data
// slot, the data slot fills a table and X runs once per row, reading the row's columns by name
// with QFETCH.
class TestEditingCommands : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void cutAndCopy_data();
    void cutAndCopy();
    void cutEmptiesTheClipboardFirstCopyDoesNot();
    void cutThenPasteKeepsEveryByte_data();
    void cutThenPasteKeepsEveryByte();
    void paste_data();
    void paste();
    void clearStartsANewDocument();
};

// Each row gives the editor's bytes, a selection as byte offsets [selStart, selEnd), the text
// other programs should see on the clipboard, and the bytes left after Cut. For example, in "word"
// bytes 4 to 7 of "one two" are "two", and cutting them leaves "one ".
void TestEditingCommands::cutAndCopy_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("selStart");
    QTest::addColumn<int>("selEnd");
    QTest::addColumn<QString>("onClipboard");
    QTest::addColumn<QByteArray>("afterCut");

    QTest::newRow("word") << QByteArray("one two") << 4 << 7 << "two" << QByteArray("one ");
    // An empty selection (1 to 1) still puts a value on the clipboard: held must hold an empty
    // string, not be left empty, and Cut changes nothing.
    QTest::newRow("nothing selected") << QByteArray("abc") << 1 << 1 << "" << QByteArray("abc");
    // Bytes 0 to 6 are the six bytes "a", CR LF, "b", CR LF, so the clipboard text has two LFs and
    // Cut leaves only "c".
    QTest::newRow("CR LF crosses as LF") << QByteArray("a\r\nb\r\nc") << 0 << 6 << "a\nb\n"
                                         << QByteArray("c");
    // All three bytes are selected, so Cut leaves an empty array and the lone CR turns into LF in
    // the clipboard text.
    QTest::newRow("lone CR crosses as LF")
        << QByteArray("a\rb") << 0 << 3 << "a\nb" << QByteArray();
    // The selection covers all six bytes, so the clipboard text is those same bytes read as UTF-8
    // and nothing is left after Cut.
    QTest::newRow("non-ASCII") << QByteArray("gr\xc3\xbc\xc3\x9f") << 0 << 6
                               << QString::fromUtf8("gr\xc3\xbc\xc3\x9f") << QByteArray();
    // The selection 1 to 8 starts right after "a" and covers two three-byte U+FEFF sequences and
    // "b". Both characters must stay in the clipboard text even though they open the selection.
    QTest::newRow("U+FEFF at the start of the selection crosses too")
        << QByteArray("a\xef\xbb\xbf\xef\xbb\xbf" "b") << 1 << 8
        << QStringLiteral("\ufeff\ufeff" "b") << QByteArray("a");
    // 0xff cannot be decoded as UTF-8, so the text form puts U+FFFD in its place. clipboard.exact
    // must still hold the original three bytes, as cutAndCopy checks.
    QTest::newRow("invalid byte crosses as U+FFFD") << QByteArray("a\xff"
                                                                  "b")
                                                    << 0 << 3
                                                    << QStringLiteral("a\ufffd"
                                                                      "b")
                                                    << QByteArray();
}

// Copy runs first and must leave the content unchanged. Cut then runs on the same editor and
// selection. Both must fill the text form (held) and the raw bytes (exact) of the fake clipboard.
void TestEditingCommands::cutAndCopy()
{
    QFETCH(QByteArray, content);
    QFETCH(int, selStart);
    QFETCH(int, selEnd);
    QFETCH(QString, onClipboard);
    QFETCH(QByteArray, afterCut);

    fakes::FakeEditor editor;
    fakes::FakeClipboard clipboard;
    editor.content = content;
    editor.select(selStart, selEnd);
    // QByteArray::mid takes a start and a length, so the length is selEnd - selStart. For "word"
    // that is mid(4, 3).
    const QByteArray selected = content.mid(selStart, selEnd - selStart);
    editing::copy(editor, clipboard);
    QCOMPARE(clipboard.held, std::optional<QString>(onClipboard));
    QCOMPARE(clipboard.exact, std::optional<QByteArray>(selected));
    QCOMPARE(editor.content, content);

    // Resetting held means the check after Cut can only pass if Cut writes the text itself and
    // does not leave Copy's value behind.
    clipboard.held.reset();
    editing::cut(editor, clipboard);
    QCOMPARE(clipboard.held, std::optional<QString>(onClipboard));
    QCOMPARE(clipboard.exact, std::optional<QByteArray>(selected));
    QCOMPARE(editor.content, afterCut);
}

// The fake records the name of each clipboard method in the order it is called. Cut must call
// clear before setText, while Copy calls setText alone.
void TestEditingCommands::cutEmptiesTheClipboardFirstCopyDoesNot()
{
    fakes::FakeEditor editor;
    fakes::FakeClipboard clipboard;
    editor.content = "abc";
    editor.select(0, 1);
    editing::copy(editor, clipboard);
    QCOMPARE(clipboard.calls, QStringList { QStringLiteral("setText") });
    // Forgetting Copy's call means the next comparison sees only the calls made by Cut.
    clipboard.calls.clear();
    editing::cut(editor, clipboard);
    QCOMPARE(clipboard.calls, (QStringList { QStringLiteral("clear"), QStringLiteral("setText") }));
}

// Each row holds bytes that do not survive as text: invalid UTF-8, mixed line ends, NUL and
// control bytes, and all 256 byte values 0 to 255 in order. It also gives a document line end that
// differs from some of the line ends in the content.
void TestEditingCommands::cutThenPasteKeepsEveryByte_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<LineEnd>("lineEnd");

    QTest::newRow("invalid bytes") << QByteArray("caf\xe9 \xff\xfe \xc3") << LineEnd::CrLf;
    QTest::newRow("mixed line ends") << QByteArray("a\r\nb\nc\rd\r\n") << LineEnd::CrLf;
    // The explicit length 5 keeps the NUL and the two bytes after it. QByteArray built from a
    // plain C string stops at the first NUL and would hold only "a".
    QTest::newRow("NUL and controls") << QByteArray("a\0b\x01\x7f", 5) << LineEnd::Lf;
    QByteArray everyByte;
    for (int value = 0; value < 256; ++value)
        everyByte += char(value);
    QTest::newRow("every byte value") << everyByte << LineEnd::Cr;
}

// The whole content is cut and then pasted back into the empty editor. The text form would turn
// invalid bytes into U+FFFD and would rewrite the line ends to match lineEnd, so getting back
// identical bytes shows that Paste used what Cut stored exactly.
void TestEditingCommands::cutThenPasteKeepsEveryByte()
{
    QFETCH(QByteArray, content);
    QFETCH(LineEnd, lineEnd);

    fakes::FakeEditor editor;
    fakes::FakeClipboard clipboard;
    editor.content = content;
    editor.fmt.lineEnd = lineEnd;
    editor.select(0, content.size());
    editing::cut(editor, clipboard);
    QCOMPARE(editor.content, QByteArray());
    editing::paste(editor, clipboard);
    // Comparing hex strings with space separators makes a failure print each byte readably,
    // including NUL and control bytes.
    QCOMPARE(editor.content.toHex(' '), content.toHex(' '));
}

// The clipboard column is optional: an empty optional means the clipboard holds nothing, while an
// optional holding a null QString means it holds empty text. Both cases must delete the selection.
void TestEditingCommands::paste_data()
{
    QTest::addColumn<std::optional<QString>>("clipboardText");
    QTest::addColumn<LineEnd>("lineEnd");
    QTest::addColumn<QByteArray>("expected");

    // The editor holds "one two three" with "two" selected.
    QTest::newRow("replaces the selection") << std::optional<QString>(QStringLiteral("2"))
                                            << LineEnd::CrLf << QByteArray("one 2 three");
    // Removing bytes 4 to 7 ("two") from "one two three" leaves the two spaces around it, "one
    // three".
    QTest::newRow("empty clipboard deletes the selection")
        << std::optional<QString>() << LineEnd::CrLf << QByteArray("one  three");
    QTest::newRow("empty text deletes the selection")
        << std::optional<QString>(QString()) << LineEnd::CrLf << QByteArray("one  three");
    // The pasted text's line ends follow the document's: LF becomes CR LF here, CR LF and a lone
    // CR each become LF in an LF document, and LF becomes CR in a CR document.
    QTest::newRow("LF becomes CR LF in a CR LF document") << std::optional<QString>(
        QStringLiteral("a\nb")) << LineEnd::CrLf << QByteArray("one a\r\nb three");
    QTest::newRow("CR LF becomes LF in an LF document") << std::optional<QString>(
        QStringLiteral("a\r\nb\rc")) << LineEnd::Lf << QByteArray("one a\nb\nc three");
    QTest::newRow("LF becomes CR in a CR document") << std::optional<QString>(
        QStringLiteral("a\nb")) << LineEnd::Cr << QByteArray("one a\rb three");
    // Text from outside the program is written into the document as its UTF-8 bytes.
    QTest::newRow("non-ASCII text from another program")
        << std::optional<QString>(QStringLiteral("\u00fc\u6f22")) << LineEnd::CrLf
        << QByteArray("one \xc3\xbc\xe6\xbc\xa2 three");
}

// Every row starts from "one two three" with bytes 4 to 7 selected. undoSteps must be 1, so
// replacing or deleting the selection is a single undo step.
void TestEditingCommands::paste()
{
    QFETCH(std::optional<QString>, clipboardText);
    QFETCH(LineEnd, lineEnd);
    QFETCH(QByteArray, expected);

    fakes::FakeEditor editor;
    fakes::FakeClipboard clipboard;
    editor.content = "one two three";
    editor.fmt.lineEnd = lineEnd;
    editor.select(4, 7);
    // Only the text form is set and exact is left as a fresh fake has it, so Paste sees the
    // clipboard as text placed there by another program.
    clipboard.held = clipboardText;
    editing::paste(editor, clipboard);
    QCOMPARE(editor.content, expected);
    QCOMPARE(editor.undoSteps, 1);
}

void TestEditingCommands::clearStartsANewDocument()
{
    fakes::FakeEditor editor;
    editor.content = "some\ntext";
    // Non-default values for the encoding and the line end make the reset to a new document's
    // format visible.
    editor.fmt = { text::Encoding::Utf16Be, true, LineEnd::CrLf };
    editing::clearText(editor);
    QCOMPARE(editor.content, QByteArray());
    // A new document is UTF-8 with LF, set in the same step as the text so that Undo
    // brings back both.
    QCOMPARE(editor.fmt, text::DocumentFormat({ text::Encoding::Utf8, false, LineEnd::Lf }));
    QCOMPARE(editor.undoSteps, 1);
}

// QTEST_GUILESS_MAIN creates only a QCoreApplication, which is enough because the editor and the
// clipboard are fakes. The moc include is needed because the Q_OBJECT class is declared in this
// .cpp file.
QTEST_GUILESS_MAIN(TestEditingCommands)
#include "tst_editing_commands.moc"
