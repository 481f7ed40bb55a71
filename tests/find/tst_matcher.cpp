// The matcher on documents whose pieces are cut where a test wants them: case folding, whole
// words, regular expressions, line ends, invalid bytes, and Replace All's bytes and undo.

#include "find/matcher.h"

#include <QtTest>

using find::Matcher;
using find::Options;

namespace {

// A document whose pieces end where the parts do: each part is stored on its own in the edit
// buffer, in reverse order, so that no two parts are neighbours there and none is merged.
text::Document pieced(const QList<QByteArray> &parts)
{
    text::Document document;
    // Inserting each part at offset 0, from the last part to the first, leaves the parts in their
    // given order: for { "xab", "cdx" } the document holds "cdx" and then "xabcdx".
    for (auto part = parts.crbegin(); part != parts.crend(); ++part)
        document.replace(0, 0, *part);
    // Building the fixture must not be undoable: replacesAll checks that one undo after Replace
    // All leaves nothing more to undo, which would fail if these insertions stayed in the history.
    document.clearHistory();
    return document;
}

// Gives the byte offset where each piece begins by adding up the sizes of the pieces in the order
// forEachPiece visits them: pieces "xab" and "cdx" give 0 and 3.
QList<qint64> pieceStarts(const text::Document &document)
{
    QList<qint64> starts;
    qint64 at = 0;
    document.forEachPiece(0, document.size(), [&](QByteArrayView piece) {
        starts.append(at);
        at += piece.size();
        return true;
    });
    return starts;
}

// Writes the ranges as "from-to" joined by single spaces, so { 0, 3 } and { 8, 11 } give "0-3
// 8-11". No ranges give the empty string, which is how the data rows say "no match".
QString rangesText(const std::vector<text::Range> &ranges)
{
    QStringList out;
    for (const text::Range &r : ranges)
        out.append(QStringLiteral("%1-%2").arg(r.from).arg(r.to));
    return out.join(QLatin1Char(' '));
}

// Collects the matches over the whole document in the order forEachMatch reports them. The
// callback returns true for each one.
std::vector<text::Range> allMatches(const text::Document &document, const Matcher &matcher)
{
    std::vector<text::Range> found;
    matcher.forEachMatch(document, 0, document.size(), [&](text::Range r) {
        found.push_back(r);
        return true;
    });
    return found;
}

// Each letter turns on one option, and any other character is ignored. "rw" sets an expression
// with whole words but leaves matchCase off, so that search ignores case. An empty string turns
// every option off.
Options options(const QString &flags)
{
    Options o;
    o.matchCase = flags.contains(QLatin1Char('c'));
    o.wholeWords = flags.contains(QLatin1Char('w'));
    o.regularExpression = flags.contains(QLatin1Char('r'));
    return o;
}

} // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data supplies the rows for
// the slot of the same name without the suffix, which then runs once per row.
class TestMatcher : public QObject
{
    Q_OBJECT
private slots:
    void matches_data();
    void matches();
    void straddlesEveryPieceJoin();
    void searchesHugeTexts();
    void findsForwardAndBackward();
    void searchesInSlicesAsInOne_data();
    void searchesInSlicesAsInOne();
    void findsBackwardWhereTheSearchBeganEarlier();
    void explainsInvalidExpressions();
    void saysWhereAnExpressionIsTooComplex_data();
    void saysWhereAnExpressionIsTooComplex();
    void replacesAll_data();
    void replacesAll();
    void replacesManyMatchesAsOneStep();
    void matchesNearAPartOfALine_data();
    void matchesNearAPartOfALine();
};

