/*
 * Tests ConnectionString::parse, its key lookup and its writing back through toString, in
 * data-driven pairs where each _data slot fills a table of rows and its partner fetches each row
 * and compares. Parsed items are flattened by describe so that a failure shows exactly which
 * spaces were kept. Malformed text must throw EConnectionStringError, with a zero-based Position
 * and a message whose last words count from one. Round trips parse, write and parse again and
 * require the same items. No Qt application object is needed, so the tests run under
 * QTEST_APPLESS_MAIN.
 */
#include "ConnectionString.h"
#include "Exception.h"

#include <QTest>

using namespace Vesk;

namespace {

// The connection string the demo program opens its database with.
const QString kJetString =
    QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;User ID=Admin;Data Source=database.mdb;"
                   "Mode=Share Deny None;Extended Properties=\"\";Persist Security Info=False");

// Items written as "[key]=[value]" so that spaces kept or trimmed are visible in a failure.
QStringList describe(const QList<ConnectionStringItem>& items)
{
    QStringList result;
    // Each item becomes text such as [Key One]=[value one], so a leading or trailing space in a
    // value stays visible inside the brackets.
    for (const ConnectionStringItem& item : items)
        result.append(u'[' + item.key + QStringLiteral("]=[") + item.value + u']');
    return result;
}

} // namespace

class TestConnectionString : public QObject
{
    Q_OBJECT

private slots:
    void parseGood_data();
    void parseGood();
    void parseMalformed_data();
    void parseMalformed();
    void lookup_data();
    void lookup();
    void toStringQuoting_data();
    void toStringQuoting();
    void roundTrip_data();
    void roundTrip();
    void hiddenKeys_data();
    void hiddenKeys();
};

void TestConnectionString::parseGood_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("items");

    // Empty text, blanks and bare separators must all yield no items rather than one item with an
    // empty key.
    QTest::newRow("empty string") << QString() << QStringList();
    QTest::newRow("only spaces") << QStringLiteral("  \t ") << QStringList();
    QTest::newRow("only separators") << QStringLiteral(" ; ;; ") << QStringList();
    // The empty quoted Extended Properties value must give an empty value, and Share Deny None
    // must keep its inner spaces.
    QTest::newRow("Jet provider string") << kJetString
                                         << QStringList{"[Provider]=[Microsoft.Jet.OLEDB.4.0]",
                                                        "[User ID]=[Admin]",
                                                        "[Data Source]=[database.mdb]",
                                                        "[Mode]=[Share Deny None]",
                                                        "[Extended Properties]=[]",
                                                        "[Persist Security Info]=[False]"};
    QTest::newRow("single item") << QStringLiteral("a=1") << QStringList{"[a]=[1]"};
    // Only the ends are trimmed: the tab before '=' goes, while the space inside Key One stays.
    QTest::newRow("spaces around key and value trimmed")
        << QStringLiteral("  Key One \t=  value one  ") << QStringList{"[Key One]=[value one]"};
    QTest::newRow("trailing separator") << QStringLiteral("a=1;") << QStringList{"[a]=[1]"};
    QTest::newRow("leading separator") << QStringLiteral(";a=1") << QStringList{"[a]=[1]"};
    QTest::newRow("empty items skipped")
        << QStringLiteral("a=1;; ;b=2") << QStringList{"[a]=[1]", "[b]=[2]"};
    // A value of only spaces trims to empty, so "b= " gives the same item as "a=".
    QTest::newRow("empty unquoted value")
        << QStringLiteral("a=;b= ;c=") << QStringList{"[a]=[]", "[b]=[]", "[c]=[]"};
    QTest::newRow("empty double-quoted value") << QStringLiteral("a=\"\"") << QStringList{"[a]=[]"};
    QTest::newRow("empty single-quoted value") << QStringLiteral("a=''") << QStringList{"[a]=[]"};
    QTest::newRow("quoted value keeps separator")
        << QStringLiteral("a=\"x;y\";b=2") << QStringList{"[a]=[x;y]", "[b]=[2]"};
    QTest::newRow("quoted value keeps inner spaces")
        << QStringLiteral("a=\"  x  \"") << QStringList{"[a]=[  x  ]"};
    QTest::newRow("spaces around quoted value")
        << QStringLiteral("a =  \"x\"  ; b=2") << QStringList{"[a]=[x]", "[b]=[2]"};
    // Inside quotes, a doubled quote of the enclosing kind stands for one, so "say ""hi""" becomes
    // say "hi".
    QTest::newRow("doubled double quote")
        << QStringLiteral("a=\"say \"\"hi\"\"\"") << QStringList{"[a]=[say \"hi\"]"};
    QTest::newRow("doubled single quote")
        << QStringLiteral("a='it''s'") << QStringList{"[a]=[it's]"};
    QTest::newRow("single quote inside double quotes")
        << QStringLiteral("a=\"it's\"") << QStringList{"[a]=[it's]"};
    QTest::newRow("double quote inside single quotes")
        << QStringLiteral("a='say \"hi\"'") << QStringList{"[a]=[say \"hi\"]"};
    // A quote opens a quoted value only as the value's first non-blank character; after that it is
    // literal and ';' still ends the item.
    QTest::newRow("quote inside unquoted value is literal")
        << QStringLiteral("a=b\"c;d=e") << QStringList{"[a]=[b\"c]", "[d]=[e]"};
    // Only the first '=' splits key from value.
    QTest::newRow("equals sign inside value")
        << QStringLiteral("a=b=c") << QStringList{"[a]=[b=c]"};
    // Duplicates are kept in order and with their case; lookup_data shows that the first one wins.
    QTest::newRow("duplicate keys kept in order")
        << QStringLiteral("a=1;A=2") << QStringList{"[a]=[1]", "[A]=[2]"};
}

