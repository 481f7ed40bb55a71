// libFuzzer target over journal bytes: the outline, the reader and the rebuilding of the text must
// never crash, never read past the bytes, and never take an edit outside the text.

#include "recovery/journal_format.h"
#include "recovery/journal_recovery.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    // The outline reads only frame heads, and what they claim never passes the bytes.
    const recovery::JournalOutline outline
        = recovery::outlineJournal(bytes.size(), [bytes](qint64 at, qint64 wanted, char *into) {
              if (at < 0 || wanted < 0 || at + wanted > bytes.size())
                  std::abort();
              std::memcpy(into, bytes.data() + at, size_t(wanted));
              return true;
          });
    if (outline.frameBytes < 0 || outline.frameBytes > bytes.size())
        std::abort();
    QString reason;
    const std::optional<recovery::Journal> journal = recovery::readJournal(bytes, &reason);
    if (!journal) {
        if (reason.isEmpty() || reason.contains('\n'))
            std::abort();
        return 0;
    }
    if (journal->validBytes > bytes.size()
        || (!journal->tornTail && !journal->damaged && journal->validBytes != bytes.size())
        || (journal->tornTail && journal->damaged))
        std::abort();
    const recovery::ReadBase base
        = [](const QByteArray &, qint64) -> std::optional<recovery::BaseText> {
        return recovery::BaseText { QByteArray("the base file\r\nof two lines"), {}, {} };
    };
    const recovery::Rebuilt rebuilt = recovery::rebuildText(*journal, base, "/nonexistent");
    if (!rebuilt.error.isEmpty() && !rebuilt.document.isEmpty())
        std::abort();
    return 0;
}