void TestMatcher::matches_data()
{
    QTest::addColumn<QList<QByteArray>>("parts");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("flags"); // c: match case, w: whole words, r: expression
    QTest::addColumn<QString>("expected");

    using L = QList<QByteArray>;
    QTest::newRow("plain") << L { "one two one" } << "one"
                           << "c"
                           << "0-3 8-11";
    QTest::newRow("across two pieces") << L { "xab", "cdx" } << "bc"
                                       << "c"
                                       << "2-4";
    QTest::newRow("across one-byte pieces") << L { "a", "b", "c", "d" } << "abcd"
                                            << "c"
                                            << "0-4";
    // Here the two-byte character is cut between the second and third parts. With case ignored,
    // the pattern still matches bytes 1-5.
    QTest::newRow("folded across pieces") << L { "xA", "\xc3", "\x89Z" } << "aéz"
                                          << ""
                                          << "1-5";
    // After the match at 0-2 the search goes on from 2, so "aaaa" gives 0-2 and 2-4 but never 1-3.
    QTest::newRow("no overlap") << L { "aaaa" } << "aa"
                                << "c"
                                << "0-2 2-4";
    // The text does hold "b\nc", but a pattern that contains a line break matches nothing.
    QTest::newRow("line break in pattern") << L { "ab\ncd" } << "b\nc"
                                           << "c"
                                           << "";
    // The CR ends one part and its LF begins the next, and the plain "b" is still found at 1-2.
    QTest::newRow("not across CR LF") << L { "ab\r", "\ncd" } << "b"
                                      << ""
                                      << "1-2";
    QTest::newRow("ignoring case") << L { "Hello HELLO hello" } << "hello"
                                   << ""
                                   << "0-5 6-11 12-17";
    QTest::newRow("matching case") << L { "Hello hello" } << "hello"
                                   << "c"
                                   << "6-11";
    // "STRASSE" is not matched, so the folding does not turn ß into "ss". Only "Straße" matches,
    // at 8-15, because ß takes two bytes.
    QTest::newRow("simple folding keeps ß") << L { "STRASSE Straße" } << "straße"
                                            << ""
                                            << "8-15";
    QTest::newRow("Kelvin sign is k") << L { "\xe2\x84\xaa k" } << "k"
                                      << ""
                                      << "0-3 4-5";
    QTest::newRow("Kelvin sign with case") << L { "\xe2\x84\xaa k" } << "k"
                                           << "c"
                                           << "4-5";
    // Each Greek letter takes two bytes, so each seven-letter word spans 14 bytes: 0-14, then a
    // space at 14, then 15-29.
    QTest::newRow("Greek sigmas") << L { "ΣΊΣΥΦΟΣ σίσυφος" } << "σίσυφος"
                                  << ""
                                  << "0-14 15-29";
    // "concat" is rejected, and so is "cat_", so an underscore counts as part of a word. "cat." at
    // 16 and "(cat)" at 22 still match.
    QTest::newRow("whole words") << L { "cat concat cat_ cat. (cat)" } << "cat"
                                 << "w"
                                 << "0-3 16-19 22-25";
    // "naïve" is six bytes long. In "naïveté" the letter after it continues the word, so only 0-6
    // matches.
    QTest::newRow("whole words, letters beyond ASCII") << L { "naïve naïveté" } << "naïve"
                                                       << "w"
                                                       << "0-6";
    // The "e" at 0 has a mark at bytes 1-2 after it. With whole words off, the matcher still finds
    // it at 0-1.
    QTest::newRow("combining mark") << L { "e\xcc\x81 e" } << "e"
                                    << "c"
                                    << "0-1 4-5";
    QTest::newRow("combining mark is part of the word") << L { "e\xcc\x81 e" } << "e"
                                                        << "cw"
                                                        << "4-5";
    // Bytes 0-1, 4-5 and 7-8 hold the three "ab"s. CR LF and a lone CR both end a word.
    QTest::newRow("whole words at line ends") << L { "ab\r\nab\rab" } << "ab"
                                              << "w"
                                              << "0-2 4-6 7-9";
    // The lone byte at 1 is not matched. Only the three-byte sequence at 4-7 matches, with case
    // matched or ignored.
    QTest::newRow("invalid byte is no U+FFFD") << L { "a\xff b\xef\xbf\xbd" } << "\uFFFD"
                                               << "c"
                                               << "4-7";
    QTest::newRow("invalid byte is no U+FFFD, folded") << L { "a\xff b\xef\xbf\xbd" } << "\uFFFD"
                                                       << ""
                                                       << "4-7";
    // The lone lead byte at 0 forms no character. Only the whole two-byte sequences at 2-4 and 5-7
    // match.
    QTest::newRow("cut character is no match") << L { "\xc3 \xc3\xa9 \xc3\x89" } << "é"
                                               << ""
                                               << "2-4 5-7";
    QTest::newRow("NUL in the text") << L { QByteArray("a\0b", 3) } << "b"
                                     << "c"
                                     << "2-3";
    QTest::newRow("NUL in the pattern") << L { QByteArray("a\0b", 3) } << QString(QChar(0)) << "c"
                                        << "";
    // An empty parts list gives an empty document, which has no matches.
    QTest::newRow("empty text") << L {} << "a"
                                << ""
                                << "";
    // "err404" fails because [a-z]+ needs letters after "err". "error 500" is found at 7-16 and
    // "errx 123" at 17-25.
    QTest::newRow("expression") << L { "err404 error 500 errx 123" } << "err[a-z]+ [0-9]{3}"
                                << "rc"
                                << "7-16 17-25";
    QTest::newRow("expression ignoring case") << L { "ERROR 500" } << "error \\d+"
                                              << "r"
                                              << "0-9";
    // "b." matches "bc" at 1-3 and "bd" at 6-8. The dot never takes the CR.
    QTest::newRow("expression within lines") << L { "abc\r\nabd" } << "b."
                                             << "r"
                                             << "1-3 6-8";
    // "^" holds at each line start, including the second line, whose "a" and "b" lie in different
    // parts.
    QTest::newRow("expression, line start") << L { "abc\na", "b" } << "^a"
                                            << "r"
                                            << "0-1 4-5";
    // "$" holds before the CR LF, so "b$" matches at 1-2.
    QTest::newRow("expression, end before CR LF") << L { "ab\r\ncd" } << "b$"
                                                  << "r"
                                                  << "1-2";
    // A lone CR also ends the line, so "c.*" stops at 2-3.
    QTest::newRow("expression, dot stops at line end") << L { "abc\rdef" } << "c.*"
                                                       << "r"
                                                       << "2-3";
    // The joined text is "xx error 500\nyy". The match runs from 3 to 12 across both piece joins.
    QTest::newRow("expression across pieces") << L { "xx err", "or 5", "00\nyy" } << "error \\d+"
                                              << "r"
                                              << "3-12";
    // The dot takes the lone invalid byte, so "a.b" matches all three bytes.
    QTest::newRow("expression, dot takes an invalid byte") << L { "a\xff"
                                                                  "b" }
                                                           << "a.b"
                                                           << "r"
                                                           << "0-3";
    // A U+FFFD in the pattern does not match the invalid byte.
    QTest::newRow("expression, U+FFFD is no invalid byte") << L { "a\xff"
                                                                  "b" }
                                                           << "a\uFFFDb"
                                                           << "r"
                                                           << "";
    // Each emoji takes four bytes, and ranges are byte offsets: 1-5 and 6-10.
    QTest::newRow("expression beyond U+FFFF") << L { "x😀y😀" } << "😀"
                                              << "r"
                                              << "1-5 6-10";
    // "c.t" matches inside "concat", but whole words reject that match.
    QTest::newRow("expression, whole words") << L { "cat concat" } << "c.t"
                                             << "rw"
                                             << "0-3";
    // "x*" matches the empty string everywhere, yet no empty match is reported.
    QTest::newRow("expression, empty matches") << L { "abc" } << "x*"
                                               << "r"
                                               << "";
    // "[^x]+" could match line ends, but each match stops at its line's end: 0-2, 3-5, 7-9.
    QTest::newRow("expression, class taking a line end") << L { "ab\ncd\r\nef" } << "[^x]+"
                                                         << "r"
                                                         << "0-2 3-5 7-9";
    // "\s+" takes the spaces on either side of the LF but not the LF itself.
    QTest::newRow("expression, spaces at a line end") << L { "a \n b" } << "\\s+"
                                                      << "r"
                                                      << "1-2 3-4";
    // Both "b"s match, including the one before the LF, so the look-ahead does not see the "\n"
    // there.
    QTest::newRow("expression, look-ahead at a line end") << L { "ab\nab" } << "b(?!\\n)"
                                                          << "r"
                                                          << "1-2 4-5";
    // "\A" holds at the start of each line, so 3-4 matches as well as 0-1.
    QTest::newRow("expression, start of the text") << L { "ab\nab" } << "\\Aa"
                                                   << "r"
                                                   << "0-1 3-4";
    QTest::newRow("expression, NUL") << L { QByteArray("a\0b", 3) } << "a\\x00b"
                                     << "r"
                                     << "0-3";
}

