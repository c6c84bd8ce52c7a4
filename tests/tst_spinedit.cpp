/*
 * Tests TSpinEdit, an integer spin box that keeps its text as entered. Typing takes only digits,
 * signs and the locale's decimal mark, and beeps at anything else, while paste and setText let any
 * text in unchanged. Value reads the text as an int and falls back to MinValue when it is not a
 * whole number in int range. It is left unclamped until a step, SetValue or focus loss brings it
 * inside the limits; equal limits mean no limits. Wheel events are left to the parent,
 * ValueChanged fires only when the read value changes, and the size hint widens with longer
 * limits.
 */
#include "TSpinEdit.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <QTest>
#include <QTestEventList>
#include <QWheelEvent>
#include <limits>

using namespace Vesk;

namespace {

// Opens up the protected parts of the box that the tests look at.
class ProbeSpinEdit : public TSpinEdit
{
public:
    using TSpinEdit::initStyleOption;
    using TSpinEdit::lineEdit;
    using TSpinEdit::stepEnabled;
};

// Most tests use the limits 1..20, so that both 0 and values above the default maximum are out
// of range.
void setLimits(TSpinEdit& box, int minValue = 1, int maxValue = 20)
{
    // Passing 0 and 0 gives a box with no limits, as setValueClamps and stepEnabled show.
    box.SetMinValue(minValue);
    box.SetMaxValue(maxValue);
}

QTestEventList typed(const QString& keys)
{
    QTestEventList events;
    // Each character becomes its own key click. Refused characters still reach the box, so each
    // one beeps.
    events.addKeyClicks(keys);
    return events;
}

QTestEventList clicked(std::initializer_list<Qt::Key> keys,
                       Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTestEventList events;
    // Every key gets the same modifiers, for example Key_A with Control to select all.
    for (Qt::Key key : keys)
        events.addKeyClick(key, modifiers);
    return events;
}

// The list owns its events, so the second list's events are cloned rather than shared.
QTestEventList operator+(QTestEventList first, const QTestEventList& second)
{
    for (const QTestEvent* event : second)
        first.append(event->clone());
    return first;
}

// The steppable directions, written out so that a failure reads as text rather than a number.
QString describe(QAbstractSpinBox::StepEnabled steps)
{
    QStringList names;
    if (steps & QAbstractSpinBox::StepUpEnabled)
        names.append(QStringLiteral("up"));
    if (steps & QAbstractSpinBox::StepDownEnabled)
        names.append(QStringLiteral("down"));
    // Both flags give "up+down" and neither gives "none", as the read-only row expects.
    return names.isEmpty() ? QStringLiteral("none") : names.join(u'+');
}

} // namespace

class TestSpinEdit : public QObject
{
    Q_OBJECT

private slots:
    void defaultsAndDesignerProperties();
    void typing_data();
    void typing();
    void value_data();
    void value();
    void setValueClamps_data();
    void setValueClamps();
    void pasteWithCtrlV_data();
    void pasteWithCtrlV();
    void setLineEditText_data();
    void setLineEditText();
    void cutAndCopy();
    void stepKeys_data();
    void stepKeys();
    void arrowButtons_data();
    void arrowButtons();
    void stepEnabled_data();
    void stepEnabled();
    void focusLossClamps_data();
    void focusLossClamps();
    void wheelIsLeftToParent_data();
    void wheelIsLeftToParent();
    void valueChangedSignal_data();
    void valueChangedSignal();
    void valueChangedByNewMinimum();
    void sizeHintFitsLimits();

private:
    void pastedTexts();
};

void TestSpinEdit::defaultsAndDesignerProperties()
{
    TSpinEdit box;
    QCOMPARE(box.text(), QStringLiteral("0"));
    QCOMPARE(box.Value(), 0);
    // 150 is past the default maximum of 100, so the text shows 100.
    box.SetValue(150);
    QCOMPARE(box.text(), QStringLiteral("100"));

    // A .ui form sets the properties by name, in declaration order.
    QVERIFY(box.setProperty("MinValue", 5));
    QVERIFY(box.setProperty("MaxValue", 50));
    // Value 70 comes after MaxValue 50, so it is clamped to 50.
    QVERIFY(box.setProperty("Value", 70));
    QVERIFY(box.setProperty("Increment", 3));
    QCOMPARE(box.MinValue(), 5);
    QCOMPARE(box.MaxValue(), 50);
    QCOMPARE(box.property("Value").toInt(), 50);
    QCOMPARE(box.Increment(), 3);
    // One step down by Increment 3 from 50 gives 47.
    box.stepBy(-1);
    QCOMPARE(box.text(), QStringLiteral("47"));
}