void TestConnectionString::parseGood()
{
    QFETCH(QString, text);
    QFETCH(QStringList, items);

    QCOMPARE(describe(ConnectionString::parse(text).items()), items);
}

void TestConnectionString::parseMalformed_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("problem");

    QTest::newRow("unterminated double quote")
        << QStringLiteral("Provider=\"abc") << 9 << QStringLiteral("unterminated quote");
    // The closing '' is read as an escaped quote, so the value never ends; the position is the
    // opening quote: a0 =1 12 ;3 b4 =5 '6.
    QTest::newRow("unterminated quote ending in a doubled quote")
        << QStringLiteral("a=1;b='x''") << 6 << QStringLiteral("unterminated quote");
    // The ';' after the quote does not end the item because it lies inside the quote, and 53 is
    // the index of that quote: 9 chars of Provider=, 23 of value, ';' at 32, then 20 chars of
    // "Extended Properties=".
    QTest::newRow("unterminated quote in Jet string")
        << QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Extended Properties=\";Mode=Read") << 53
        << QStringLiteral("unterminated quote");
    QTest::newRow("only a key") << QStringLiteral("Provider") << 0 << QStringLiteral("without '='");
    // The reported position is the item's first non-blank character, not the character after the
    // separator: ;3 space4 M5.
    QTest::newRow("item without equals in the middle")
        << QStringLiteral("a=1; Mode ;b=2") << 5 << QStringLiteral("without '='");
    QTest::newRow("last item without equals")
        << QStringLiteral("a=1;b") << 4 << QStringLiteral("without '='");
    QTest::newRow("empty key") << QStringLiteral("a=1;=2") << 4 << QStringLiteral("empty key");
    // For an empty or blank key, the position is that of the '=' itself: ;3 spaces 4–5 =6.
    QTest::newRow("blank key") << QStringLiteral("a=1;  = 2") << 6 << QStringLiteral("empty key");
    // The position is the first non-blank character after the closing quote: "2 x3 "4 space5 y6.
    QTest::newRow("word after closing quote")
        << QStringLiteral("a=\"x\" y;b=2") << 6 << QStringLiteral("after the closing quote");
    QTest::newRow("text right after closing quote")
        << QStringLiteral("a=\"x\"y") << 5 << QStringLiteral("after the closing quote");
    QTest::newRow("second quoted part")
        << QStringLiteral("a='x'\"y\"") << 5 << QStringLiteral("after the closing quote");
}