void TestMatcher::matches()
{
    QFETCH(QList<QByteArray>, parts);
    QFETCH(QString, pattern);
    QFETCH(QString, flags);
    QFETCH(QString, expected);

    const text::Document document = pieced(parts);
    // The fixture really has its pieces where the parts meet.
    if (parts.size() > 1)
        QVERIFY(pieceStarts(document).size() > 1);
    // The flags string picks the options for this row: c, w and r as given in matches_data.
    const Matcher matcher(pattern, options(flags));
    // Comparing the joined text shows the whole list at once when a row fails.
    QCOMPARE(rangesText(allMatches(document, matcher)), expected);
}

void TestMatcher::straddlesEveryPieceJoin()
{
    // The word falls across every join of pieces of every size from 1 to 9 bytes.
    const QByteArray text = QByteArray("..needle..").repeated(40);
    for (int size = 1; size <= 9; ++size) {
        QList<QByteArray> parts;
        // Cuts the text into parts of size bytes, with a shorter last part where size does not
        // divide 400. Size 3 gives 134 parts, and the last one holds one byte.
        for (int at = 0; at < text.size(); at += size)
            parts.append(text.mid(at, size));
        const text::Document document = pieced(parts);
        // Checks matching case, ignoring case, and an expression that ignores case, since "r" has
        // no "c".
        for (const QString flags : { "c", "", "r" }) {
            const auto found
                = allMatches(document, Matcher(QStringLiteral("NEEDLE"), options(flags)));
            // "NEEDLE" is found only when case is ignored, which holds for the "" and "r" rows.
            QCOMPARE(found.size(), flags == QLatin1String("c") ? 0u : 40u);
            const auto exact
                = allMatches(document, Matcher(QStringLiteral("needle"), options(flags)));
            QCOMPARE(exact.size(), 40u);
            for (size_t i = 0; i < exact.size(); ++i)
                QCOMPARE(exact[i].from, qint64(i) * 10 + 2);
        }
    }
}