void TestSpinEdit::typing_data()
{
    QTest::addColumn<QString>("initial");
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QTestEventList>("events");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("beeps");

    // The C locale's decimal mark is the point, and the German locale's is the comma; the German
    // rows rely on that difference.
    const QLocale c = QLocale::c();
    const QLocale german(QLocale::German, QLocale::Germany);
    const QTestEventList enter = clicked({Qt::Key_Return});

    QTest::newRow("digits") << "" << c << typed("1234567890") << "1234567890" << 0;
    // Each refused key beeps once and leaves the text as it was, so "a" and "B" give two beeps.
    QTest::newRow("letters refused") << "" << c << typed("1a2B") << "12" << 2;
    QTest::newRow("space refused") << "" << c << typed("1 2") << "12" << 1;
    QTest::newRow("punctuation refused") << "" << c << typed("1/2*3,") << "123" << 3;
    // Return beeps instead of committing the text, and keypad Enter does the same on the next row.
    QTest::newRow("return refused") << "12" << c << enter << "12" << 1;
    QTest::newRow("keypad enter refused") << "12" << c << clicked({Qt::Key_Enter}) << "12" << 1;
    // Signs and the decimal mark are let in even where they make no number, such as "-+5";
    // value_data shows how Value reads such text.
    QTest::newRow("signs accepted") << "" << c << typed("-+5") << "-+5" << 0;
    QTest::newRow("decimal point accepted") << "" << c << typed("3.5") << "3.5" << 0;
    QTest::newRow("German decimal comma accepted") << "" << german << typed("3,5") << "3,5" << 0;
    // Under the German locale the point is refused with one beep, so "3.5" types as "35".
    QTest::newRow("German refuses the point") << "" << german << typed("3.5") << "35" << 1;
    QTest::newRow("keypad digit accepted")
        << "" << c << clicked({Qt::Key_7}, Qt::KeypadModifier) << "7" << 0;
    QTest::newRow("backspace") << "123" << c << clicked({Qt::Key_Backspace}) << "12" << 0;
    QTest::newRow("home then delete")
        << "123" << c << clicked({Qt::Key_Home, Qt::Key_Delete}) << "23" << 0;
    // Left moves the cursor before the last digit, so typing 4 gives "1243".
    QTest::newRow("left then digit")
        << "123" << c << clicked({Qt::Key_Left}) + typed("4") << "1243" << 0;
    QTest::newRow("home, right, end then digit")
        << "123" << c << clicked({Qt::Key_Home, Qt::Key_Right, Qt::Key_End}) + typed("4") << "1234"
        << 0;
    // Ctrl+A selects the whole text, and the typed digit replaces it.
    QTest::newRow("select all then digit")
        << "123" << c << clicked({Qt::Key_A}, Qt::ControlModifier) + typed("7") << "7" << 0;
    // Ctrl+Z takes back the typed 3 and restores "12".
    QTest::newRow("undo") << "12" << c << typed("3") + clicked({Qt::Key_Z}, Qt::ControlModifier)
                          << "12" << 0;
    // Backspace leaves "1", "x" beeps, "9" gives "19", and Return beeps: two beeps in all.
    QTest::newRow("refused key after edits")
        << "12" << c << clicked({Qt::Key_Backspace}) + typed("x9") + enter << "19" << 2;
}

void TestSpinEdit::typing()
{
    QFETCH(QString, initial);
    QFETCH(QLocale, locale);
    QFETCH(QTestEventList, events);

    ProbeSpinEdit box;
    box.setLocale(locale);
    // Set through the line edit, so the initial text bypasses the key filter that typing goes
    // through.
    box.lineEdit()->setText(initial);
    // Beeped is the box's signal for a refused key; its count is compared with the row's beeps.
    QSignalSpy beeps(&box, &TSpinEdit::Beeped);
    events.simulate(&box);
    QTEST(box.text(), "text");
    QTEST(int(beeps.count()), "beeps");
}

