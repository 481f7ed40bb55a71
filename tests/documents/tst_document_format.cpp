// The document format on its own: which bytes become which editor text, and back.

#include "documents/document_format.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>

using documents::DocumentFormat;
using documents::Encoding;
using text::LineEnd;

// Q_DECLARE_METATYPE lets QTest::addColumn and QFETCH carry these enum types as row data.
Q_DECLARE_METATYPE(Encoding)
Q_DECLARE_METATYPE(LineEnd)

namespace {

// QByteArray::fromHex skips characters that are not hex digits, so the spaces inside the expected
// strings below only group bytes for reading.
QByteArray hex(const char *digits)
{
    return QByteArray::fromHex(digits);
}

// Unlike a default DocumentFormat, which the first test pins to LF, this helper defaults to CRLF
// and no mark.
DocumentFormat format(
    Encoding encoding, bool byteOrderMark = false, LineEnd lineEnd = LineEnd::CrLf)
{
    return { encoding, byteOrderMark, lineEnd };
}

} // namespace

class DocumentFormatTest : public QObject
{
    Q_OBJECT

private slots:
    void newDocumentIsUtf8WithLf();
    void decodes_data();
    void decodes();
    void encodes_data();
    void encodes();
    void everyByteOfTheLegacyCodePageRoundTrips();
    void utf8PassesThroughWithoutCopy();
    void piecesEncodeAsTheWholeText();
};

void DocumentFormatTest::newDocumentIsUtf8WithLf()
{
    const DocumentFormat fresh;
    QCOMPARE(fresh.encoding, Encoding::Utf8);
    QCOMPARE(fresh.byteOrderMark, false);
    QCOMPARE(fresh.lineEnd, LineEnd::Lf);
}