void TestMatcher::searchesHugeTexts()
{
    // 24 MiB of lines read from one buffer (4 KiB pieces) and one 10 MiB line.
    QByteArray lines = QByteArray("the quick brown fox\r\n").repeated((24 << 20) / 21);
    // Counts the lines before the last line is appended, so the appended line has no line end and
    // is not counted.
    const qint64 lineCount = lines.size() / 21;
    lines.append("a Needle");
    const text::Document document(lines);
    // "Needle" is six bytes and ends the text, so its match ignoring case starts six bytes before
    // the end.
    QCOMPARE(allMatches(document, Matcher(QStringLiteral("needle"), options(""))).back().from,
        lines.size() - 6);
    qint64 count = 0;
    Matcher(QStringLiteral("fox\r"), options("c"))
        .forEachMatch(document, 0, document.size(), [&](text::Range) { return ++count; });
    QCOMPARE(count, 0); // a pattern with a line end matches nothing
    // count is already 0 here. "X" with case ignored matches the one x in each "fox", and nothing
    // in "a Needle", so the total is one per line.
    Matcher(QStringLiteral("X"), options(""))
        .forEachMatch(document, 0, document.size(), [&](text::Range) { return ++count; });
    QCOMPARE(count, lineCount);

    // Expressions over many lines: none may take a line end, wherever the lines are cut.
    const text::Document many(QByteArray("x1\n").repeated(200000) + "x1");
    for (const QString &pattern : { QStringLiteral("^x\\d$"), QStringLiteral("[^y]+"),
             QStringLiteral("(?<=x)1"), QStringLiteral("1\\s*x") }) {
        std::vector<text::Range> found;
        Matcher(pattern, options("r")).forEachMatch(many, 0, many.size(), [&](text::Range r) {
            found.push_back(r);
            return true;
        });
        // "1\s*x" would need to cross a line end, so it finds nothing. The other three patterns
        // find one match per line.
        QCOMPARE(qint64(found.size()), pattern.startsWith(QLatin1Char('1')) ? 0 : 200001);
        for (size_t i = 0; i < found.size(); ++i) {
            // The look-behind match starts at the "1", one byte into its line. The others start at
            // the line start, and each ends at i * 3 + 2, before the LF.
            const qint64 start = qint64(i) * 3 + (pattern.startsWith(QLatin1Char('(')) ? 1 : 0);
            QCOMPARE(found[i].from, start);
            QCOMPARE(found[i].to, qint64(i) * 3 + 2);
        }
    }

    // A single line of 10 MiB of "a" followed by one "b".
    const text::Document line(QByteArray(10 << 20, 'a') + "b");
    const auto last = Matcher(QStringLiteral("ab"), options("r")).findForward(line, 0, line.size());
    QVERIFY(last);
    // The only "ab" starts one byte before the "b".
    QCOMPARE(last->from, qint64(10 << 20) - 1);
    // Searching backward from the end, the case-ignoring "AAB" ends exactly at the end of the
    // text.
    QCOMPARE(Matcher(QStringLiteral("AAB"), options("")).findBackward(line, line.size(), 0)->to,
        line.size());
}

void TestMatcher::findsForwardAndBackward()
{
    // The document holds "aaa baa": two "aa" runs, with the second one across the piece join.
    const text::Document document = pieced({ "aaa b", "aa" });
    const Matcher matcher(QStringLiteral("aa"), options("c"));
    QCOMPARE(rangesText({ *matcher.findForward(document, 1, document.size()) }), "1-3");
    // No match starts in 2..4. The "aa" at 5-7 starts at the limit, not before it.
    QVERIFY(!matcher.findForward(document, 2, 5));
    // With a limit of 6 the match at 5 is found, even though it ends at 7. So the limit bounds
    // where a match starts, not where it ends.
    QCOMPARE(rangesText({ *matcher.findForward(document, 2, 6) }), "5-7");
    // Backward gives the latest start before 5 where the pattern matches. That is 1-3, even though
    // a forward scan takes 0-2 and then skips to 5.
    QCOMPARE(rangesText({ *matcher.findBackward(document, 5, 0) }), "1-3");
    QCOMPARE(rangesText({ *matcher.findBackward(document, 1, 0) }), "0-2");
    QVERIFY(!matcher.findBackward(document, 0, 0));
    // The limit of 2 excludes the start at 1, and nothing matches from 2 to 4.
    QVERIFY(!matcher.findBackward(document, 5, 2));
    // Backward with an expression: the last start before the position, across a line end.
    const text::Document lines(QByteArray("aaa\nb aa"));
    const Matcher runs(QStringLiteral("a+"), options("r"));
    // In "aaa\nb aa", the latest start before 6 at which "a+" matches is 2. Its match stops at the
    // line end, at 3.
    QCOMPARE(rangesText({ *runs.findBackward(lines, 6, 0) }), "2-3");
    // From 8 the latest start is 7, so the result is 7-8, not the longer 6-8.
    QCOMPARE(rangesText({ *runs.findBackward(lines, 8, 0) }), "7-8");
    QCOMPARE(rangesText({ *runs.findForward(lines, 3, 8) }), "6-8");
    // Starting inside a character starts after it.
    const text::Document accented(QByteArray("éé"));
    // Offset 1 lies inside the first two-byte character, so the search begins at 2 and finds 2-4.
    QCOMPARE(
        rangesText({ *Matcher(QStringLiteral("é"), options("c")).findForward(accented, 1, 4) }),
        "2-4");
    // Slices: each call resumes where the last match ended.
    const Matcher word(QStringLiteral("aa"), options("c"));
    // The only match that starts before 1 is 0-2. The call returns its end, 2, as the place where
    // the next slice resumes.
    QCOMPARE(word.forEachMatch(document, 0, 1, [](text::Range) { return true; }), 2);
}

