// The component's grid: its own properties, and what it paints, row by row in the colours of
// its schemes, as the focus and its settings change.

#include "veskdbgridfixture.h"

#include <QPainter>
#include <QScreen>
#include <climits>

using namespace Vesk;

namespace {

// Counts the paint events a widget receives.
class PaintCounter : public QObject
{
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// The colours a row is painted in.
enum class Scheme
{
    Select,
    Active,
    Plain
};

// Where a property shows: nowhere, a row's background or a row's text.
enum class Shows
{
    Nowhere,
    Background,
    Text
};

// The bounding box of the pixels of `colour` inside rect.
QRect inkBounds(const QImage& image, const QRect& rect, const QColor& colour)
{
    QRect bounds;
    const QRect area = rect & image.rect();
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (image.pixelColor(x, y) == colour)
                bounds |= QRect(x, y, 1, 1);
        }
    }
    return bounds;
}

// The bounding box, relative to the pen position, of text drawn in font the way a canvas
// draws it: its top-left corner at the origin (the baseline one ascent below it).
QRect referenceInk(const QFont& font, const QString& text)
{
    const QFontMetrics metrics(font);
    QImage image(metrics.horizontalAdvance(text) + 40, metrics.height() + 20, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QPoint(10, 10 + metrics.ascent()), text);
    }
    return inkBounds(image, image.rect(), Qt::black).translated(-10, -10);
}

} // namespace

Q_DECLARE_METATYPE(Scheme)
Q_DECLARE_METATYPE(Shows)

class TestVeskDBGrid : public QObject, protected VeskDBGridFixture
{
    Q_OBJECT

private slots:
    void initTestCase() { setUpPalette(); }
    void init() { setUpGrid(); }
    void cleanup() { tearDownGrid(); }

    void shouldStartWithItsDefaultsAndTakeAnyValueByName_data();
    void shouldStartWithItsDefaultsAndTakeAnyValueByName();

    void shouldPaintEachRowInItsScheme_data();
    void shouldPaintEachRowInItsScheme();
    void shouldSwitchTheCurrentRowWhenTheFocusComesAndGoes();
    void shouldDrawTheTextAtTheTopLeftCornerOfTheCell_data();
    void shouldDrawTheTextAtTheTopLeftCornerOfTheCell();
    void shouldPaintADisabledGridLikeAnEnabledOne();
    void shouldShowANewColourAtOnce_data();
    void shouldShowANewColourAtOnce();
    void shouldNeverRaiseOnDrawColumnCell();
    void shouldShowThePlainValueWhateverOnGetTextSays();
    void shouldCutTheTextWhereTheCellEnds_data();
    void shouldCutTheTextWhereTheCellEnds();

private:
    // The viewport as it is now on the screen, without painting it again.
    QImage onScreen() const;
    QImage grabbed() const { return m_grid->viewport()->grab().toImage(); }
    // The cell of record recNo (all records are in view) in column.
    QRect cell(int recNo, int column) const { return m_grid->CellRect(recNo - 1, column); }
    QColor brushOf(Scheme scheme) const;
    QColor fontOf(Scheme scheme) const;
    // Checks that the cell shows only brush and text colours, and text only when hasText.
    bool showsCell(const QImage& image, const QRect& rect, const QColor& brush, const QColor& text,
                   bool hasText) const;
};

QImage TestVeskDBGrid::onScreen() const
{
    QWidget* viewport = m_grid->viewport();
    const QPoint origin = viewport->mapTo(m_window.get(), QPoint(0, 0));
    return m_window->screen()
        ->grabWindow(m_window->winId(), origin.x(), origin.y(), viewport->width(),
                     viewport->height())
        .toImage();
}

QColor TestVeskDBGrid::brushOf(Scheme scheme) const
{
    switch (scheme) {
    case Scheme::Select:
        return ColorToQColor(m_grid->SelectRowColor());
    case Scheme::Active:
        return ColorToQColor(m_grid->ActiveRowColor());
    case Scheme::Plain:
        break;
    }
    return ColorToQColor(m_grid->Color());
}

