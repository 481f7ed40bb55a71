#pragma once

// The Open and Save commands: a whole file into the editor, the editor's whole text into a file.

#include "documents/document_format.h"
#include "host/busy_indicator.h"
#include "host/editor_control.h"
#include "host/error_report.h"
#include "host/file_dialog.h"
#include "host/file_store.h"
#include "host/progress.h"
#include "host/question.h"
#include "host/system_memory.h"

namespace documents {

// Shows the open dialog and loads the chosen file into the editor with its format. A cancelled
// dialog changes nothing. On an error (the file cannot be read, is not a regular file, or does not
// fit in memory) one message names the file and gives the reason; the editor keeps its text,
// format and selection. Asks nothing about unsaved text: the loaded file replaces the text as one
// step of the undo history (see EditorControl::loadDocument), so Undo brings that text back.
// `busy`, when given, shows while the file is read and loaded, never during a dialog or message.
// `progress`, when given, follows the reading and the loading and may stop them: a stopped Open
// changes nothing, as a cancelled dialog does (the last file name included), and says nothing. A
// file that does not know its size (it says 0 but streams) is followed with a busy bar.
// `memory`, when given, tells what the system can give the program: a file whose bytes the
// program could not hold is refused before the memory runs out, with a message naming the file's
// size and that memory; one that does not know its size is refused once it has grown too big.
// Returns true when the file was loaded.
bool openDocument(host::EditorControl &editor, host::FileDialog &dialog, host::FileStore &files,
    host::ErrorReport &errors, host::BusyIndicator *busy = nullptr,
    host::Progress *progress = nullptr, const host::SystemMemory *memory = nullptr);

// Loads the file at `path` as openDocument does once its dialog is confirmed, for a file handed
// to the program by the desktop: the dialog's file name becomes `path`, so that Save proposes it,
// and every error, progress and stop behaves as in openDocument. Returns true when it was loaded.
bool openDocumentAt(const QString &path, host::EditorControl &editor, host::FileDialog &dialog,
    host::FileStore &files, host::ErrorReport &errors, host::BusyIndicator *busy = nullptr,
    host::Progress *progress = nullptr, const host::SystemMemory *memory = nullptr);

// Shows the save dialog and writes the editor's whole text, in its format, to the chosen file, with
// nothing added. A cancelled dialog writes nothing. On an error one message names the file and
// gives the reason, and the file on disk is as it was. When the text holds a character that the
// document's encoding cannot store, `question` first asks whether to save the file as UTF-8,
// naming the file, the encoding and the first such character: only a yes writes the file (as
// UTF-8, and the editor's format says so from then on); a no writes nothing and keeps the last
// file name and the format as they were. `busy` shows while the text is encoded and written, never
// during a question. `progress`, when given, follows the writing and may stop it: a stopped Save
// leaves the file as it was and nothing else behind, keeps the last file name as it was, and says
// nothing. Returns true when the file was written.
bool saveDocument(host::EditorControl &editor, host::FileDialog &dialog, host::FileStore &files,
    host::ErrorReport &errors, host::Question &question, host::BusyIndicator *busy = nullptr,
    host::Progress *progress = nullptr);

// Run once at start-up: puts back the old content of each file whose save in place the end of the
// program cut short (a SIGKILL, a crash, a power cut), and says so in one message per file, naming
// it; when the file was changed since (by anyone) it is left as it is, and when the old content
// could not be put back, the message gives the reason and where the old content is kept. Says
// nothing when no save was interrupted.
void recoverInterruptedSaves(host::FileStore &files, host::ErrorReport &errors);

} // namespace documents
