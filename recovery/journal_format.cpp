/*
 * Encodes and decodes the recovery journal, all integers little-endian. The header holds the
 * magic, the version, the writer's pid and start time, and an XXH3 checksum of those. Each frame
 * that follows holds a 4-byte payload length, an 8-byte checksum of the payload, and a payload of
 * records. Each record is a type byte, an 8-byte body length and the body. Writers build records
 * with the encode functions and gather them in FrameBuilder. readJournal walks the frames through
 * a ReadAt callback, checksums each one before holding it, parses it with Fields, and tells a torn
 * tail from damage; outlineJournal walks only the frame heads.
 */
#include "recovery/journal_format.h"

#include <QtEndian>

#include <xxhash.h>

#include <cstring>

namespace recovery {

namespace {

constexpr char magic[8] = { 'V', 'P', 'J', 'O', 'U', 'R', 'N', '\n' };
// The magic (8), version (4), pid (8), start time (8) and header checksum (8) make 36 bytes.
constexpr qint64 headerSize = 8 + 4 + 8 + 8 + 8;
// A 4-byte payload length, then the 8-byte checksum of the payload.
constexpr qint64 frameHeadSize = 4 + 8;
// A frame holds what two seconds of work changed; more than this is not one of ours.
constexpr qint64 largestFrame = qint64(1) << 31;
// How far zeros after the last whole frame are read to tell a torn flush (its blocks allocated but
// never written) from damage: far enough for any flush of ours, and no further, so that a tail
// of gigabytes of zeros costs no more to read than this.
constexpr qint64 tornReach = qint64(64) << 20;

enum RecordType : quint8 { BaseRecord = 1, EditRecord = 2, FormatRecord = 3, ClosedRecord = 4 };

void put32(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

void put64(QByteArray &out, quint64 value)
{
    char bytes[8];
    qToLittleEndian(value, bytes);
    out.append(bytes, 8);
}

// The length prefix is 32 bits; readers take it back with Fields::bytes().
void putBytes(QByteArray &out, QByteArrayView bytes)
{
    put32(out, quint32(bytes.size()));
    out.append(bytes);
}

// One byte per enumerator; Fields::format() rejects values past the last enumerator.
void putFormat(QByteArray &out, const text::DocumentFormat &format)
{
    out.append(char(format.encoding));
    out.append(char(format.byteOrderMark));
    out.append(char(format.lineEnd));
}

// Reads fields from a record; once anything is missing it stays failed and gives zeros.
class Fields
{
public:
    explicit Fields(QByteArrayView bytes)
        : m_bytes(bytes)
    {
    }

    bool ok() const { return m_ok; }
    bool atEnd() const { return m_at == m_bytes.size(); }

    // Fails on a negative size or one longer than what is left. For example, at 8 of a 10-byte
    // record, take(4) fails because 4 > 2. Failure is sticky, so a parser reads every field and
    // checks ok() once at the end.
    QByteArrayView take(qint64 size)
    {
        if (!m_ok || size < 0 || size > m_bytes.size() - m_at) {
            m_ok = false;
            return {};
        }
        const QByteArrayView taken = m_bytes.sliced(m_at, size);
        m_at += size;
        return taken;
    }
    quint8 u8()
    {
        const QByteArrayView bytes = take(1);
        return m_ok ? quint8(bytes[0]) : 0;
    }
    quint32 u32()
    {
        const QByteArrayView bytes = take(4);
        return m_ok ? qFromLittleEndian<quint32>(bytes.data()) : 0;
    }
    quint64 u64()
    {
        const QByteArrayView bytes = take(8);
        return m_ok ? qFromLittleEndian<quint64>(bytes.data()) : 0;
    }
    // When the length cannot be read, the reader has already failed, and this gives an empty
    // array.
    QByteArray bytes() { return take(u32()).toByteArray(); }
    // Out-of-range values give no format but leave ok() untouched, so callers must check the
    // optional as well as ok().
    std::optional<text::DocumentFormat> format()
    {
        const quint8 encoding = u8();
        const quint8 mark = u8();
        const quint8 lineEnd = u8();
        if (!m_ok || encoding > quint8(text::Encoding::Utf16Be) || mark > 1
            || lineEnd > quint8(text::LineEnd::Cr))
            return {};
        return text::DocumentFormat { text::Encoding(encoding), mark == 1, text::LineEnd(lineEnd) };
    }

private:
    QByteArrayView m_bytes;
    qint64 m_at = 0;
    bool m_ok = true;
};

// Reads the fields in the order encodeBase writes them, and the body must be used up exactly. copy
// must be a plain name without '/', since the recorder joins it to the state folder.
bool readBase(QByteArrayView bytes, Base &base)
{
    Fields fields(bytes);
    base.fromFile = fields.u8() == 1;
    base.path = fields.bytes();
    base.fileSize = qint64(fields.u64());
    base.modifiedNs = qint64(fields.u64());
    base.device = fields.u64();
    base.inode = fields.u64();
    const std::optional<text::DocumentFormat> format = fields.format();
    base.textSize = qint64(fields.u64());
    base.checksum = fields.u64();
    base.copy = fields.bytes();
    if (!fields.ok() || !fields.atEnd() || !format || base.textSize < 0 || base.fileSize < 0
        || base.copy.contains('/'))
        return false;
    base.format = *format;
    return true;
}

// Reads the records of one frame into the journal; false when one is not well formed.
bool readRecords(QByteArrayView payload, bool first, Journal &journal)
{
    Fields records(payload);
    // A base record must come first in the first frame and nowhere else. While needBase is set,
    // only a base is accepted; after that, a base is refused. An empty first payload returns
    // false.
    bool needBase = first;
    while (!records.atEnd()) {
        const quint8 type = records.u8();
        // A length above the largest qint64 turns negative here, and take() refuses it.
        const QByteArrayView body = records.take(qint64(records.u64()));
        if (!records.ok())
            return false;
        if (needBase != (type == BaseRecord))
            return false;
        needBase = false;
        if (type == BaseRecord) {
            if (!readBase(body, journal.base))
                return false;
        } else if (type == EditRecord) {
            Fields fields(body);
            Edit edit;
            edit.from = qint64(fields.u64());
            edit.removed = qint64(fields.u64());
            // The inserted bytes are whatever follows the two fixed fields. A body shorter than 16
            // bytes asks for a negative size and fails.
            edit.inserted = fields.take(body.size() - 16).toByteArray();
            if (!fields.ok() || edit.from < 0 || edit.removed < 0)
                return false;
            journal.edits.push_back(std::move(edit));
            // An edit or format after a Closed record reopens the journal, so closed holds only
            // when the last such record is Closed.
            journal.closed = false;
        } else if (type == FormatRecord) {
            Fields fields(body);
            // The body must be exactly the three format bytes; the last format record read wins.
            journal.format = fields.format();
            if (!journal.format || !fields.atEnd())
                return false;
            journal.closed = false;
        } else if (type == ClosedRecord) {
            if (!body.isEmpty())
                return false;
            journal.closed = true;
        } else {
            return false;
        }
    }
    return !needBase;
}

bool allZero(QByteArrayView bytes)
{
    for (char byte : bytes) {
        if (byte != 0)
            return false;
    }
    return true;
}

} // namespace

// Wraps a heap-allocated XXH3 streaming state, freed once by the destructor because copying is
// deleted. Pieces added one after another give the same value as textChecksum over their
// concatenation.
Checksum::Checksum()
    : m_state(XXH3_createState())
{
    XXH3_64bits_reset(static_cast<XXH3_state_t *>(m_state));
}

Checksum::~Checksum()
{
    XXH3_freeState(static_cast<XXH3_state_t *>(m_state));
}

void Checksum::add(QByteArrayView piece)
{
    XXH3_64bits_update(static_cast<XXH3_state_t *>(m_state), piece.data(), size_t(piece.size()));
}

quint64 Checksum::value() const
{
    return XXH3_64bits_digest(static_cast<const XXH3_state_t *>(m_state));
}

quint64 textChecksum(QByteArrayView bytes)
{
    return XXH3_64bits(bytes.data(), size_t(bytes.size()));
}

// The checksum covers the 28 bytes written before it, and it is appended after them.
QByteArray encodeHeader(const Writer &writer)
{
    QByteArray out(magic, sizeof magic);
    put32(out, journalVersion);
    put64(out, quint64(writer.pid));
    put64(out, quint64(writer.startedMs));
    put64(out, textChecksum(out));
    return out;
}

// The body is built first so that its length can precede it in the record.
QByteArray encodeBase(const Base &base)
{
    QByteArray body;
    body.append(char(base.fromFile ? 1 : 0));
    putBytes(body, base.path);
    put64(body, quint64(base.fileSize));
    put64(body, quint64(base.modifiedNs));
    put64(body, base.device);
    put64(body, base.inode);
    putFormat(body, base.format);
    put64(body, quint64(base.textSize));
    put64(body, base.checksum);
    putBytes(body, base.copy);
    QByteArray out(1, char(BaseRecord));
    put64(out, quint64(body.size()));
    return out + body;
}

QByteArray encodeFormat(const text::DocumentFormat &format)
{
    QByteArray out(1, char(FormatRecord));
    // 3 is the size of the body putFormat writes.
    put64(out, 3);
    putFormat(out, format);
    return out;
}

QByteArray encodeClosed()
{
    QByteArray out(1, char(ClosedRecord));
    put64(out, 0);
    return out;
}

// The length counts the 16 fixed bytes and the inserted bytes the caller still has to add.
QByteArray encodeEditHead(qint64 from, qint64 removed, qint64 insertedSize)
{
    QByteArray out(1, char(EditRecord));
    put64(out, quint64(16 + insertedSize));
    put64(out, quint64(from));
    put64(out, quint64(removed));
    return out;
}

// Keeps the encoded record alive, because m_pieces holds only views.
void FrameBuilder::addRecord(QByteArray bytes)
{
    m_owned.push_back(std::move(bytes));
    addBytes(m_owned.back());
}

void FrameBuilder::addEdit(qint64 from, qint64 removed, qint64 insertedSize)
{
    addRecord(encodeEditHead(from, removed, insertedSize));
}

// Empty pieces are skipped. m_size counts the payload only, not the 12-byte head.
void FrameBuilder::addBytes(QByteArrayView piece)
{
    if (piece.isEmpty())
        return;
    m_checksum.add(piece);
    m_pieces.push_back(piece);
    m_size += piece.size();
}

// The head is rebuilt on each call from the current size and checksum. The returned head view
// points into m_head, which the next finish() overwrites.
std::vector<QByteArrayView> FrameBuilder::finish()
{
    m_head.clear();
    put32(m_head, quint32(m_size));
    put64(m_head, m_checksum.value());
    std::vector<QByteArrayView> pieces;
    pieces.reserve(m_pieces.size() + 1);
    pieces.push_back(m_head);
    pieces.insert(pieces.end(), m_pieces.begin(), m_pieces.end());
    return pieces;
}

// Adapts a memory buffer to ReadAt, refusing any range outside it.
std::optional<Journal> readJournal(QByteArrayView bytes, QString *reason)
{
    return readJournal(
        bytes.size(),
        [bytes](qint64 at, qint64 size, char *into) {
            if (at < 0 || size < 0 || at + size > bytes.size())
                return false;
            std::memcpy(into, bytes.data() + at, size_t(size));
            return true;
        },
        reason);
}

std::optional<Journal> readJournal(qint64 total, const ReadAt &read, QString *reason)
{
    const auto refuse = [reason](const QString &why) -> std::optional<Journal> {
        if (reason)
            *reason = why;
        return {};
    };
    char head[headerSize];
    // Checks only the magic first, so a short file of another kind reads as foreign rather than as
    // a cut-short header.
    if (total < qint64(sizeof magic) || !read(0, sizeof magic, head)
        || std::memcmp(head, magic, sizeof magic) != 0)
        return refuse(QStringLiteral("not a journal of this program"));
    if (total < headerSize || !read(0, headerSize, head))
        return refuse(QStringLiteral("its header is cut short"));
    const QByteArrayView header(head, headerSize);
    Fields fields(header);
    fields.take(sizeof magic);
    const quint32 version = fields.u32();
    Journal journal;
    journal.writer.pid = qint64(fields.u64());
    journal.writer.startedMs = qint64(fields.u64());
    // The checksum is tested before the version, so a damaged version field is reported as damage.
    if (fields.u64() != textChecksum(header.first(headerSize - 8)))
        return refuse(QStringLiteral("its header is damaged"));
    if (version != journalVersion)
        return refuse(QStringLiteral("it has version %1, not %2").arg(version).arg(journalVersion));

    // Only a frame whose checksum holds is held in memory, and only one at a time: a torn tail or
    // damage never costs more than a piece of the file, whatever length it claims.
    constexpr qint64 piece = 1 << 20;
    QByteArray buffer;
    // Reads at most 1 MiB at a time into the shared buffer. A failed read gives no value, which
    // never equals the frame's checksum.
    const auto checksumAt = [&](qint64 at, qint64 size) -> std::optional<quint64> {
        Checksum checksum;
        buffer.resize(qsizetype(std::min(piece, size)));
        for (qint64 done = 0; done < size;) {
            const qint64 wanted = std::min(piece, size - done);
            if (!read(at + done, wanted, buffer.data()))
                return {};
            checksum.add(QByteArrayView(buffer.constData(), wanted));
            done += wanted;
        }
        return checksum.value();
    };
    // Zeros to the end, as far as a torn flush can reach: its blocks left unwritten.
    const auto zerosFrom = [&](qint64 at) {
        // Checks from the frame's claimed end up to 64 MiB or the file's end, whichever comes
        // first. A 1 GiB tail of zeros is judged torn after reading 64 MiB.
        const qint64 end = std::min(total, at + tornReach);
        buffer.resize(qsizetype(std::min(piece, end - at)));
        for (; at < end; at += piece) {
            const qint64 wanted = std::min(piece, end - at);
            if (!read(at, wanted, buffer.data())
                || !allZero(QByteArrayView(buffer.constData(), wanted)))
                return false;
        }
        return true;
    };

    qint64 at = headerSize;
    bool first = true;
    while (at < total) {
        const qint64 left = total - at;
        // A power cut can leave the last frame cut short, or its blocks unwritten (zeros); frames
        // are flushed one at a time, so nothing whole can follow a torn one.
        char frameHead[frameHeadSize];
        if (left < frameHeadSize || !read(at, frameHeadSize, frameHead)) {
            journal.tornTail = true;
            break;
        }
        const qint64 length = qFromLittleEndian<quint32>(frameHead);
        const quint64 checksum = qFromLittleEndian<quint64>(frameHead + 4);
        const qint64 end = at + frameHeadSize + length;
        // A claimed end past the file is a frame cut short.
        if (length > largestFrame || end > total) {
            journal.tornTail = true;
            break;
        }
        QByteArray payload;
        // A zero-length frame is never whole, so a run of zero bytes in the place of a head goes
        // down the torn-or-damaged path. The payload is allocated and read again only after its
        // checksum holds.
        bool whole = length > 0 && checksumAt(at + frameHeadSize, length) == checksum;
        if (whole) {
            try {
                payload = QByteArray(qsizetype(length), Qt::Uninitialized);
            } catch (const std::bad_alloc &) {
                return refuse(QStringLiteral("the frame at byte %1 is too large to read").arg(at));
            }
            whole = read(at + frameHeadSize, length, payload.data());
        }
        if (!whole) {
            buffer = QByteArray();
            // A bad frame is torn when it ends exactly at the file's end or only zeros follow it.
            // Anything else after it means damage.
            if (end == total || zerosFrom(end)) {
                journal.tornTail = true;
                break;
            }
            // What the frames before it hold is still the user's text as it was then.
            if (first)
                return refuse(QStringLiteral("the frame at byte %1 is damaged").arg(at));
            journal.damaged = true;
            break;
        }
        // A checksum that holds over records that do not parse is not a torn write.
        const std::size_t editsBefore = journal.edits.size();
        const std::optional<text::DocumentFormat> formatBefore = journal.format;
        const bool closedBefore = journal.closed;
        if (!readRecords(payload, first, journal)) {
            journal.edits.resize(editsBefore);
            journal.format = formatBefore;
            journal.closed = closedBefore;
            if (first)
                return refuse(QStringLiteral("the frame at byte %1 is not well formed").arg(at));
            journal.damaged = true;
            break;
        }
        first = false;
        at = end;
        // Moves only past frames that both checksummed and parsed.
        journal.validBytes = at;
    }
    // No frame parsed: the file is a header alone, or its first frame is torn.
    if (first)
        return refuse(QStringLiteral("it records no text"));
    return journal;
}

JournalOutline outlineJournal(qint64 total, const ReadAt &read)
{
    JournalOutline outline;
    char head[headerSize];
    // A file too short, foreign, or with a bad header checksum gives an outline with isJournal
    // false; the version is reported, not compared.
    if (total < headerSize || !read(0, headerSize, head)
        || std::memcmp(head, magic, sizeof magic) != 0
        || qFromLittleEndian<quint64>(head + headerSize - 8)
            != textChecksum(QByteArrayView(head, headerSize - 8)))
        return outline;
    outline.isJournal = true;
    outline.version = qFromLittleEndian<quint32>(head + sizeof magic);
    // Frame heads only, twelve bytes each; a torn tail's zeros end the walk at once.
    for (qint64 at = headerSize; total - at >= frameHeadSize;) {
        char frameHead[frameHeadSize];
        if (!read(at, frameHeadSize, frameHead))
            break;
        const qint64 length = qFromLittleEndian<quint32>(frameHead);
        // The walk stops at the first zero, oversized or overrunning length. Checksums are never
        // read here.
        if (length == 0 || length > largestFrame || length > total - at - frameHeadSize)
            break;
        outline.frameBytes += length;
        at += frameHeadSize + length;
    }
    return outline;
}

} // namespace recovery
