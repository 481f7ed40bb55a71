#include "editing/editing_commands.h"

#include "editing/line_breaks.h"
#include "host/clipboard.h"
#include "host/editor_control.h"

namespace editing {

void clearText(host::EditorControl &editor)
{
    editor.setText({});
    editor.setLineEnd(host::LineEnd::CrLf);
}

void cut(host::EditorControl &editor, host::Clipboard &clipboard)
{
    clipboard.clear();
    clipboard.setText(toClipboardLineBreaks(editor.selText()));
    editor.setSelText({});
}

void copy(host::EditorControl &editor, host::Clipboard &clipboard)
{
    clipboard.setText(toClipboardLineBreaks(editor.selText()));
}

void paste(host::EditorControl &editor, host::Clipboard &clipboard)
{
    const QString lineEnd = QString::fromLatin1(host::lineEndBytes(editor.lineEnd()));
    editor.setSelText(toDocumentLineBreaks(clipboard.text(), lineEnd));
}

} // namespace editing
