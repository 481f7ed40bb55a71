#pragma once

// The keys of a native text box: which key does what in the view. A motion's key with Shift
// added extends the selection, so the table names each motion once.

#include <Qt>

#include <optional>

class QKeyEvent;

namespace editor {

enum class KeyAction {
    Left,
    Right,
    WordLeft,
    WordRight,
    Up,
    Down,
    LineStart,
    LineEnd,
    DocumentStart,
    DocumentEnd,
    PageUp,
    PageDown,
    Backspace,
    WordBackspace,
    Delete,
    WordDelete,
    Enter,
    Tab,
    Undo,
    Redo,
    Copy,
    Paste,
    Cut,
};

struct KeyBinding
{
    KeyAction action;
    bool extend = false; // a motion that extends the selection
};

// What a key with these modifiers does; nothing for a key the view leaves to the window.
std::optional<KeyBinding> keyBindingFor(int key, Qt::KeyboardModifiers modifiers);
std::optional<KeyBinding> keyBindingFor(const QKeyEvent *event);
// Text the key types: printable, without Ctrl, Alt or Meta.
bool isTypedText(const QKeyEvent *event);

} // namespace editor