void TestConnectionString::parseMalformed()
{
    QFETCH(QString, text);
    QFETCH(int, position);
    QFETCH(QString, problem);

    try {
        ConnectionString::parse(text);
        // Reached only if parse returned without throwing.
        QFAIL("parse() accepted a malformed string");
    } catch (const EConnectionStringError& e) {
        // Every Position in the table is a zero-based index into text; the message repeats it plus
        // one, so Provider="abc must end with "at position 10".
        QCOMPARE(e.Position(), position);
        QVERIFY2(e.Message().startsWith(QStringLiteral("Connection string: ")),
                 qPrintable(e.Message()));
        QVERIFY2(e.Message().contains(problem), qPrintable(e.Message()));
        // People count from one.
        QVERIFY2(e.Message().endsWith(QStringLiteral(" at position %1").arg(position + 1)),
                 qPrintable(e.Message()));
    }
}

void TestConnectionString::lookup_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("value");

    // Key matching ignores case, but it compares the whole key, inner spaces included, as the
    // UserID row shows.
    QTest::newRow("same case") << kJetString << QStringLiteral("Data Source") << true
                               << QStringLiteral("database.mdb");
    QTest::newRow("lower case") << kJetString << QStringLiteral("data source") << true
                                << QStringLiteral("database.mdb");
    QTest::newRow("upper case") << kJetString << QStringLiteral("USER ID") << true
                                << QStringLiteral("Admin");
    QTest::newRow("mixed case") << kJetString << QStringLiteral("pRoViDeR") << true
                                << QStringLiteral("Microsoft.Jet.OLEDB.4.0");
    // A key present with an empty value must still be found: contains is true and value holds an
    // empty string, which is unlike a missing key.
    QTest::newRow("present with empty value")
        << kJetString << QStringLiteral("extended properties") << true << QString();
    QTest::newRow("missing key") << kJetString << QStringLiteral("Password") << false << QString();
    QTest::newRow("inner spaces matter")
        << kJetString << QStringLiteral("UserID") << false << QString();
    QTest::newRow("first of duplicate keys")
        << QStringLiteral("Mode=Read;MODE=Write") << QStringLiteral("mode") << true
        << QStringLiteral("Read");
    QTest::newRow("no items") << QString() << QStringLiteral("Provider") << false << QString();
}

void TestConnectionString::lookup()
{
    QFETCH(QString, text);
    QFETCH(QString, key);
    QFETCH(bool, found);
    QFETCH(QString, value);

    const ConnectionString cs = ConnectionString::parse(text);
    // contains and value must agree on every row, and the value is read only when it is present.
    QCOMPARE(cs.contains(key), found);
    const std::optional<QString> actual = cs.value(key);
    QCOMPARE(actual.has_value(), found);
    if (found)
        QCOMPARE(*actual, value);
}

void TestConnectionString::toStringQuoting_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("Jet string reproduced") << kJetString << kJetString;
    // Items are joined by ';' with no separator at either end, so a string with no items is
    // written as empty text.
    QTest::newRow("no items") << QStringLiteral(" ;; ") << QString();
    QTest::newRow("spaces and trailing separator dropped")
        << QStringLiteral("  a = 1 ; b = two words ;") << QStringLiteral("a=1;b=two words");
    // An empty value, a value holding ';' or either quote, and a value with a space at either end
    // are written inside double quotes with inner double quotes doubled; a plain value is written
    // bare even if it was quoted, and '=' alone does not force quotes.
    QTest::newRow("empty value quoted") << QStringLiteral("a=") << QStringLiteral("a=\"\"");
    QTest::newRow("separator in value quoted")
        << QStringLiteral("a='x;y'") << QStringLiteral("a=\"x;y\"");
    QTest::newRow("double quote in value doubled")
        << QStringLiteral("a='say \"hi\"'") << QStringLiteral("a=\"say \"\"hi\"\"\"");
    QTest::newRow("single quote in value quoted")
        << QStringLiteral("a=\"it's\"") << QStringLiteral("a=\"it's\"");
    QTest::newRow("quote inside unquoted value")
        << QStringLiteral("a=b\"c") << QStringLiteral("a=\"b\"\"c\"");
    QTest::newRow("leading space quoted")
        << QStringLiteral("a=\" x\"") << QStringLiteral("a=\" x\"");
    QTest::newRow("trailing space quoted")
        << QStringLiteral("a=\"x \"") << QStringLiteral("a=\"x \"");
    QTest::newRow("needless quotes dropped")
        << QStringLiteral("a=\"plain\"") << QStringLiteral("a=plain");
    QTest::newRow("equals sign left alone") << QStringLiteral("a=b=c") << QStringLiteral("a=b=c");
}