// Where a search begins matters to \G, which holds there, and to \K, whose match starts later
// than its search: slices of any size must find what one search of each line from its start
// finds (before, \G held at every slice's start and a \K match past a slice's end was lost).
void TestMatcher::searchesInSlicesAsInOne_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("flags");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("\\K, whole words")
        << QStringLiteral("a\\K\\W") << "rw" << QByteArray("xa ba\nab a a") << "2-3 10-11";
    QTest::newRow("\\G at line starts and after matches")
        << QStringLiteral("\\Ga") << "r" << QByteArray("aab aa\naaxa") << "0-1 1-2 7-8 8-9";
    QTest::newRow("\\G and \\K") << QStringLiteral("\\Gb*\\Ka") << "r"
                                 << QByteArray("baab aba\r\nbba") << "1-2 2-3 12-13";
    // A line longer than a slice is decoded once and searched on from where the last slice
    // ended: accents, characters beyond U+FFFF (two UTF-16 units) and invalid bytes (one) must
    // keep bytes and units in step from slice to slice.
    const QByteArray filler("\xC3\xA9\xF0\x9F\x98\x80\xFF "); // 8 bytes, 4 units
    const QByteArray hit("a\xF0\x9F\x98\x80\x62"); // "a😀b"
    QTest::newRow("a long line") << QStringLiteral("a.b") << "r"
                                 << hit + filler.repeated(160000) + hit + filler.repeated(159999)
            + hit + filler << "0-6 1280006-1280012 2560004-2560010";
    QTest::newRow("\\G on a long line") << QStringLiteral("\\Ga") << "r"
                                        << "aaxa" + filler.repeated(40000) + "\na"
                                        << "0-1 1-2 320005-320006";
    QTest::newRow("lines, one match taking its line end")
        << QStringLiteral("b\\s*") << "r" << QByteArray("ab\r\nb\n\nxb c\nb")
        << "1-2 4-5 8-10 12-13";
}

void TestMatcher::searchesInSlicesAsInOne()
{
    QFETCH(QString, pattern);
    QFETCH(QString, flags);
    QFETCH(QByteArray, text);
    QFETCH(QString, expected);
    const text::Document document(text);
    const Matcher matcher(pattern, options(flags));
    // First, the whole document in one call gives the reference result.
    QCOMPARE(rangesText(allMatches(document, matcher)), expected);
    // Short texts are searched in slices of 1 to 7 bytes. The long-line rows use two slice sizes
    // that are still far shorter than their lines.
    const std::vector<qint64> slices = document.size() < 1000
        ? std::vector<qint64> { 1, 2, 3, 4, 5, 6, 7 }
        : std::vector<qint64> { 4099, 70001 };
    for (const qint64 slice : slices) {
        std::vector<text::Range> found;
        find::SearchState state; // one job's
        // Each call covers at most slice bytes from from, and the next slice starts where the call
        // says it ended.
        for (qint64 from = 0; from < document.size();) {
            from = matcher.forEachMatch(
                document, from, from + slice,
                [&](text::Range r) {
                    found.push_back(r);
                    return true;
                },
                false, &state);
        }
        QCOMPARE(rangesText(found), expected);
    }

    // Slices cut by time: past its deadline a search ends at a line start after one line or
    // block, which the next slice starts from, or, decoding a long line, before the line (each
    // such slice decodes a MiB more of it).
    std::vector<text::Range> found;
    find::SearchState state;
    // A deadline of 0 has already passed, so every call with this state runs past its deadline at
    // once.
    state.setDeadline(QDeadlineTimer(0));
    int stays = 0;
    for (qint64 from = 0; from < document.size();) {
        const qint64 next = matcher.forEachMatch(
            document, from, document.size(),
            [&](text::Range r) {
                found.push_back(r);
                return true;
            },
            false, &state);
        // Over the whole run, at most three calls may return the position they began at. Every
        // other call must move forward, or the loop would never end.
        QVERIFY(next > from || ++stays < 4);
        from = next;
    }
    // The slices cut by time must still give the same matches as the single search.
    QCOMPARE(rangesText(found), expected);
}