QColor TestVeskDBGrid::fontOf(Scheme scheme) const
{
    switch (scheme) {
    case Scheme::Select:
        return ColorToQColor(m_grid->SelectRowFontColor());
    case Scheme::Active:
        return ColorToQColor(m_grid->ActiveRowFontColor());
    case Scheme::Plain:
        break;
    }
    return Qt::black;
}

bool TestVeskDBGrid::showsCell(const QImage& image, const QRect& rect, const QColor& brush,
                               const QColor& text, bool hasText) const
{
    int textPixels = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel == text) {
                ++textPixels;
            } else if (pixel != brush) {
                qWarning("Pixel (%d, %d) is %s: neither the brush %s nor the text %s", x, y,
                         qPrintable(pixel.name()), qPrintable(brush.name()),
                         qPrintable(text.name()));
                return false;
            }
        }
    }
    // Away from the text, at the right end of the cell: the background.
    const QColor background = image.pixelColor(rect.right() - 2, rect.center().y());
    if (background != brush) {
        qWarning("Background %s, expected %s", qPrintable(background.name()),
                 qPrintable(brush.name()));
        return false;
    }
    if ((textPixels > 0) != hasText) {
        qWarning("%d pixels of text colour %s, expected %s", textPixels, qPrintable(text.name()),
                 hasText ? "some" : "none");
        return false;
    }
    return true;
}

// ---- properties ----

void TestVeskDBGrid::shouldStartWithItsDefaultsAndTakeAnyValueByName_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<qint64>("initial");
    QTest::addColumn<qint64>("written");

    QTest::newRow("MoveByRows") << QByteArray("MoveByRows") << qint64(1) << qint64(5);
    QTest::newRow("MoveByRows zero") << QByteArray("MoveByRows") << qint64(1) << qint64(0);
    QTest::newRow("MoveByRows negative") << QByteArray("MoveByRows") << qint64(1) << qint64(-7);
    QTest::newRow("MoveByRows smallest")
        << QByteArray("MoveByRows") << qint64(1) << qint64(INT_MIN);
    QTest::newRow("SelectRowColor")
        << QByteArray("SelectRowColor") << qint64(0x800000) << qint64(0x123456);
    QTest::newRow("SelectRowFontColor")
        << QByteArray("SelectRowFontColor") << qint64(0xFFFFFF) << qint64(0x000000);
    QTest::newRow("ActiveRowColor")
        << QByteArray("ActiveRowColor") << qint64(0xFF0000) << qint64(0x00FF00);
    QTest::newRow("ActiveRowFontColor")
        << QByteArray("ActiveRowFontColor") << qint64(0x00FFFF) << qint64(0x808080);
}

void TestVeskDBGrid::shouldStartWithItsDefaultsAndTakeAnyValueByName()
{
    QFETCH(QByteArray, name);
    QFETCH(qint64, initial);
    QFETCH(qint64, written);

    TVeskDBGrid fresh;
    QCOMPARE(fresh.property(name.constData()).toLongLong(), initial);
    QVERIFY(fresh.setProperty(name.constData(), written));
    QCOMPARE(fresh.property(name.constData()).toLongLong(), written);
}

// ---- painting ----

void TestVeskDBGrid::shouldPaintEachRowInItsScheme_data()
{
    QTest::addColumn<bool>("focused");
    QTest::addColumn<int>("current");
    QTest::addColumn<QList<int>>("selected");
    QTest::addColumn<int>("probed");
    QTest::addColumn<Scheme>("scheme");

    const QList<int> none;
    QTest::newRow("current row, focused") << true << 3 << none << 3 << Scheme::Select;
    QTest::newRow("current row, not focused") << false << 3 << none << 3 << Scheme::Plain;
    QTest::newRow("other row, focused") << true << 3 << none << 4 << Scheme::Plain;
    QTest::newRow("multi-selected row, focused")
        << true << 3 << QList<int>{6, 8} << 6 << Scheme::Active;
    QTest::newRow("multi-selected row, not focused")
        << false << 3 << QList<int>{6, 8} << 8 << Scheme::Active;
    QTest::newRow("current and multi-selected, focused")
        << true << 6 << QList<int>{6, 8} << 6 << Scheme::Select;
    QTest::newRow("current and multi-selected, not focused")
        << false << 6 << QList<int>{6, 8} << 6 << Scheme::Active;
    QTest::newRow("row between multi-selected rows")
        << true << 3 << QList<int>{6, 8} << 7 << Scheme::Plain;
}

