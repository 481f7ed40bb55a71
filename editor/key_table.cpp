/*
 * Maps a key and its modifiers to an editor action through a small table searched row by row, and
 * tells typed text apart from command keys. keyBindingFor first looks for a row with exactly the
 * key's modifiers. Failing that, when Shift is held, it retries without Shift and accepts only a
 * motion, which it marks as extending the selection. isTypedText is a separate test on the event's
 * text and modifiers.
 */
#include "editor/key_table.h"

#include <QKeyEvent>

namespace editor {
namespace {

constexpr Qt::KeyboardModifiers none = Qt::NoModifier;
constexpr Qt::KeyboardModifiers shift = Qt::ShiftModifier;
constexpr Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
const Qt::KeyboardModifiers ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;

struct Row
{
    int key;
    Qt::KeyboardModifiers modifiers;
    KeyAction action;
};

// Relies on the enum's order: each action declared up to PageDown is a motion. An action placed
// among them, or a motion placed after them, changes which keys Shift turns into a selection.
bool isMotion(KeyAction action)
{
    return action <= KeyAction::PageDown;
}

// Ctrl+C, Ctrl+X, Ctrl+V and Ctrl+A are missing on purpose: the window's menu owns them, and the
// view leaves them alone so that its shortcuts fire. Rows that name Shift are keys whose Shift
// does not extend a selection.
const Row table[] = {
    { Qt::Key_Left, none, KeyAction::Left },
    { Qt::Key_Left, ctrl, KeyAction::WordLeft },
    { Qt::Key_Right, none, KeyAction::Right },
    { Qt::Key_Right, ctrl, KeyAction::WordRight },
    { Qt::Key_Up, none, KeyAction::Up },
    { Qt::Key_Down, none, KeyAction::Down },
    { Qt::Key_Home, none, KeyAction::LineStart },
    { Qt::Key_Home, ctrl, KeyAction::DocumentStart },
    { Qt::Key_End, none, KeyAction::LineEnd },
    { Qt::Key_End, ctrl, KeyAction::DocumentEnd },
    { Qt::Key_PageUp, none, KeyAction::PageUp },
    { Qt::Key_PageDown, none, KeyAction::PageDown },
    { Qt::Key_Backspace, none, KeyAction::Backspace },
    { Qt::Key_Backspace, shift, KeyAction::Backspace },
    { Qt::Key_Backspace, ctrl, KeyAction::WordBackspace },
    { Qt::Key_Delete, none, KeyAction::Delete },
    { Qt::Key_Delete, ctrl, KeyAction::WordDelete },
    { Qt::Key_Delete, shift, KeyAction::Cut },
    { Qt::Key_Insert, ctrl, KeyAction::Copy },
    { Qt::Key_Insert, shift, KeyAction::Paste },
    { Qt::Key_Return, none, KeyAction::Enter },
    { Qt::Key_Return, shift, KeyAction::Enter },
    { Qt::Key_Enter, none, KeyAction::Enter },
    { Qt::Key_Enter, shift, KeyAction::Enter },
    { Qt::Key_Tab, none, KeyAction::Tab },
    { Qt::Key_Z, ctrl, KeyAction::Undo },
    { Qt::Key_Z, ctrlShift, KeyAction::Redo },
    { Qt::Key_Y, ctrl, KeyAction::Redo },
};

// Needs the exact modifier set, so a key held with Alt or Meta matches no row. No two rows share
// one key and one modifier set, so the first match is the only one.
const Row *rowFor(int key, Qt::KeyboardModifiers modifiers)
{
    for (const Row &row : table)
        if (row.key == key && row.modifiers == modifiers)
            return &row;
    return nullptr;
}

} // namespace

std::optional<KeyBinding> keyBindingFor(int key, Qt::KeyboardModifiers modifiers)
{
    // Drops every other flag, such as Qt::KeypadModifier, so that a keypad Enter or arrow still
    // matches its row.
    modifiers &= Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    if (const Row *row = rowFor(key, modifiers))
        return KeyBinding { row->action, false };
    // Example: Shift+Left has no row, and Left gives Left, a motion, so the result is Left
    // extending. Ctrl+Shift+Right becomes WordRight extending. Shift+Tab finds Tab, which is not a
    // motion, and gets nothing.
    if (modifiers & Qt::ShiftModifier) {
        const Row *row = rowFor(key, modifiers & ~Qt::ShiftModifier);
        if (row && isMotion(row->action))
            return KeyBinding { row->action, true };
    }
    return std::nullopt;
}

std::optional<KeyBinding> keyBindingFor(const QKeyEvent *event)
{
    return keyBindingFor(event->key(), event->modifiers());
}

bool isTypedText(const QKeyEvent *event)
{
    const QString text = event->text();
    if (text.isEmpty())
        return false;
    // Any of these modifiers makes the key a command even when it carries text.
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    // Control characters below 0x20 and DEL (0x7F) mark keys such as Return or Tab, which
    // keyBindingFor handles instead.
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return false;
    return true;
}

} // namespace editor