void DocumentFormatTest::decodes_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<Encoding>("encoding");
    QTest::addColumn<bool>("byteOrderMark");
    QTest::addColumn<LineEnd>("lineEnd");

    // Keeps each row on one call; the order it streams values in must match the addColumn order
    // above.
    const auto row = [](const char *name, const QByteArray &file, const QByteArray &text,
                         Encoding encoding, bool mark, LineEnd lineEnd) {
        QTest::newRow(name) << file << text << encoding << mark << lineEnd;
    };
    const QByteArray utf8 = "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80";
    // With no line end at all, the rows expect LF, the same as a new document.
    row("empty", "", "", Encoding::Utf8, false, LineEnd::Lf);
    row("ascii", "abc", "abc", Encoding::Utf8, false, LineEnd::Lf);
    row("crlf", "a\r\nb\r\n", "a\r\nb\r\n", Encoding::Utf8, false, LineEnd::CrLf);
    row("lf", "a\nb\nc", "a\nb\nc", Encoding::Utf8, false, LineEnd::Lf);
    row("cr", "a\rb\r", "a\rb\r", Encoding::Utf8, false, LineEnd::Cr);
    // Counted here: one CRLF, two LF, one CR, so LF wins.
    row("mixed, lf most", "a\r\nb\nc\nd\re", "a\r\nb\nc\nd\re", Encoding::Utf8, false, LineEnd::Lf);
    // One CRLF against one LF: a tie between the two is settled for CRLF.
    row("mixed, tie goes to crlf", "a\r\nb\nc", "a\r\nb\nc", Encoding::Utf8, false, LineEnd::CrLf);
    // Each "\n\r" counts as an LF and then a CR, two of each, and that tie is settled for LF.
    row("lf cr is not crlf", "a\n\rb\n\r", "a\n\rb\n\r", Encoding::Utf8, false, LineEnd::Lf);
    row("nul and controls", hex("00010200071b7f00"), hex("00010200071b7f00"), Encoding::Utf8, false,
        LineEnd::Lf);
    row("utf-8", utf8, utf8, Encoding::Utf8, false, LineEnd::Lf);
    // The mark is taken off the text and kept only as byteOrderMark.
    row("utf-8 with mark", "\xef\xbb\xbf" + utf8, utf8, Encoding::Utf8, true, LineEnd::Lf);
    row("utf-8 mark only", hex("efbbbf"), "", Encoding::Utf8, true, LineEnd::Lf);
    // Only the first mark is consumed; the second stays in the text, so saving writes both back.
    row("two utf-8 marks", hex("efbbbfefbbbf41"), hex("efbbbf41"), Encoding::Utf8, true,
        LineEnd::Lf);
    // Legacy or UTF-8 by weight of evidence: invalid sequences against valid multi-byte ones.
    row("utf-8 with a few damaged bytes", "caf\xc3\xa9 na\xc3\xafve \xff\xc0 \xe2\x82\xac",
        "caf\xc3\xa9 na\xc3\xafve \xff\xc0 \xe2\x82\xac", Encoding::Utf8, false, LineEnd::Lf);
    // Two valid pairs against the cut-off sequence at the end; counted once, 2 beats 1 and the
    // file stays UTF-8, whereas counting its two bytes apiece would tie and turn it legacy.
    row("a truncated sequence counts once", "\xc3\xa9\xc3\xa9\xe2\x82", "\xc3\xa9\xc3\xa9\xe2\x82",
        Encoding::Utf8, false, LineEnd::Lf);
    row("one accidental pair alone is utf-8", "Stra\xdf\x85", "Stra\xdf\x85", Encoding::Utf8, false,
        LineEnd::Lf);
    row("1252: E acute and a no-break space look like one utf-8 pair", "\xc9\xa0t\xe9 \xe0 Paris",
        hex("c389c2a074c3a920c3a0205061726973"), Encoding::Windows1252, false, LineEnd::Lf);
    row("1252: sharp s and an ellipsis look like one utf-8 pair", "Stra\xdf\x85 gr\xfc\xdf",
        hex("53747261c39fe280a6206772c3bcc39f"), Encoding::Windows1252, false, LineEnd::Lf);
    // Once any invalid sequence appears, these rows expect UTF-8 only when valid multi-byte
    // sequences outnumber invalid ones; here one against one gives legacy.
    row("as many invalid as valid is legacy", hex("c9a0e9"), hex("c389c2a0c3a9"),
        Encoding::Windows1252, false, LineEnd::Lf);
    row("more invalid than valid is legacy", "caf\xc3\xa9 \xff\xe9 \xc0\x80",
        hex("636166c383c2a920c3bfc3a920c380e282ac"), Encoding::Windows1252, false, LineEnd::Lf);
    // Legacy bytes are converted to UTF-8 for the editor, while the CRLF line ends are kept as
    // they are.
    row("legacy", "caf\xe9\r\n\x80 5\r\n", "caf\xc3\xa9\r\n\xe2\x82\xac 5\r\n",
        Encoding::Windows1252, false, LineEnd::CrLf);
    row("legacy undefined bytes are C1", hex("818d8f909d"), hex("c281c28dc28fc290c29d"),
        Encoding::Windows1252, false, LineEnd::Lf);
    row("legacy smart quotes", hex("93686922"), hex("e2809c686922"), Encoding::Windows1252, false,
        LineEnd::Lf);
    // An overlong form counts as invalid, and with no valid sequence beside it the file is read as
    // legacy.
    row("overlong nul alone is legacy", hex("c080"), hex("c380e282ac"), Encoding::Windows1252,
        false, LineEnd::Lf);
    row("utf-8 encoded surrogate is legacy", hex("eda080"), hex("c3adc2a0e282ac"),
        Encoding::Windows1252, false, LineEnd::Lf);
    // A surrogate pair in the file becomes one four-byte UTF-8 character; line ends are counted on
    // the decoded text.
    row("utf-16 le", hex("fffe41000d000a00e9003d d800de"), "A\r\n\xc3\xa9\xf0\x9f\x98\x80",
        Encoding::Utf16Le, true, LineEnd::CrLf);
    // Built with an explicit length of 6 because a literal would stop at the embedded nul, which
    // UTF-16 decoding keeps in the text.
    row("utf-16 be", hex("feff00410000000a20ac"), QByteArray("A\0\n\xe2\x82\xac", 6),
        Encoding::Utf16Be, true, LineEnd::Lf);
    row("utf-16 le mark only", hex("fffe"), "", Encoding::Utf16Le, true, LineEnd::Lf);
    row("utf-16 be mark only", hex("feff"), "", Encoding::Utf16Be, true, LineEnd::Lf);
    // After a utf-16 mark, what is not utf-16 text takes forms that valid utf-8 never holds: a
    // lone surrogate its three-byte form, an odd final byte F8-FB plus its low six bits.
    row("odd final byte", hex("fffe4100 42"), hex("41 f982"), Encoding::Utf16Le, true, LineEnd::Lf);
    row("odd final byte FF", hex("fffe4100 ff"), hex("41 fbbf"), Encoding::Utf16Le, true,
        LineEnd::Lf);
    row("odd final byte, big endian", hex("feff0041 80"), hex("41 fa80"), Encoding::Utf16Be, true,
        LineEnd::Lf);
    // A zero byte after the mark: top bits 00 and low bits 0 give F8 80.
    row("mark and one byte", hex("fffe 00"), hex("f880"), Encoding::Utf16Le, true, LineEnd::Lf);
    row("unpaired high surrogate", hex("fffe3dd84100"), hex("eda0bd41"), Encoding::Utf16Le, true,
        LineEnd::Lf);
    row("unpaired low surrogate", hex("feffde00"), hex("edb880"), Encoding::Utf16Be, true,
        LineEnd::Lf);
    row("high surrogate at end", hex("fffe3dd8"), hex("eda0bd"), Encoding::Utf16Le, true,
        LineEnd::Lf);
    // A low surrogate before a high one pairs with nothing, so each keeps its own three-byte form.
    row("low then high is no pair", hex("fffe00dc00d8"), hex("edb080eda080"), Encoding::Utf16Le,
        true, LineEnd::Lf);
    row("lone surrogate and odd byte", hex("fffe0d000a0000d8 0d"), hex("0d0a eda080 f88d"),
        Encoding::Utf16Le, true, LineEnd::CrLf);
    // The UTF-8 pair is read as one little-endian unit, and the trailing 41 is the odd final byte,
    // written F9 81.
    row("utf-16 mark then utf-8 text", "\xff\xfe\xc3\xa9\x41", hex("eaa783 f981"),
        Encoding::Utf16Le, true, LineEnd::Lf);
}