void TestSpinEdit::value_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");

    // With the limits 1..20, so that the fallback to MinValue is told apart from 0.
    QTest::newRow("empty") << "" << 1;
    QTest::newRow("lone minus") << "-" << 1;
    QTest::newRow("lone plus") << "+" << 1;
    QTest::newRow("letters") << "abc" << 1;
    QTest::newRow("digits then letter") << "12x" << 1;
    QTest::newRow("decimal") << "3.5" << 1;
    QTest::newRow("inner space") << "1 2" << 1;
    QTest::newRow("double sign") << "--5" << 1;
    QTest::newRow("hexadecimal") << "0x10" << 1;
    // Digits of other scripts are not read as a number.
    QTest::newRow("Arabic-Indic digits") << QStringLiteral("\u0661\u0662") << 1;
    // Text outside int range falls back to MinValue rather than being clamped to a limit.
    QTest::newRow("above int range") << "99999999999" << 1;
    QTest::newRow("below int range") << "-2147483649" << 1;
    QTest::newRow("int maximum") << "2147483647" << 2147483647;
    QTest::newRow("in range") << "7" << 7;
    QTest::newRow("spaces around") << " 12 " << 12;
    QTest::newRow("plus sign") << "+8" << 8;
    // Value reports an int it can read as it stands, even past the limits.
    QTest::newRow("above the maximum, unclamped") << "55" << 55;
    QTest::newRow("below the minimum, unclamped") << "-3" << -3;
}

void TestSpinEdit::value()
{
    QFETCH(QString, text);

    ProbeSpinEdit box;
    setLimits(box);
    box.lineEdit()->setText(text);
    QTEST(box.Value(), "value");
    // Reading the value never rewrites the text, even where it falls back to MinValue.
    QCOMPARE(box.text(), text);
}

void TestSpinEdit::setValueClamps_data()
{
    QTest::addColumn<int>("minValue");
    QTest::addColumn<int>("maxValue");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("text");

    QTest::newRow("inside") << 1 << 20 << 7 << "7";
    QTest::newRow("above") << 1 << 20 << 55 << "20";
    QTest::newRow("below") << 1 << 20 << -3 << "1";
    QTest::newRow("no limits, above") << 0 << 0 << 55 << "55";
    QTest::newRow("no limits, below") << 0 << 0 << -3 << "-3";
    // With equal limits 5 and 5, 9 is kept, as it would be with 0 and 0.
    QTest::newRow("equal limits are no limits") << 5 << 5 << 9 << "9";
}

void TestSpinEdit::setValueClamps()
{
    QFETCH(int, minValue);
    QFETCH(int, maxValue);
    QFETCH(int, value);

    TSpinEdit box;
    setLimits(box, minValue, maxValue);
    box.SetValue(value);
    QTEST(box.text(), "text");
}

// Texts that typing would refuse; pasted, they must arrive unchanged.
void TestSpinEdit::pastedTexts()
{
    QTest::addColumn<QString>("text");

    QTest::newRow("letters") << "abc";
    QTest::newRow("words and space") << "hello world";
    QTest::newRow("decimal") << "3.5";
    QTest::newRow("out of range") << "55";
    QTest::newRow("out of int range") << "99999999999";
    QTest::newRow("spaces around") << "  7  ";
}

void TestSpinEdit::pasteWithCtrlV_data()
{
    pastedTexts();
}

void TestSpinEdit::pasteWithCtrlV()
{
    QFETCH(QString, text);

    ProbeSpinEdit box;
    setLimits(box);
    QGuiApplication::clipboard()->setText(text);
    QSignalSpy beeps(&box, &TSpinEdit::Beeped);
    // Ctrl+A then Ctrl+V replaces the whole text with the clipboard. The paste skips the key
    // filter, so nothing beeps.
    QTest::keyClick(&box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&box, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(box.text(), text);
    QCOMPARE(beeps.count(), 0);
}

void TestSpinEdit::setLineEditText_data()
{
    pastedTexts();
}

void TestSpinEdit::setLineEditText()
{
    QFETCH(QString, text);

    ProbeSpinEdit box;
    setLimits(box);
    box.lineEdit()->setText(text);
    QCOMPARE(box.text(), text);
    // The box counts any text as acceptable input, so none of these texts is rejected or fixed up.
    QVERIFY(box.hasAcceptableInput());
    // Nor does asking the box to interpret its text, as a plain Qt spin box would on Enter.
    box.interpretText();
    QCOMPARE(box.text(), text);
}

void TestSpinEdit::cutAndCopy()
{
    ProbeSpinEdit box;
    box.lineEdit()->setText(QStringLiteral("42"));
    QTest::keyClick(&box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&box, Qt::Key_C, Qt::ControlModifier);
    // Ctrl+C copies and keeps the text; Ctrl+X below copies and empties it.
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("42"));
    QCOMPARE(box.text(), QStringLiteral("42"));

    box.lineEdit()->setText(QStringLiteral("17"));
    QTest::keyClick(&box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&box, Qt::Key_X, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("17"));
    QCOMPARE(box.text(), QString());
}