// Backward, and what Replace asks of the selection, where a \K match starts after its search.
void TestMatcher::findsBackwardWhereTheSearchBeganEarlier()
{
    const text::Document document(QByteArray("xa ba\nab a a"));
    // The same text and pattern as the first slice row, whose forward matches are 2-3 and 10-11.
    const Matcher keep(QStringLiteral("a\\K\\W"), options("rw"));
    const auto backward = [&](qint64 before, qint64 limit) {
        const std::optional<text::Range> match = keep.findBackward(document, before, limit);
        return match ? rangesText({ *match }) : QStringLiteral("none");
    };
    // From 11 the result is the match reported at 10-11, though the match begins at 9, at its "a".
    QCOMPARE(backward(11, 0), "10-11");
    // Before 10, the match reported at 10 no longer counts, so the result is the earlier 2-3.
    QCOMPARE(backward(10, 0), "2-3");
    // The limit of 10 is checked against the reported start, 10, not against 9, where the match
    // begins.
    QCOMPARE(backward(11, 10), "10-11");
    // The only reported start before 10 is 2, which is below the limit of 3.
    QCOMPARE(backward(10, 3), "none");
    QVERIFY(keep.matchesExactly(document, { 10, 11 }));
    // 9-10 covers the "a" that the match needs but does not report, so it is not a match.
    QVERIFY(!keep.matchesExactly(document, { 9, 10 }));
    QVERIFY(Matcher(QStringLiteral("a"), options("r")).matchesExactly(document, { 1, 2 }));
    // The range must match exactly: 1-3 is longer than the one-byte match at 1.
    QVERIFY(!Matcher(QStringLiteral("a"), options("r")).matchesExactly(document, { 1, 3 }));
    // \G holds where Find Next began, at the caret.
    QVERIFY(Matcher(QStringLiteral("\\Gb"), options("r")).matchesExactly(document, { 3, 4 }));
}

void TestMatcher::explainsInvalidExpressions()
{
    // The parenthesis is never closed, so the expression does not compile.
    const Matcher bad(QStringLiteral("err(or"), options("r"));
    QVERIFY(!bad.isValid());
    QVERIFY2(
        bad.errorString().contains(QLatin1String("character 7")), qPrintable(bad.errorString()));
    const text::Document document(QByteArray("err(or"));
    // An invalid matcher reports no matches rather than failing the search.
    QVERIFY(allMatches(document, bad).empty());
    // Without "r" the same text is a plain pattern, and its parenthesis is literal.
    QVERIFY(Matcher(QStringLiteral("err(or"), options("")).isValid());
    QVERIFY(Matcher(QStringLiteral("err\\(or"), options("r")).isValid());
}

void TestMatcher::saysWhereAnExpressionIsTooComplex_data()
{
    // PCRE2's match, depth and heap limits end a match with an error, not with "no match". A
    // block of joined lines can hit them where every line alone would not; a line that hits them
    // alone stops the search there.
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qint64>("matches"); // found before the search stopped, or in all
    QTest::addColumn<qint64>("tooComplexAt"); // the start of the line it stopped at, or -1

    // Forty "x"s with no "y" after them. That is enough for "(x+x+)+y" to exceed the limits.
    const QByteArray xs(40, 'x');
    QTest::newRow("catastrophic backtracking on one line")
        << QStringLiteral("(x+x+)+y") << xs + "zxxy" << qint64(0) << qint64(0);
    // The first line, "xxy" plus LF, is 4 bytes long and matches, so the second line starts at 4
    // and stops the search there.
    QTest::newRow("a match on the line before it is kept")
        << QStringLiteral("(x+x+)+y") << "xxy\n" + xs + "zxxy" << qint64(1) << qint64(4);
    QTest::newRow("recursion deeper than the stack on one long line")
        << QStringLiteral("(?:a|b)*c") << QByteArray(60000, 'a') + "c" << qint64(0) << qint64(0);
    QTest::newRow("a block too complex whose lines are not")
        << QStringLiteral("(?:\\w+\\s)*x") << QByteArray("ab cd ef x\n").repeated(20000)
        << qint64(20000) << qint64(-1);
}

void TestMatcher::saysWhereAnExpressionIsTooComplex()
{
    QFETCH(QString, pattern);
    QFETCH(QByteArray, text);
    QFETCH(qint64, matches);
    QFETCH(qint64, tooComplexAt);
    const text::Document document(text);
    const Matcher matcher(pattern, options(QStringLiteral("r")));
    QVERIFY(matcher.isValid());

    // The state records the start of the line where the search stopped, or -1 if none did.
    find::SearchState state;
    qint64 found = 0;
    matcher.forEachMatch(
        document, 0, document.size(),
        [&](text::Range) {
            ++found;
            return true;
        },
        false, &state);
    QCOMPARE(found, matches);
    QCOMPARE(state.tooComplexAt(), tooComplexAt);

    // Find Next gives what lies before the line, and Find Previous, which would need the line's
    // last match, gives nothing and says why.
    find::SearchState forward;
    // If a match lies before the line that stops the search, Find Next stops at that match without
    // reaching the line, so its state stays at -1.
    const auto next = matcher.findForward(document, 0, document.size(), nullptr, &forward);
    QCOMPARE(bool(next), matches > 0);
    QCOMPARE(forward.tooComplexAt(), matches > 0 ? -1 : tooComplexAt);
    find::SearchState backward;
    // Searching from the end, Find Previous reaches the line that stops the search before anything
    // earlier. In the second row it reports 4 and no match, though 0 holds one.
    const auto previous = matcher.findBackward(document, document.size(), 0, &backward);
    QCOMPARE(backward.tooComplexAt(), tooComplexAt);
    QCOMPARE(bool(previous), tooComplexAt < 0);
}