void DocumentFormatTest::decodes()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, text);
    QFETCH(Encoding, encoding);
    QFETCH(bool, byteOrderMark);
    QFETCH(LineEnd, lineEnd);

    // Every row must also save back to exactly its file bytes without falling back, which is why
    // lone surrogates and odd bytes keep forms of their own.
    const documents::DecodedDocument document = documents::decode(file);
    // Comparing hex with spaces makes a mismatch print bytes a reader can compare.
    QCOMPARE(document.text.toHex(' '), text.toHex(' '));
    QCOMPARE(document.format.encoding, encoding);
    QCOMPARE(document.format.byteOrderMark, byteOrderMark);
    QCOMPARE(document.format.lineEnd, lineEnd);

    const documents::EncodedDocument saved = documents::encode(document.text, document.format);
    QCOMPARE(saved.toByteArray().toHex(' '), file.toHex(' '));
    QVERIFY(!saved.fellBackToUtf8());
    QCOMPARE(saved.format(), document.format);
}

void DocumentFormatTest::encodes_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<DocumentFormat>("format");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("fellBack");
    QTest::addColumn<int>("unfitAt"); // where the first character that does not fit starts

    QTest::newRow("new document: the text, not one byte more")
        << QByteArray("abc") << DocumentFormat() << QByteArray("abc") << false << -1;
    QTest::newRow("empty") << QByteArray() << DocumentFormat() << QByteArray() << false << -1;
    QTest::newRow("utf-8 mark kept")
        << QByteArray("x") << format(Encoding::Utf8, true) << hex("efbbbf78") << false << -1;
    // Both characters exist in the page, so they are converted and nothing falls back.
    QTest::newRow("typed euro fits the legacy page")
        << QByteArray("\xe2\x82\xac \xc3\xa9") << format(Encoding::Windows1252) << hex("8020e9")
        << false << -1;
    QTest::newRow("typed CJK does not fit: utf-8")
        << QByteArray("caf\xc3\xa9 \xe6\xbc\xa2") << format(Encoding::Windows1252)
        << QByteArray("caf\xc3\xa9 \xe6\xbc\xa2") << true << 6;
    QTest::newRow("C1 control the page lacks: utf-8")
        << QByteArray("\xc2\x80") << format(Encoding::Windows1252) << hex("c280") << true << 0;
    QTest::newRow("invalid bytes in a legacy document: utf-8")
        << QByteArray("a\xff") << format(Encoding::Windows1252) << hex("61ff") << true << 1;
    QTest::newRow("utf-16 le") << QByteArray("A\xf0\x9f\x98\x80") << format(Encoding::Utf16Le, true)
                               << hex("fffe41003dd800de") << false << -1;
    QTest::newRow("utf-16 be") << QByteArray("A\r\n") << format(Encoding::Utf16Be, true)
                               << hex("feff0041000d000a") << false << -1;
    QTest::newRow("invalid bytes in a utf-16 document: utf-8")
        << QByteArray("A\xc0") << format(Encoding::Utf16Le, true) << hex("41c0") << true << 1;
    QTest::newRow("typed text beside a lone surrogate and an odd byte stays utf-16")
        << hex("c3a9 eda0bd 41 f982") << format(Encoding::Utf16Le, true)
        << hex("fffe e900 3dd8 4100 42") << false << -1;
    QTest::newRow("typed text beside them, big endian")
        << hex("edb080 e282ac f880") << format(Encoding::Utf16Be, true) << hex("feff dc00 20ac 00")
        << false << -1;
    QTest::newRow("text typed after the odd byte: utf-8")
        << hex("41 f982 42") << format(Encoding::Utf16Le, true) << hex("41f98242") << true << 1;
    QTest::newRow("a surrogate's form in a legacy document: utf-8")
        << hex("61 eda080") << format(Encoding::Windows1252) << hex("61eda080") << true << 1;
}

