#include "editing/editing_commands.h"

#include "host/clipboard.h"
#include "host/editor_control.h"
#include "text/line_end.h"

namespace editing {

void clearText(host::EditorControl &editor)
{
    // The format goes into the same undo step as the text: Ctrl+Z after New brings back the old
    // file's encoding, byte-order mark and line ends, so that Save writes its bytes again.
    editor.setText({}, text::DocumentFormat {});
}

void cut(host::EditorControl &editor, host::Clipboard &clipboard)
{
    clipboard.clear();
    copy(editor, clipboard);
    editor.replaceSelection({});
}

void copy(host::EditorControl &editor, host::Clipboard &clipboard)
{
    const QByteArray selected = editor.selectedBytes();
    clipboard.setText(text::toClipboardText(selected), selected);
}

void paste(host::EditorControl &editor, host::Clipboard &clipboard)
{
    if (const std::optional<QByteArray> exact = clipboard.exactBytes()) {
        editor.replaceSelection(*exact);
        return;
    }
    editor.replaceSelection(
        text::toDocumentLineBreaks(clipboard.text(), editor.lineEnd()).toUtf8());
}

} // namespace editing