void TestMatcher::replacesAll_data()
{
    QTest::addColumn<QList<QByteArray>>("parts");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("flags");
    QTest::addColumn<QString>("replacement");
    QTest::addColumn<int>("lineEnd");
    QTest::addColumn<QByteArray>("expected");

    using L = QList<QByteArray>;
    // The column holds an int, so the enum is cast here and cast back when the replacement bytes
    // are made.
    const int crlf = int(text::LineEnd::CrLf);
    const int lf = int(text::LineEnd::Lf);
    QTest::newRow("keeps line ends and invalid bytes") << L { "a\xff"
                                                              "cat\r\n",
        QByteArray("\0cat\r", 5), "cat\n" } << "CAT"
                                                       << ""
                                                       << "dog" << crlf
                                                       << QByteArray("a\xff"
                                                                     "dog\r\n\0dog\rdog\n",
                                                              16);
    QTest::newRow("replacement in CR LF") << L { "x-y" } << "-"
                                          << "c"
                                          << "1\n2" << crlf << QByteArray("x1\r\n2y");
    QTest::newRow("replacement in LF") << L { "x-y" } << "-"
                                       << "c"
                                       << "1\r\n2" << lf << QByteArray("x1\n2y");
    QTest::newRow("shorter and longer") << L { "ab", "cabc" } << "bc"
                                        << "c"
                                        << "" << crlf << QByteArray("aa");
    QTest::newRow("expression") << L { "e1 e22 e" } << "e\\d+"
                                << "r"
                                << "#" << crlf << QByteArray("# # e");
    QTest::newRow("nothing found") << L { "abc" } << "x"
                                   << "c"
                                   << "y" << crlf << QByteArray("abc");
}

void TestMatcher::replacesAll()
{
    QFETCH(QList<QByteArray>, parts);
    QFETCH(QString, pattern);
    QFETCH(QString, flags);
    QFETCH(QString, replacement);
    QFETCH(int, lineEnd);
    QFETCH(QByteArray, expected);

    text::Document document = pieced(parts);
    // The matches are found before anything is replaced, so their offsets refer to the bytes as
    // they were then.
    const QByteArray before = document.bytes();
    const std::vector<text::Range> matches = allMatches(document, Matcher(pattern, options(flags)));
    find::replaceAll(
        document, matches, find::replacementBytes(replacement, text::LineEnd(lineEnd)));
    QCOMPARE(document.bytes(), expected);
    // Only when something changed is there a step to undo. One undo must restore everything, and
    // canUndo then shows that the replacements formed one step.
    if (!matches.empty()) {
        QVERIFY(document.undo());
        QCOMPARE(document.bytes(), before);
        QVERIFY(!document.canUndo());
    }
}

void TestMatcher::replacesManyMatchesAsOneStep()
{
    // Runs of matches close together, and matches far apart, in one document.
    QByteArray text = QByteArray("ab ").repeated(3 << 20);
    // Then come a 200 KiB gap, one "ab", a 100-byte gap and a last "ab".
    text += QByteArray(200 * 1024, '.') + "ab" + QByteArray(100, '.') + "ab";
    text::Document document(text);
    // Inserts "ab" at 5, right after the second "ab". That adds one match to the count below, on
    // top of the two far apart.
    document.replace(5, 5, "ab"); // an edit piece among the original ones
    // Keeps the expected text in step with the document.
    text.insert(5, "ab");
    const auto matches = allMatches(document, Matcher(QStringLiteral("ab"), options("c")));
    QCOMPARE(qint64(matches.size()), (3 << 20) + 3);
    QCOMPARE(find::replaceAll(document, matches, "xyz"), qint64(matches.size()));
    // Every "ab" is a match, so replacing them in a copy of the text gives what Replace All must
    // produce.
    const QByteArray replaced = QByteArray(text).replace("ab", "xyz");
    QCOMPARE(document.bytes(), replaced);
    // One undo reverts all the replacements from the single replaceAll call.
    document.undo();
    QCOMPARE(document.bytes(), text);

    // Gathered in batches, as the Find window hands them over slice by slice: a batch may end in
    // a run of matches or before the long gap.
    find::Rewrite rewrite("xyz");
    std::vector<size_t> ends;
    // Batches of 100000 matches each, up to but not including the last two.
    for (size_t end = 100000; end < matches.size() - 2; end += 100000)
        ends.push_back(end);
    ends.push_back(matches.size() - 2); // the two far apart come alone
    ends.push_back(matches.size());
    size_t at = 0;
    for (size_t end : ends) {
        rewrite.add(document,
            std::vector<text::Range>(
                matches.begin() + qsizetype(at), matches.begin() + qsizetype(end)));
        at = end;
    }
    // An empty batch adds nothing.
    rewrite.add(document, {});
    QCOMPARE(document.bytes(), text); // nothing changes before the end
    // apply returns how many matches it replaced.
    QCOMPARE(rewrite.apply(document), qint64(matches.size()));
    QCOMPARE(document.bytes(), replaced);
    // The document reports no broken invariant after the large rewrite.
    QVERIFY(document.invariantError().isEmpty());
    document.undo();
    QCOMPARE(document.bytes(), text);
    // This undo removes the "ab" inserted at 5. Nothing is left to undo after it, so apply made
    // one step only.
    document.undo();
    QVERIFY(!document.canUndo());
}