void DocumentFormatTest::encodes()
{
    QFETCH(QByteArray, text);
    QFETCH(DocumentFormat, format);
    QFETCH(QByteArray, file);
    QFETCH(bool, fellBack);
    QFETCH(int, unfitAt);

    const documents::EncodedDocument saved = documents::encode(text, format);
    QCOMPARE(saved.toByteArray().toHex(' '), file.toHex(' '));
    QCOMPARE(saved.fellBackToUtf8(), fellBack);
    QCOMPARE(saved.unfitAt(), qsizetype(unfitAt));
    // A fallback reports UTF-8 without a mark, whatever mark the requested format had.
    if (fellBack) {
        QCOMPARE(saved.format().encoding, Encoding::Utf8);
        QCOMPARE(saved.format().byteOrderMark, false);
    } else {
        QCOMPARE(saved.format().encoding, format.encoding);
    }
}

void DocumentFormatTest::everyByteOfTheLegacyCodePageRoundTrips()
{
    QByteArray all;
    // All 256 byte values; the many invalid sequences among them make the file legacy.
    for (int byte = 0; byte < 256; ++byte)
        all.append(char(byte));
    const documents::DecodedDocument document = documents::decode(all);
    QCOMPARE(document.format.encoding, Encoding::Windows1252);
    // One character per byte, each a different one.
    const QString characters = QString::fromUtf8(document.text);
    // 256 characters, all different, show that decoding maps bytes one to one, which the final
    // re-encoding back to the same bytes depends on.
    QCOMPARE(characters.size(), 256);
    QCOMPARE(QSet<QChar>(characters.begin(), characters.end()).size(), 256);
    // Two positions where the page differs from Latin-1.
    QCOMPARE(characters.at(0x80), QChar(0x20AC));
    QCOMPARE(characters.at(0x9F), QChar(0x0178));
    QCOMPARE(documents::encode(document.text, document.format).toByteArray(), all);
}

void DocumentFormatTest::utf8PassesThroughWithoutCopy()
{
    QByteArray file("plain text\r\n");
    const char *data = file.constData();
    // Moving the array hands its buffer over; equal pointers show the decoded text is that buffer
    // rather than a copy.
    const documents::DecodedDocument document = documents::decode(std::move(file));
    QCOMPARE(document.text.constData(), data);
    const documents::EncodedDocument saved = documents::encode(document.text, document.format);
    // For UTF-8 without a mark, the encoded body still points at the same bytes.
    QCOMPARE(saved.body().data(), data);
}