void TestSpinEdit::stepKeys_data()
{
    QTest::addColumn<int>("increment");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("stepped");

    // All with the limits 1..20.
    QTest::newRow("up") << 1 << "5" << int(Qt::Key_Up) << "6";
    QTest::newRow("down") << 1 << "5" << int(Qt::Key_Down) << "4";
    QTest::newRow("up from spaced text") << 1 << " 12 " << int(Qt::Key_Up) << "13";
    QTest::newRow("up at the maximum") << 1 << "20" << int(Qt::Key_Up) << "20";
    QTest::newRow("down at the minimum") << 1 << "1" << int(Qt::Key_Down) << "1";
    // Letters read as MinValue, 1, so up gives 2 and down stays at 1.
    QTest::newRow("up from letters") << 1 << "abc" << int(Qt::Key_Up) << "2";
    QTest::newRow("down from letters") << 1 << "abc" << int(Qt::Key_Down) << "1";
    QTest::newRow("up from empty") << 1 << "" << int(Qt::Key_Up) << "2";
    // "3.5" also reads as 1, so up gives 2, not 4 or 5.
    QTest::newRow("up from decimal") << 1 << "3.5" << int(Qt::Key_Up) << "2";
    // Out of range, a step lands on the nearest limit instead of moving from the text: 55 goes to
    // 20 either way, and -7 or 0 goes to 1.
    QTest::newRow("up from above the maximum") << 1 << "55" << int(Qt::Key_Up) << "20";
    QTest::newRow("down from above the maximum") << 1 << "55" << int(Qt::Key_Down) << "20";
    QTest::newRow("up from below the minimum") << 1 << "-7" << int(Qt::Key_Up) << "1";
    QTest::newRow("down from below the minimum") << 1 << "0" << int(Qt::Key_Down) << "1";
    QTest::newRow("up by 5") << 5 << "3" << int(Qt::Key_Up) << "8";
    // 18 + 5 is 23, which is clamped to 20; 3 - 5 is -2, which is clamped to 1.
    QTest::newRow("up by 5 past the maximum") << 5 << "18" << int(Qt::Key_Up) << "20";
    QTest::newRow("down by 5 past the minimum") << 5 << "3" << int(Qt::Key_Down) << "1";
    // Letters read as 1, and 1 + 5 gives 6.
    QTest::newRow("up by 5 from letters") << 5 << "abc" << int(Qt::Key_Up) << "6";
    // With Increment at int max, 5 plus the increment does not fit in an int; the step must still
    // land on the maximum, 20.
    QTest::newRow("sum past the int range")
        << std::numeric_limits<int>::max() << "5" << int(Qt::Key_Up) << "20";
}

void TestSpinEdit::stepKeys()
{
    QFETCH(int, increment);
    QFETCH(QString, text);
    QFETCH(int, key);

    ProbeSpinEdit box;
    setLimits(box);
    box.SetIncrement(increment);
    box.lineEdit()->setText(text);
    QTest::keyClick(&box, Qt::Key(key));
    QTEST(box.text(), "stepped");
}

void TestSpinEdit::arrowButtons_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("up");
    QTest::addColumn<QString>("stepped");

    QTest::newRow("up") << "5" << true << "6";
    QTest::newRow("down") << "5" << false << "4";
    QTest::newRow("up from letters") << "abc" << true << "2";
    QTest::newRow("down from above the maximum") << "55" << false << "20";
}