void TestVeskDBGrid::shouldPaintEachRowInItsScheme()
{
    QFETCH(bool, focused);
    QFETCH(int, current);
    QFETCH(QList<int>, selected);
    QFETCH(int, probed);
    QFETCH(Scheme, scheme);

    m_table->SetRecNo(current);
    selectRecords(selected);
    if (!focused)
        focusElsewhere();

    const QImage image = grabbed();
    const QColor brush = brushOf(scheme);
    const QColor text = fontOf(scheme);
    QVERIFY(showsCell(image, cell(probed, 0), brush, text, true));
    QVERIFY(showsCell(image, cell(probed, 1), brush, text, true));
    // The column without a field: its background and nothing else.
    QVERIFY(showsCell(image, cell(probed, 2), brush, text, false));
}

void TestVeskDBGrid::shouldSwitchTheCurrentRowWhenTheFocusComesAndGoes()
{
    m_table->SetRecNo(2);
    const QPoint probe(cell(2, 0).right() - 2, cell(2, 0).center().y());
    QTRY_COMPARE(onScreen().pixelColor(probe), brushOf(Scheme::Select));

    focusElsewhere();
    QTRY_COMPARE(onScreen().pixelColor(probe), brushOf(Scheme::Plain));

    m_grid->setFocus();
    QTRY_COMPARE(onScreen().pixelColor(probe), brushOf(Scheme::Select));
}

void TestVeskDBGrid::shouldDrawTheTextAtTheTopLeftCornerOfTheCell_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("focused");

    QTest::newRow("left-justified, current row") << 0 << true;
    QTest::newRow("left-justified, plain row") << 0 << false;
    QTest::newRow("right-justified, current row") << 1 << true;
    QTest::newRow("right-justified, plain row") << 1 << false;
}

void TestVeskDBGrid::shouldDrawTheTextAtTheTopLeftCornerOfTheCell()
{
    QFETCH(int, column);
    QFETCH(bool, focused);

    const int recNo = 4;
    m_table->SetRecNo(recNo);
    if (!focused)
        focusElsewhere();
    const QString text = m_table->Fields().at(column)->AsString();
    const QRect rect = cell(recNo, column);
    const QImage image = grabbed();

    const QRect expected = referenceInk(m_grid->font(), text).translated(rect.topLeft());
    const QRect ink = inkBounds(image, rect, fontOf(focused ? Scheme::Select : Scheme::Plain));
    // Exactly where the text starts with no margin: the grid's own drawing would have put it
    // two pixels in, or against the right edge for field2.
    QCOMPARE(ink, expected);

    // The title keeps its own alignment: field2's title ends a margin short of the right edge.
    const QString caption = m_grid->Column(column)->TitleCaption();
    const QRect title = m_grid->TitleRect(column);
    const int advance = QFontMetrics(m_grid->TitleFont()).horizontalAdvance(caption);
    const int titleX = column == 1 ? title.right() + 1 - TCustomDBGrid::CellMargin - advance
                                   : title.left() + TCustomDBGrid::CellMargin;
    const QRect titleInk = inkBounds(image, title, ColorToQColor(clWindowText));
    QCOMPARE(titleInk, referenceInk(m_grid->TitleFont(), caption)
                           .translated(titleX, title.top() + TCustomDBGrid::CellMargin));
}

void TestVeskDBGrid::shouldPaintADisabledGridLikeAnEnabledOne()
{
    m_table->SetRecNo(3);
    selectRecords({5, 7});
    focusElsewhere();
    const QImage enabled = grabbed();
    QVERIFY(showsCell(enabled, cell(5, 0), brushOf(Scheme::Active), fontOf(Scheme::Active), true));
    QVERIFY(showsCell(enabled, cell(3, 0), brushOf(Scheme::Plain), fontOf(Scheme::Plain), true));

    m_grid->setEnabled(false);
    QCOMPARE(grabbed(), enabled);
}