void DocumentFormatTest::piecesEncodeAsTheWholeText()
{
    // Texts whose conversion a cut in the wrong place would change: characters of every length,
    // invalid bytes, the forms UTF-16 files leave for lone surrogates and an odd final byte,
    // line ends; the golden corpus as Open gives it; random mixes of them.
    const QList<QByteArray> tokens = { "a", " ", "\r\n", "\r", "\n", "\xc3\xa9", "\xe2\x82\xac",
        "\xe6\xbc\xa2", "\xf0\x9f\x98\x80", "\xff", "\xc0", "\x80", QByteArray::fromHex("eda080"),
        QByteArray::fromHex("edb0bd"), QByteArray::fromHex("f982"), QByteArray::fromHex("fbbf") };
    QList<QByteArray> texts;
    const QDir corpus(QStringLiteral(CORPUS_DIR));
    for (const QString &name : corpus.entryList({ "*.txt" }, QDir::Files)) {
        QFile file(corpus.filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        texts << documents::decode(file.readAll()).text;
    }
    // A fixed seed makes every run build the same texts and cuts, so a failure repeats.
    QRandomGenerator random(20261213);
    for (int i = 0; i < 400; ++i) {
        QByteArray text;
        // Zero to 39 tokens, so some texts are empty and get only finish().
        const int count = random.bounded(40);
        for (int t = 0; t < count; ++t)
            text += tokens[random.bounded(int(tokens.size()))];
        texts << text;
    }

    const QList<DocumentFormat> formats
        = { format(Encoding::Windows1252), format(Encoding::Utf16Le, true),
              format(Encoding::Utf16Be, true), format(Encoding::Utf16Le, false, LineEnd::Lf) };
    int compared = 0;
    for (const QByteArray &text : texts) {
        for (const DocumentFormat &target : formats) {
            const documents::EncodedDocument whole = documents::encode(text, target);
            // Chunk settings from one byte up to 1 MiB, passed beside the total size.
            for (const qsizetype chunk : { 1, 2, 3, 7, 64, 1 << 20 }) {
                documents::PieceEncoder pieces(target, text.size(), chunk);
                for (qsizetype at = 0; at < text.size();) {
                    // Pieces of one to nine bytes, so cuts fall inside multi-byte characters,
                    // invalid runs and CRLF pairs.
                    const qsizetype length
                        = std::min<qsizetype>(1 + random.bounded(9), text.size() - at);
                    pieces.add(QByteArrayView(text).sliced(at, length));
                    at += length;
                }
                pieces.finish();
                const QByteArray what = text.toHex(' ') + " chunk " + QByteArray::number(chunk);
                QVERIFY2(pieces.fellBackToUtf8() == whole.fellBackToUtf8(), what);
                QVERIFY2(pieces.unfitAt() == whole.unfitAt(), what);
                QVERIFY2(pieces.format() == whole.format(), what);
                // Bodies are only comparable when nothing fell back.
                if (!whole.fellBackToUtf8()) {
                    QVERIFY2(pieces.byteOrderMark() == whole.byteOrderMark(), what);
                    QVERIFY2(pieces.body() == whole.body(), what);
                } else {
                    // The question shows the character that does not fit.
                    const QByteArrayView around = pieces.unfitSurroundings();
                    const qsizetype in = pieces.unfitInSurroundings();
                    QVERIFY2(in >= 0 && in < around.size(), what);
                    // From the unfit position to the end of the surroundings, the bytes must match
                    // the text from unfitAt on.
                    QVERIFY2(around.sliced(in)
                            == QByteArrayView(text)
                                   .sliced(whole.unfitAt())
                                   .first(around.size() - in),
                        what);
                }
                ++compared;
            }
        }
    }
    // Worked count: 400 random texts times 4 formats times 6 chunks is 9600, so the corpus must
    // add at least 17 texts (417 × 24 = 10008); an empty or missing corpus folder fails here.
    QVERIFY(compared > 10000);
}

// No QApplication is made; nothing here needs widgets.
QTEST_APPLESS_MAIN(DocumentFormatTest)
#include "tst_document_format.moc"