void TestSpinEdit::arrowButtons()
{
    QFETCH(QString, text);
    QFETCH(bool, up);

    ProbeSpinEdit box;
    setLimits(box);
    // Sized to its hint so that the style gives the arrows a non-empty area to click.
    box.resize(box.sizeHint());
    box.lineEdit()->setText(text);
    QStyleOptionSpinBox option;
    box.initStyleOption(&option);
    const QStyle::SubControl arrow = up ? QStyle::SC_SpinBoxUp : QStyle::SC_SpinBoxDown;
    // The arrow's rectangle comes from the current style, so the click hits the up or down button
    // on any platform.
    const QRect rect = box.style()->subControlRect(QStyle::CC_SpinBox, &option, arrow, &box);
    QVERIFY(!rect.isEmpty());
    QTest::mouseClick(&box, Qt::LeftButton, Qt::NoModifier, rect.center());
    QTEST(box.text(), "stepped");
    // Selected, as in any Qt spin box, so that typing next replaces the stepped value.
    QCOMPARE(box.lineEdit()->selectedText(), box.text());
}

void TestSpinEdit::stepEnabled_data()
{
    QTest::addColumn<int>("minValue");
    QTest::addColumn<int>("maxValue");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<QString>("steps");

    QTest::newRow("inside") << 1 << 20 << "5" << false << "up+down";
    // At a limit only the step back inside is enabled; the spaced row shows that " 20 " counts as
    // the maximum.
    QTest::newRow("at the maximum") << 1 << 20 << "20" << false << "down";
    QTest::newRow("at the minimum") << 1 << 20 << "1" << false << "up";
    QTest::newRow("spaced maximum") << 1 << 20 << " 20 " << false << "down";
    // Out-of-range or non-integer text enables both directions, since either step lands inside the
    // limits.
    QTest::newRow("above the maximum") << 1 << 20 << "55" << false << "up+down";
    QTest::newRow("below the minimum") << 1 << 20 << "0" << false << "up+down";
    QTest::newRow("letters") << 1 << 20 << "abc" << false << "up+down";
    QTest::newRow("empty") << 1 << 20 << "" << false << "up+down";
    // A read-only box allows no step at all.
    QTest::newRow("read-only") << 1 << 20 << "5" << true << "none";
    // With 0..0 there are no limits, so 0 blocks nothing; only int max itself blocks stepping up.
    QTest::newRow("no limits at a former limit") << 0 << 0 << "0" << false << "up+down";
    QTest::newRow("no limits at int maximum") << 0 << 0 << "2147483647" << false << "down";
}

void TestSpinEdit::stepEnabled()
{
    QFETCH(int, minValue);
    QFETCH(int, maxValue);
    QFETCH(QString, text);
    QFETCH(bool, readOnly);

    ProbeSpinEdit box;
    setLimits(box, minValue, maxValue);
    box.lineEdit()->setText(text);
    box.setReadOnly(readOnly);
    QTEST(describe(box.stepEnabled()), "steps");
}

void TestSpinEdit::focusLossClamps_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("left");

    // With the limits 1..20.
    QTest::newRow("above the maximum") << "55"
                                       << "20";
    QTest::newRow("below the minimum") << "0"
                                       << "1";
    QTest::newRow("spaced, above the maximum") << " 25 "
                                               << "20";
    // Text in range is left as typed, sign included, rather than rewritten as "7".
    QTest::newRow("in range, kept as typed") << "+7"
                                             << "+7";
    // Non-integer text is kept on focus loss, though Value reads it as MinValue.
    QTest::newRow("letters kept") << "abc"
                                  << "abc";
    QTest::newRow("empty kept") << ""
                                << "";
    // A number is a number, however many digits it has.
    QTest::newRow("just above the int range") << "2147483648"
                                              << "20";
    QTest::newRow("far above the int range") << "99999999999"
                                             << "20";
    // Thirty digits overflow even 64 bits, yet the text is still clamped to 20.
    QTest::newRow("more digits than 64 bits hold") << "+123456789012345678901234567890"
                                                   << "20";
    QTest::newRow("below the int range") << "-2147483649"
                                         << "1";
    // A lone sign is not a number, so it stays as it is.
    QTest::newRow("sign alone kept") << "-"
                                     << "-";
}