void TestVeskDBGrid::shouldShowANewColourAtOnce_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<int>("recNo");
    QTest::addColumn<Shows>("shows");

    // Record 2 is current, record 5 multi-selected.
    const QVariant red = QVariant::fromValue(clRed);
    QTest::newRow("SelectRowColor")
        << QByteArray("SelectRowColor") << red << 2 << Shows::Background;
    QTest::newRow("SelectRowFontColor")
        << QByteArray("SelectRowFontColor") << red << 2 << Shows::Text;
    QTest::newRow("ActiveRowColor")
        << QByteArray("ActiveRowColor") << red << 5 << Shows::Background;
    QTest::newRow("ActiveRowFontColor")
        << QByteArray("ActiveRowFontColor") << red << 5 << Shows::Text;
    const QVariant qtRed = QVariant::fromValue(QColor(Qt::red));
    QTest::newRow("selectRowColor, a QColor")
        << QByteArray("selectRowColor") << qtRed << 2 << Shows::Background;
    QTest::newRow("activeRowFontColor, a QColor")
        << QByteArray("activeRowFontColor") << qtRed << 5 << Shows::Text;
    QTest::newRow("MoveByRows") << QByteArray("MoveByRows") << QVariant(-4) << 2 << Shows::Nowhere;
}

void TestVeskDBGrid::shouldShowANewColourAtOnce()
{
    QFETCH(QByteArray, name);
    QFETCH(QVariant, value);
    QFETCH(int, recNo);
    QFETCH(Shows, shows);

    m_table->SetRecNo(2);
    selectRecords({5});
    const QRect rect = cell(recNo, 0);
    const QColor red(Qt::red);
    const auto backgroundOf = [&](const QImage& image, int row) {
        return image.pixelColor(cell(row, 0).right() - 2, cell(row, 0).center().y());
    };
    const auto showing = [&](const QImage& image) {
        return shows == Shows::Text ? inkBounds(image, rect, red).isValid()
                                    : backgroundOf(image, recNo) == red;
    };
    // The screen shows the rows in their schemes before anything is written.
    QTRY_COMPARE(backgroundOf(onScreen(), 2), brushOf(Scheme::Select));
    QTRY_COMPARE(backgroundOf(onScreen(), 5), brushOf(Scheme::Active));
    QCoreApplication::processEvents();
    QVERIFY(!showing(onScreen()));
    PaintCounter counter;
    m_grid->viewport()->installEventFilter(&counter);

    // Nothing but the setter asks for a repaint.
    QVERIFY(m_grid->setProperty(name.constData(), value));
    if (shows == Shows::Nowhere) {
        QCoreApplication::processEvents();
        QCOMPARE(counter.paints, 0);
        return;
    }
    QTRY_VERIFY(showing(onScreen()));
    // The other rows keep their schemes.
    const int other = recNo == 2 ? 5 : 2;
    QCOMPARE(backgroundOf(onScreen(), other),
             brushOf(other == 2 ? Scheme::Select : Scheme::Active));

    // Writing the same value again paints nothing.
    QTRY_VERIFY(counter.paints > 0);
    QCoreApplication::processEvents();
    const int paints = counter.paints;
    QVERIFY(m_grid->setProperty(name.constData(), value));
    QCoreApplication::processEvents();
    QCOMPARE(counter.paints, paints);
}

void TestVeskDBGrid::shouldNeverRaiseOnDrawColumnCell()
{
    int raised = 0;
    m_grid->OnDrawColumnCell = [&](QObject*, const TRect&, int, TColumn*, TGridDrawState) {
        ++raised;
    };
    m_table->SetRecNo(1);
    const QImage image = grabbed();
    QVERIFY(showsCell(image, cell(1, 0), brushOf(Scheme::Select), fontOf(Scheme::Select), true));
    QVERIFY(showsCell(image, cell(2, 1), brushOf(Scheme::Plain), fontOf(Scheme::Plain), true));
    QCOMPARE(raised, 0);
}