// What the marks of a long line on screen see: the matches starting in a part of the line, the
// same as the whole line's search finds there, while an expression reads only the reach around
// the part, which a look-behind further back than that shows.
void TestMatcher::matchesNearAPartOfALine_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("flags");
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<QString>("expected"); // "line": as the whole line's search
    // Each repeat is 19 bytes and 15 characters, and the repeats form a single line of 760000
    // bytes.
    const QByteArray words = QByteArray("cat caf\xc3\xa9 \xf0\x9f\x98\x80 dog ").repeated(40000);
    // A 7-byte first line comes before the long line, and a short last line follows it.
    const QByteArray lines = "first\r\n" + words + "\r\nlast cat";
    QTest::newRow("plain") << words << "cat"
                           << "c" << qint64(500000) << qint64(503000) << "line";
    QTest::newRow("expression") << words << "ca[a-z\\x{E9}]+ .."
                                << "r" << qint64(500001) << qint64(503000) << "line";
    QTest::newRow("expression, whole words, ignoring case")
        << words << "CAT|DOG"
        << "rw" << qint64(700000) << qint64(701500) << "line";
    QTest::newRow("in the middle of a character")
        << words << "\\p{So}"
        << "r" << qint64(600002) << qint64(600800) << "line";
    QTest::newRow("the second of three lines, up to its end")
        << lines << "(dog|cat) *$"
        << "r" << qint64(lines.size() - 2000) << qint64(lines.size() - 10) << "line";
    QTest::newRow("^ and $ within reach hold at the line's edges")
        << lines << "^cat|dog $"
        << "r" << qint64(7) << qint64(lines.size() - 10) << "line";
    QTest::newRow("^ holds nowhere else, not at the part's start")
        << words << "^cat"
        << "r" << qint64(19 * 26316) << qint64(600000) << "";
    // Every "cat" starts 15 characters after the one before: the one at character 4395 (byte
    // 5567) looks back to the line's start, out of the reach of a part that starts at 5500.
    QTest::newRow("a look-behind out of reach")
        << QByteArray("cat caf\xc3\xa9 \xf0\x9f\x98\x80 dog ").repeated(300) << "(?<=^.{4395})cat"
        << "r" << qint64(5500) << qint64(5600) << "";
}

void TestMatcher::matchesNearAPartOfALine()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, pattern);
    QFETCH(QString, flags);
    QFETCH(qint64, from);
    QFETCH(qint64, limit);
    QFETCH(QString, expected);
    const text::Document document(text);
    const Matcher matcher(pattern, options(flags));
    QVERIFY(matcher.isValid());
    std::vector<text::Range> near;
    // Collects the matches that start in from..limit, passing 1024 as the reach around the part.
    matcher.forEachMatchNear(document, from, limit, 1024, [&](text::Range r) {
        near.push_back(r);
        return true;
    });
    // For the "line" rows, the matches found near the part must equal those that forEachMatch
    // finds over the same range.
    if (expected == QLatin1String("line")) {
        std::vector<text::Range> line;
        matcher.forEachMatch(document, from, limit, [&](text::Range r) {
            line.push_back(r);
            return true;
        });
        // An empty result on both sides would make the comparison prove nothing.
        QVERIFY(!line.empty());
        QCOMPARE(rangesText(near), rangesText(line));
    } else {
        QCOMPARE(rangesText(near), expected);
        // For the look-behind row, a search of the whole document does find the match that the
        // search near the part cannot see.
        if (pattern.contains(QLatin1String("(?<=")))
            QCOMPARE(rangesText(allMatches(document, matcher)), "5567-5570");
    }
}

// Runs the tests with a console application, which needs no display.
QTEST_GUILESS_MAIN(TestMatcher)
#include "tst_matcher.moc"
