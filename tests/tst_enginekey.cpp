// The order of keys, which must be the order the engines' ORDER BY gives, and the bounds
// between keys that ranges are cut at.
#include "EngineKey.h"

#include <QTest>
#include <limits>

using namespace Vesk;

// Pairs of keys, each expected in a given order, are checked against EngineKey's comparison
// operators, equality and qHash. Keys next to a given key, made by justBefore and justAfter, are
// checked for their place, for isFollowedBy, and for leading back to the key. Q_DECLARE_METATYPE
// lets EngineKey fill QTest data columns, and the QTest::toString specialisation makes a failed
// QCOMPARE print both keys. parts and text build keys from QVariant lists through
// EngineKey::fromParts.
Q_DECLARE_METATYPE(EngineKey)

namespace {

// Each QVariant is one column of the key. One qint64 part gives the same key as EngineKey(qint64),
// as shouldKeepOneIntegerAnIntegerKey checks.
EngineKey parts(std::initializer_list<QVariant> values)
{
    return EngineKey::fromParts(QList<QVariant>(values));
}

EngineKey text(const QString& value)
{
    return parts({value});
}

// The ends of qint64, where an integer has no integer neighbour on one side.
constexpr qint64 Smallest = std::numeric_limits<qint64>::min();
constexpr qint64 Largest = std::numeric_limits<qint64>::max();

} // namespace

namespace QTest {
// QCOMPARE calls this only on failure, and QTest frees the qstrdup'd buffer with delete[].
template <> char* toString(const EngineKey& key)
{
    return qstrdup(key.toString().toUtf8().constData());
}
} // namespace QTest

class TestEngineKey : public QObject
{
    Q_OBJECT
private slots:
    void shouldOrderAsTheEnginesDo_data();
    void shouldOrderAsTheEnginesDo();
    void shouldBoundARangeJustBeforeOrAfterAKey_data();
    void shouldBoundARangeJustBeforeOrAfterAKey();
    void shouldKeepOneIntegerAnIntegerKey();
};

// Taken together, the rows set the order of kinds: NULL, then integers and reals mixed by value,
// then text, then bytes.
void TestEngineKey::shouldOrderAsTheEnginesDo_data()
{
    QTest::addColumn<EngineKey>("lower");
    QTest::addColumn<EngineKey>("higher");
    QTest::newRow("integers") << EngineKey(-5) << EngineKey(3);
    QTest::newRow("an integer part and an integer key")
        << parts({qint64(2), QStringLiteral("a")}) << parts({qint64(3), QStringLiteral("a")});
    QTest::newRow("integer before real") << EngineKey(1) << parts({1.5});
    QTest::newRow("real before integer") << parts({0.5}) << EngineKey(1);
    QTest::newRow("number before text") << EngineKey(Largest) << text(QStringLiteral("0"));
    QTest::newRow("text before bytes") << text(QStringLiteral("zzz")) << parts({QByteArray("a")});
    QTest::newRow("null before number") << parts({QVariant()}) << EngineKey(Smallest);
    // 'Z' (0x5A) sorts before 'a' (0x61): a binary order, not a case-insensitive one.
    QTest::newRow("upper case before lower case")
        << text(QStringLiteral("Z")) << text(QStringLiteral("a"));
    QTest::newRow("a prefix first") << text(QStringLiteral("ab")) << text(QStringLiteral("abc"));
    // By code point, as UTF-8 bytes compare: U+FF21 before U+1F600, which UTF-16 puts first.
    QTest::newRow("beyond the Basic Multilingual Plane")
        << text(QString(QChar(0xFF21))) << text(QString::fromUtf8("\xF0\x9F\x98\x80"));
    // Bytes compare as unsigned: 0x7f before 0x80, the reverse of a signed char comparison.
    QTest::newRow("bytes unsigned") << parts({QByteArray("\x7f")}) << parts({QByteArray("\x80")});
    QTest::newRow("the first column decides")
        << parts({qint64(1), QStringLiteral("z")}) << parts({qint64(2), QStringLiteral("a")});
    QTest::newRow("then the second")
        << parts({qint64(1), QStringLiteral("a")}) << parts({qint64(1), QStringLiteral("b")});
    // lowest and highest bound every key, even the qint64 extremes and a 0xff byte key.
    QTest::newRow("lowest before any key") << EngineKey::lowest() << EngineKey(Smallest);
    QTest::newRow("highest after any key") << parts({QByteArray("\xff")}) << EngineKey::highest();
    QTest::newRow("just before a key")
        << text(QStringLiteral("a")).justBefore() << text(QStringLiteral("a"));
    QTest::newRow("just before is after the key before")
        << text(QStringLiteral("a")) << text(QStringLiteral("b")).justBefore();
    QTest::newRow("just after a key")
        << text(QStringLiteral("a")) << text(QStringLiteral("a")).justAfter();
    // The bound after "a" still lies before "a" followed by U+0001.
    QTest::newRow("just after is before the next key")
        << text(QStringLiteral("a")).justAfter() << text(QStringLiteral("a\u0001"));
}

