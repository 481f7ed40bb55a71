// The key table: Shift extends every motion and no other key, and the keys that belong to the
// window's menu are left to it.

#include "editor/key_table.h"

#include <QSet>
#include <QTest>

using editor::KeyAction;
using editor::keyBindingFor;

// Checks editor::keyBindingFor, which takes a Qt key code and a modifier set and returns an
// optional binding that carries an action and an extend flag. Each test calls it directly, with no
// application object. bindings compares listed chords with their expected action and flag.
// shiftExtendsMotionsOnly sweeps keys and modifier mixes to prove the Shift rule, and
// keysLeftToTheWindow expects no binding at all. The metatype declaration lets KeyAction serve as
// a QTest data column and a QFETCH type.
Q_DECLARE_METATYPE(KeyAction)

class TstKeyTable : public QObject
{
    Q_OBJECT

private slots:
    void bindings_data();
    void bindings();
    void shiftExtendsMotionsOnly();
    void keysLeftToTheWindow_data();
    void keysLeftToTheWindow();
};

void TstKeyTable::bindings_data()
{
    // bindings fetches these columns by name, so their names and types must match its QFETCH lines
    // exactly.
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<KeyAction>("action");
    QTest::addColumn<bool>("extend");

    const Qt::KeyboardModifiers none = Qt::NoModifier;
    const Qt::KeyboardModifiers shift = Qt::ShiftModifier;
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
    const Qt::KeyboardModifiers ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
    // The rows that Shift derives from these are checked by the rule below, not repeated here.
    QTest::newRow("Left") << int(Qt::Key_Left) << none << KeyAction::Left << false;
    QTest::newRow("Ctrl+Right") << int(Qt::Key_Right) << ctrl << KeyAction::WordRight << false;
    QTest::newRow("Ctrl+End") << int(Qt::Key_End) << ctrl << KeyAction::DocumentEnd << false;
    QTest::newRow("PageDown") << int(Qt::Key_PageDown) << none << KeyAction::PageDown << false;
    // The keypad flag rides along with Shift here, and Up must still extend, so the lookup has to
    // tolerate that extra flag.
    QTest::newRow("Shift+Up, keypad")
        << int(Qt::Key_Up) << (shift | Qt::KeypadModifier) << KeyAction::Up << true;
    // These Shift rows expect extend to be false: on a key that is not a motion, Shift gives a
    // binding of its own rather than an extension.
    QTest::newRow("Shift+Backspace deletes")
        << int(Qt::Key_Backspace) << shift << KeyAction::Backspace << false;
    QTest::newRow("Shift+Delete cuts") << int(Qt::Key_Delete) << shift << KeyAction::Cut << false;
    QTest::newRow("Shift+Insert pastes")
        << int(Qt::Key_Insert) << shift << KeyAction::Paste << false;
    QTest::newRow("Shift+Return") << int(Qt::Key_Return) << shift << KeyAction::Enter << false;
    // Redo is reached from two chords; both must map to the same action.
    QTest::newRow("Ctrl+Shift+Z redoes") << int(Qt::Key_Z) << ctrlShift << KeyAction::Redo << false;
    QTest::newRow("Ctrl+Y redoes") << int(Qt::Key_Y) << ctrl << KeyAction::Redo << false;
}

void TstKeyTable::bindings()
{
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(KeyAction, action);
    QFETCH(bool, extend);
    // A missing binding fails at the QVERIFY below before the optional is dereferenced.
    const std::optional<editor::KeyBinding> binding = keyBindingFor(key, modifiers);
    QVERIFY(binding);
    QCOMPARE(binding->action, action);
    QCOMPARE(binding->extend, extend);
}

void TstKeyTable::shiftExtendsMotionsOnly()
{
    // Over every key a keyboard has and every mix of Ctrl and Alt: a motion's key with Shift added
    // extends by the same motion, and any other key's Shift is its own binding or none, never an
    // extension.
    const QSet<KeyAction> motions { KeyAction::Left, KeyAction::Right, KeyAction::WordLeft,
        KeyAction::WordRight, KeyAction::Up, KeyAction::Down, KeyAction::LineStart,
        KeyAction::LineEnd, KeyAction::DocumentStart, KeyAction::DocumentEnd, KeyAction::PageUp,
        KeyAction::PageDown };
    // Shift is left out of these mixes because each pass adds it itself, to compare the shifted
    // lookup with the plain one.
    const Qt::KeyboardModifiers mixes[] = { Qt::NoModifier, Qt::ControlModifier, Qt::AltModifier,
        Qt::ControlModifier | Qt::AltModifier };
    QList<int> keys;
    // The sweep covers printable ASCII and then Qt's special-key range from Escape to F35; codes
    // between the two ranges are not visited.
    for (int key = Qt::Key_Space; key <= Qt::Key_AsciiTilde; ++key)
        keys.append(key);
    for (int key = Qt::Key_Escape; key <= Qt::Key_F35; ++key)
        keys.append(key);
    QSet<KeyAction> motionsFound;
    for (int key : keys) {
        for (Qt::KeyboardModifiers mix : mixes) {
            const std::optional<editor::KeyBinding> plain = keyBindingFor(key, mix);
            const std::optional<editor::KeyBinding> shifted
                = keyBindingFor(key, mix | Qt::ShiftModifier);
            // The key and modifier values, in hex, name the chord in any failing check.
            const QByteArray where = "key " + QByteArray::number(key, 16) + ", modifiers "
                + QByteArray::number(int(mix), 16);
            // No chord without Shift may extend.
            QVERIFY2(!plain || !plain->extend, where);
            if (plain && motions.contains(plain->action)) {
                motionsFound.insert(plain->action);
                // For example, Ctrl+Right gives WordRight, so Ctrl+Shift+Right must also give
                // WordRight, with extend set.
                QVERIFY2(shifted && shifted->action == plain->action && shifted->extend, where);
            } else {
                QVERIFY2(!shifted || !shifted->extend, where);
            }
        }
    }
    // Proves that the sweep reached every motion at least once, so the Shift rule was checked for
    // each of them.
    QCOMPARE(motionsFound, motions);
}

void TstKeyTable::keysLeftToTheWindow_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");

    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
    const Qt::KeyboardModifiers ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
    // Each row here must have no binding, so the key never reaches the table's actions.
    QTest::newRow("Ctrl+C") << int(Qt::Key_C) << ctrl;
    QTest::newRow("Ctrl+V") << int(Qt::Key_V) << ctrl;
    QTest::newRow("Ctrl+X") << int(Qt::Key_X) << ctrl;
    QTest::newRow("Ctrl+A") << int(Qt::Key_A) << ctrl;
    QTest::newRow("Ctrl+Shift+Backspace") << int(Qt::Key_Backspace) << ctrlShift;
    QTest::newRow("Shift+Tab") << int(Qt::Key_Tab) << Qt::KeyboardModifiers(Qt::ShiftModifier);
    QTest::newRow("Alt+Left") << int(Qt::Key_Left) << Qt::KeyboardModifiers(Qt::AltModifier);
    QTest::newRow("F3") << int(Qt::Key_F3) << Qt::KeyboardModifiers(Qt::NoModifier);
}

void TstKeyTable::keysLeftToTheWindow()
{
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    // The optional must be empty; a binding to any action fails.
    QVERIFY(!keyBindingFor(key, modifiers));
}

QTEST_APPLESS_MAIN(TstKeyTable)
#include "tst_key_table.moc"
