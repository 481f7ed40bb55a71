#pragma once

#include <chrono>

// The Print command: the editor's whole text to the default printer as one job, without a dialog.

namespace host {
class BusyIndicator;
class EditorControl;
class ErrorReport;
class FileDialog;
class Printer;
class Progress;
} // namespace host

namespace printing {

// Prints the editor's text as one item, sets the printer's font size to 28 and ends the document,
// so each call gives exactly one job; an empty editor gives one blank page. The job is titled
// after the last file name without its extension, or after the program when there is none.
// The text is laid out and painted a piece at a time, so the progress display keeps up; when the
// user stops it there, the document is dropped, no job reaches the spooler and nothing is said.
// When the printer cannot start the document or the spooler does not take it, shows one message
// saying that nothing was printed and why; the editor is never touched.
// The printing service is never waited for with the window held: while it keeps the command
// waiting, the progress display shows and serves the window. A service silent for answerWithin
// gets a message of its own; when the user stops during such a wait, no job is left behind and
// nothing is said. A job for a stopped printer is still sent, and a message names the printer
// and says that the job waits in its queue.
void printText(host::EditorControl &editor, host::FileDialog &dialog, host::Printer &printer,
    host::ErrorReport &errors, host::BusyIndicator *busy = nullptr,
    host::Progress *progress = nullptr,
    std::chrono::milliseconds answerWithin = std::chrono::seconds(20));

} // namespace printing
