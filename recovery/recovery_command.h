#pragma once

// The start-up question about text that programs which ended without saving left in their
// recovery journals.

#include "host/editor_control.h"
#include "host/error_report.h"
#include "host/file_dialog.h"
#include "host/file_store.h"
#include "host/recovery_question.h"
#include "host/system_memory.h"
#include "recovery/journal_recorder.h"

#include <functional>

namespace recovery {

// Run once the window shows. For each journal whose program is gone, one question says whether
// the program was closed or ended otherwise, names when its text was last changed, how much there
// is, and whether the file it came from changed since. Recover puts the text in the editor exactly
// (bytes, encoding, line ends) as one undo step over what was there (with nothing there, as a text
// with no history), makes its file the Save dialog's name, and goes on recording in that journal;
// the journals after it wait for the next start, one text at a time. Discard deletes the journal
// and asks about the next; Not Now keeps it for the next start and asks about the next. A journal
// that cannot be read, or whose text cannot be rebuilt, is left in place and told to `refused` in
// one line. Asks nothing when there is nothing to recover. A journal whose text came back to what
// it started from is removed without a question: nothing unsaved is in it. A journal damaged after
// its first flush offers the text as it was before the damage, and the question says that later
// changes were lost. A journal whose text would take more memory to rebuild than `memory` says the
// system can give, or that another version of the program wrote, is not read: a message in `errors`
// says so and where it is kept, and it stays for a start that can read it.
void offerRecovery(host::EditorControl &editor, text::Document &document, host::FileDialog &dialog,
    host::FileStore &files, host::RecoveryQuestion &question, JournalRecorder &recorder,
    host::ErrorReport &errors, const host::SystemMemory *memory,
    const std::function<void(const QString &)> &refused);

// The question's text, for a journal's rebuilt text.
// `closed`: the program was closed with the text unsaved (Quit, a signal, the session's end), not
// ended by a crash or a kill.
QString recoveryQuestionText(const QDateTime &lastChanged, const QByteArray &path, qint64 bytes,
    qint64 lines, bool baseChanged, bool damaged = false, const QString &baseUnreadable = {},
    bool closed = false);

} // namespace recovery
