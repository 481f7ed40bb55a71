#pragma once

// The Print command: the editor's whole text to the default printer as one job, without a dialog.

namespace host {
class EditorControl;
class ErrorReport;
class FileDialog;
class Printer;
} // namespace host

namespace printing {

// Prints the editor's text as one item, sets the printer's font size to 28 and ends the document,
// so each call gives exactly one job; an empty editor gives one blank page. The job is titled
// after the last file name without its extension, or after the program when there is none.
// When the printer cannot start the document or the spooler does not take it, shows one message
// saying that nothing was printed and why; the editor is never touched.
void printText(host::EditorControl &editor, host::FileDialog &dialog, host::Printer &printer,
    host::ErrorReport &errors);

} // namespace printing