void TestVeskDBGrid::shouldShowThePlainValueWhateverOnGetTextSays()
{
    m_table->SetRecNo(2);
    const QRect cells = cell(1, 0).united(cell(3, 1));
    const QImage before = grabbed().copy(cells);
    QVERIFY(inkBounds(before, before.rect(), fontOf(Scheme::Plain)).isValid());

    int asked = 0;
    for (TField* field : m_table->Fields()) {
        field->OnGetText = [&](TField*, QString& text, bool) {
            ++asked;
            text = QStringLiteral("MMMMMMMMMMMMMMMM");
        };
    }
    QCOMPARE(grabbed().copy(cells), before);
    // The grid's own drawing did ask for the display text; the cells show the plain values.
    QVERIFY(asked > 0);
}

// The text of a long value fills its cell up to the cell's right edge, where the pixels end,
// exactly as the whole value would show there; no character is cut into pieces.
void TestVeskDBGrid::shouldCutTheTextWhereTheCellEnds_data()
{
    // field1 of record 5, what the cell shows of it (drawn whole, clipped to the cell), and text
    // that must show at the right edge. A value of "shown" is written as it is.
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("lastText");

    const QString narrow(400, u'l');
    QTest::newRow("narrow letters") << QString() << narrow << "l";
    const QString marked = QStringLiteral("l\u0301").repeated(300);
    QTest::newRow("letters with combining marks") << QString() << marked << "l\u0301";
    // An emoji across the right edge (letters before it are added to put it there): two UTF-16
    // units that must stay together.
    QTest::newRow("an emoji across the edge")
        << QString() << QStringLiteral("\U0001F600").repeated(40) << "";
    // Ten million characters show exactly as their first thousand would: only the start of a
    // value is laid out (how fast that is, is for vesk-bench to tell).
    QTest::newRow("ten megabytes") << QStringLiteral("replace(hex(zeroblob(5000000)), '00', 'lW')")
                                   << QStringLiteral("lW").repeated(500) << "W";
}

void TestVeskDBGrid::shouldCutTheTextWhereTheCellEnds()
{
    QFETCH(QString, value);
    QFETCH(QString, shown);
    QFETCH(QString, lastText);

    const QFont font = m_grid->Column(0)->Font();
    const QFontMetrics metrics(font);
    if (lastText.isEmpty()) {
        const int lettersBefore =
            (m_grid->Column(0)->Width() - metrics.horizontalAdvance(shown.left(2)) / 2) /
            metrics.horizontalAdvance(u'l');
        shown.prepend(QString(lettersBefore, u'l'));
    }
    if (value.isEmpty())
        value = u'\'' + shown + u'\'';
    m_table->Close();
    {
        TestDatabase db(QStringLiteral("database.mdb"), false);
        QVERIFY2(
            db.exec(QStringLiteral("UPDATE main SET field1 = %1 WHERE field2 = 4005").arg(value)),
            qPrintable(db.error()));
    }
    m_table->Open();
    QTRY_VERIFY(m_table->IsRecordCountKnown());
    // The cell is the last one of its row: to its right is the grid's empty background.
    m_grid->Column(1)->SetVisible(false);
    m_grid->Column(2)->SetVisible(false);
    m_table->SetRecNo(1);

    const QRect rect = cell(5, 0);
    const QImage image = grabbed();
    QVERIFY(image.width() > rect.right() + 20);
    QImage expected(rect.size(), image.format());
    expected.fill(brushOf(Scheme::Plain));
    {
        QPainter painter(&expected);
        painter.setFont(font);
        painter.setPen(fontOf(Scheme::Plain));
        painter.drawText(QPoint(0, metrics.ascent()), shown);
    }
    QCOMPARE(image.copy(rect), expected);

    // Nothing shows past the edge, and the text reaches it.
    const QColor background = ColorToQColor(m_grid->Color());
    const QRect beyond(rect.right() + 1, rect.top(), 20, rect.height());
    QCOMPARE(inkBounds(image, beyond, fontOf(Scheme::Plain)), QRect());
    for (int x = beyond.left(); x <= beyond.right(); ++x)
        QCOMPARE(image.pixelColor(x, rect.center().y()), background);
    if (!lastText.isEmpty()) {
        const int inkWidth = referenceInk(font, lastText).right() + 1;
        QVERIFY(inkBounds(image, rect, fontOf(Scheme::Plain)).right() >= rect.right() - inkWidth);
    }
}

QTEST_MAIN(TestVeskDBGrid)
#include "tst_veskdbgrid.moc"
