#pragma once

// The commands that empty the editor or move text between its selection and the clipboard.

namespace host {
class Clipboard;
class EditorControl;
} // namespace host

namespace editing {

// New and Clear: empties the editor as one undo step (Ctrl+Z brings the text back with its format)
// and starts a new document: UTF-8 without a byte-order mark, whose typed line ends are CR LF. Asks nothing and keeps the last file name.
void clearText(host::EditorControl &editor);

// Empties the clipboard, puts the selection on it (the empty text when nothing is selected) and
// deletes the selection as one undo step. Other programs get the text with LF line breaks; the
// program keeps the exact bytes.
void cut(host::EditorControl &editor, host::Clipboard &clipboard);

// Puts the selection on the clipboard without emptying it first; the editor is unchanged.
void copy(host::EditorControl &editor, host::Clipboard &clipboard);

// Replaces the selection with the clipboard's text as one undo step: the exact bytes while the
// clipboard holds what this program put there, else the text in the document's line-end
// convention. A clipboard without text deletes the selection.
void paste(host::EditorControl &editor, host::Clipboard &clipboard);

} // namespace editing
