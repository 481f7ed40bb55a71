#include "editing/editing_commands.h"

#include "host/clipboard.h"
#include "host/editor_control.h"
#include "text/line_end.h"

namespace editing {

void clearText(host::EditorControl &editor)
{
    editor.setText({});
    editor.setLineEnd(host::LineEnd::CrLf);
}

void cut(host::EditorControl &editor, host::Clipboard &clipboard)
{
    clipboard.clear();
    clipboard.setText(text::toClipboardLineBreaks(editor.selText()));
    editor.setSelText({});
}

void copy(host::EditorControl &editor, host::Clipboard &clipboard)
{
    clipboard.setText(text::toClipboardLineBreaks(editor.selText()));
}

void paste(host::EditorControl &editor, host::Clipboard &clipboard)
{
    editor.setSelText(text::toDocumentLineBreaks(clipboard.text(), editor.lineEnd()));
}

} // namespace editing