void TestConnectionString::toStringQuoting()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);

    QCOMPARE(ConnectionString::parse(text).toString(), expected);
}

void TestConnectionString::roundTrip_data()
{
    QTest::addColumn<QString>("text");

    QTest::newRow("Jet string") << kJetString;
    QTest::newRow("spaces everywhere") << QStringLiteral("  a = 1 ;  b c  =  d e  ; ");
    QTest::newRow("empty values") << QStringLiteral("a=;b=\"\";c=''");
    QTest::newRow("both quote kinds in one value") << QStringLiteral("a='x\"''y'");
    QTest::newRow("value of only quotes") << QStringLiteral("a='\"\"';b=\"''\"");
    QTest::newRow("separators in values") << QStringLiteral("a=\";\";b=';;x;'");
    // Tabs at the ends survive only because toString quotes them; left bare, parsing would trim
    // them away.
    QTest::newRow("tab at both ends") << QStringLiteral("a=\"\tx\t\"");
    QTest::newRow("only spaces in value") << QStringLiteral("a='   '");
    QTest::newRow("non-ASCII") << QStringLiteral("Data Source=Zürich München.mdb;Ключ=значение");
    QTest::newRow("duplicate keys") << QStringLiteral("a=1;A=\"2;3\"");
}

void TestConnectionString::roundTrip()
{
    QFETCH(QString, text);

    const ConnectionString original = ConnectionString::parse(text);
    QVERIFY(!original.items().isEmpty());
    const QString written = original.toString();
    // Equality is checked on parsed items rather than text, since toString may change quoting, for
    // example '' becoming "".
    QCOMPARE(describe(ConnectionString::parse(written).items()), describe(original.items()));
}

void TestConnectionString::hiddenKeys_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("hidden");
    QTest::addColumn<QString>("expected");

    QTest::newRow("nothing hidden")
        << QStringLiteral("User ID=Admin;Password=secret") << QStringList()
        << QStringLiteral("User ID=Admin;Password=secret");
    // toString with a list of names leaves out each item whose whole key matches a name regardless
    // of case, along with its separator.
    QTest::newRow("same case") << QStringLiteral("User ID=Admin;Password=secret;Mode=Read")
                               << QStringList{"Password"}
                               << QStringLiteral("User ID=Admin;Mode=Read");
    QTest::newRow("key in upper case")
        << QStringLiteral("User ID=Admin;PASSWORD=secret;Mode=Read") << QStringList{"Password"}
        << QStringLiteral("User ID=Admin;Mode=Read");
    // A quoted value holding ';' is dropped whole, so no fragment of it is left in the output.
    QTest::newRow("hidden name in lower case")
        << QStringLiteral("User ID=Admin;Password=\"a;b\"") << QStringList{"password"}
        << QStringLiteral("User ID=Admin");
    QTest::newRow("every occurrence") << QStringLiteral("password=a;Mode=Read;Password=b")
                                      << QStringList{"Password"} << QStringLiteral("Mode=Read");
    QTest::newRow("several hidden keys")
        << QStringLiteral("User ID=Admin;Password=secret;Mode=Read")
        << QStringList{"password", "USER ID"} << QStringLiteral("Mode=Read");
    // PasswordHint is kept because only whole keys are matched, not prefixes.
    QTest::newRow("similar key kept")
        << QStringLiteral("PasswordHint=pet;Password=rex") << QStringList{"Password"}
        << QStringLiteral("PasswordHint=pet");
}

void TestConnectionString::hiddenKeys()
{
    QFETCH(QString, text);
    QFETCH(QStringList, hidden);
    QFETCH(QString, expected);

    const ConnectionString cs = ConnectionString::parse(text);
    QCOMPARE(cs.toString(hidden), expected);
}

QTEST_APPLESS_MAIN(TestConnectionString)

#include "tst_connectionstring.moc"