void TestEngineKey::shouldOrderAsTheEnginesDo()
{
    QFETCH(EngineKey, lower);
    QFETCH(EngineKey, higher);
    QVERIFY(lower < higher);
    QVERIFY(higher > lower);
    QVERIFY(lower != higher);
    QCOMPARE(lower, lower);
    // A copy must hash the same as its original.
    QCOMPARE(qHash(lower), qHash(EngineKey(lower)));
}

// Each row gives a key and the bounds expected on either side. The extremes need a non-integer
// bound on their outer side.
void TestEngineKey::shouldBoundARangeJustBeforeOrAfterAKey_data()
{
    QTest::addColumn<EngineKey>("key");
    QTest::addColumn<EngineKey>("before");
    QTest::addColumn<EngineKey>("after");
    // Integers are next to each other: the bounds are integers too.
    QTest::newRow("integer") << EngineKey(7) << EngineKey(6) << EngineKey(8);
    // Beyond them lie reals, text and bytes still (SQLite orders them so): bounds of their own.
    QTest::newRow("smallest integer") << EngineKey(Smallest) << EngineKey(Smallest).justBefore()
                                      << EngineKey(Smallest + 1);
    QTest::newRow("largest integer")
        << EngineKey(Largest) << EngineKey(Largest - 1) << EngineKey(Largest).justAfter();
    const EngineKey word = text(QStringLiteral("word"));
    QTest::newRow("text") << word << word.justBefore() << word.justAfter();
}

void TestEngineKey::shouldBoundARangeJustBeforeOrAfterAKey()
{
    QFETCH(EngineKey, key);
    QFETCH(EngineKey, before);
    QFETCH(EngineKey, after);
    QCOMPARE(key.justBefore(), before);
    QCOMPARE(key.justAfter(), after);
    QVERIFY(before < key && key < after);
    // Nothing lies between a bound and the key it is next to.
    QVERIFY(before.isFollowedBy(key));
    QVERIFY(key.isFollowedBy(after));
    // before and after are two steps apart, so neither follows the other directly.
    QVERIFY(!before.isFollowedBy(after));
    QVERIFY(!key.isFollowedBy(key));
    // Back again: the key itself.
    QCOMPARE(after.justBefore(), key);
    QCOMPARE(before.justAfter(), key);
    // Even the bounds of the qint64 extremes stay strictly inside lowest and highest.
    QVERIFY(EngineKey::lowest() < before && after < EngineKey::highest());
}

void TestEngineKey::shouldKeepOneIntegerAnIntegerKey()
{
    const EngineKey key = parts({qint64(42)});
    QVERIFY(key.isInteger());
    QCOMPARE(key, EngineKey(42));
    QCOMPARE(key.integer(), 42);
    QVERIFY(!text(QStringLiteral("42")).isInteger());
    // lowest and highest still report the qint64 extremes through integer(), though they sort
    // outside them.
    QCOMPARE(EngineKey::lowest().integer(), Smallest);
    QCOMPARE(EngineKey::highest().integer(), Largest);
}

// Only value types are tested, so no QApplication is made.
QTEST_APPLESS_MAIN(TestEngineKey)
#include "tst_enginekey.moc"