void TestSpinEdit::focusLossClamps()
{
    QFETCH(QString, text);

    // A real window with a second widget after the box, so that Tab moves focus away and the box
    // sees a focus loss.
    QWidget window;
    auto* box = new ProbeSpinEdit;
    auto* next = new QLineEdit;
    auto* layout = new QHBoxLayout(&window);
    layout->addWidget(box);
    layout->addWidget(next);
    setLimits(*box);
    window.show();
    window.activateWindow();
    // Focus needs an active window, so the test waits for one before giving the box focus.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    box->setFocus();
    QVERIFY(box->hasFocus());

    box->lineEdit()->setText(text);
    QCOMPARE(box->text(), text);
    QSignalSpy finished(box, &QAbstractSpinBox::editingFinished);
    QTest::keyClick(box, Qt::Key_Tab);
    QVERIFY(next->hasFocus());
    QTEST(box->text(), "left");
    // Leaving the box emits editingFinished exactly once, whether or not the text was clamped.
    QCOMPARE(finished.count(), 1);
}

void TestSpinEdit::wheelIsLeftToParent_data()
{
    QTest::addColumn<int>("delta");

    QTest::newRow("wheel up") << 120;
    QTest::newRow("wheel down") << -120;
    QTest::newRow("fast wheel up") << 360;
}

void TestSpinEdit::wheelIsLeftToParent()
{
    QFETCH(int, delta);

    TSpinEdit box;
    setLimits(box);
    box.SetValue(5);
    const QPointF centre = QRectF(box.rect()).center();
    // Sent straight to the box at its centre, with a vertical delta of one notch (120), one notch
    // down, or three notches.
    QWheelEvent wheel(centre, box.mapToGlobal(centre), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&box, &wheel);
    QCOMPARE(box.text(), QStringLiteral("5"));
    // The box neither steps nor accepts the wheel, so the event can go on to a parent that
    // scrolls.
    QVERIFY(!wheel.isAccepted());
}

void TestSpinEdit::valueChangedSignal_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QList<int>>("emitted");

    // With the limits 1..20, where any non-integer text reads as 1.
    QTest::newRow("integer to integer") << "5"
                                        << "7" << QList<int>{7};
    // The value moves from 5 to 1, so one signal carries 1.
    QTest::newRow("integer to letters") << "5"
                                        << "abc" << QList<int>{1};
    QTest::newRow("letters to integer") << "abc"
                                        << "9" << QList<int>{9};
    // "abc" and "" read as the same value, so no signal is emitted.
    QTest::newRow("letters to empty") << "abc"
                                      << "" << QList<int>{};
    // " 5 " reads as 5, unchanged, so nothing is emitted although the text changed.
    QTest::newRow("same integer respaced") << "5"
                                           << " 5 " << QList<int>{};
    QTest::newRow("letters to the minimum") << "abc"
                                            << "1" << QList<int>{};
}

void TestSpinEdit::valueChangedSignal()
{
    QFETCH(QString, from);
    QFETCH(QString, to);

    ProbeSpinEdit box;
    setLimits(box);
    box.lineEdit()->setText(from);
    // The spy is attached after the first text is set, so only the change to the row's second text
    // is recorded.
    QSignalSpy spy(&box, &TSpinEdit::ValueChanged);
    box.lineEdit()->setText(to);
    QList<int> emitted;
    for (const QList<QVariant>& arguments : spy)
        emitted.append(arguments.at(0).toInt());
    QTEST(emitted, "emitted");
}

// A non-integer text reads as MinValue, so moving the minimum changes the value.
void TestSpinEdit::valueChangedByNewMinimum()
{
    ProbeSpinEdit box;
    setLimits(box);
    box.lineEdit()->setText(QStringLiteral("abc"));
    QSignalSpy spy(&box, &TSpinEdit::ValueChanged);
    // Raising the minimum from 1 to 3 changes what "abc" reads as, so ValueChanged fires once,
    // with 3.
    box.SetMinValue(3);
    QCOMPARE(box.Value(), 3);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toInt(), 3);
}

void TestSpinEdit::sizeHintFitsLimits()
{
    TSpinEdit box;
    setLimits(box, 0, 9);
    const QSize narrow = box.sizeHint();
    // The longest limit grows from one character to eight ("-1000000"), so the hint must widen by
    // at least six digits' width.
    setLimits(box, -1000000, 9);
    const int wide = box.sizeHint().width();
    QVERIFY2(wide - narrow.width() >= box.fontMetrics().horizontalAdvance(QStringLiteral("000000")),
             "the hint did not grow with the longer limit");
}

QTEST_MAIN(TestSpinEdit)
#include "tst_spinedit.moc"
