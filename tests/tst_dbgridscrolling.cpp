// The plain grid moved by the mouse wheel, one step per whole notch, and by its scroll bar
// over a table larger than the dataset's cache.

#include "dbgridprobe.h"
#include "windowinput.h"

#include <QApplication>
#include <QProcess>
#include <QScrollBar>
#include <QSpontaneKeyEvent>
#include <QWheelEvent>

using namespace Vesk;

class TestDBGridScrolling : public QObject, protected DBGridProbeFixture
{
    Q_OBJECT

private slots:
    void init() { setUpGrid(); }
    void cleanup() { tearDownGrid(); }

    void shouldStepOncePerWholeNotch_data();
    void shouldStepOncePerWholeNotch();
    void shouldStopAllStepsWhenOnMouseWheelHandles();
    void shouldMoveRecordWithDefaultSteps_data();
    void shouldMoveRecordWithDefaultSteps();

    void shouldCountRecordsOnScrollBar_data();
    void shouldCountRecordsOnScrollBar();

private:
    bool sendWheel(int delta);
};

// Sends a wheel event to the viewport the way one from the mouse arrives: through the
// application, which passes an ignored one on to the parents. Returns whether it was accepted.
bool TestDBGridScrolling::sendWheel(int delta)
{
    const QPointF position = m_grid->viewport()->rect().center();
    QWheelEvent event(position, m_grid->viewport()->mapToGlobal(position), QPoint(),
                      QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    // Only an event from the window system is passed on to the parents; sendEvent would mark
    // it as sent by the program.
    QSpontaneKeyEvent::setSpontaneous(&event);
    qApp->notify(m_grid->viewport(), &event);
    return event.isAccepted();
}

// ---- the mouse wheel ----

void TestDBGridScrolling::shouldStepOncePerWholeNotch_data()
{
    QTest::addColumn<QList<int>>("deltas");
    QTest::addColumn<QList<bool>>("results");
    // The steps each event makes, and whether each event is accepted.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QList<bool>>("accepted");

    QTest::newRow("one notch up") << QList<int>{120} << QList<bool>{true} << QStringList{"U"}
                                  << QList<bool>{true};
    QTest::newRow("two notches down at once")
        << QList<int>{-240} << QList<bool>{true} << QStringList{"DD"} << QList<bool>{true};
    // A part of a notch is kept for the next one, and so taken.
    QTest::newRow("two halves up") << QList<int>{60, 60} << QList<bool>{true}
                                   << QStringList{"", "U"} << QList<bool>{true, true};
    QTest::newRow("four quarters down")
        << QList<int>{-30, -30, -30, -30} << QList<bool>{true} << QStringList{"", "", "", "D"}
        << QList<bool>{true, true, true, true};
    QTest::newRow("up then down") << QList<int>{120, -120} << QList<bool>{true}
                                  << QStringList{"U", "D"} << QList<bool>{true, true};
    QTest::newRow("mixed parts") << QList<int>{90, -60, -150} << QList<bool>{true}
                                 << QStringList{"", "", "D"} << QList<bool>{true, true, true};
    QTest::newRow("unhandled step")
        << QList<int>{120} << QList<bool>{false} << QStringList{"U"} << QList<bool>{false};
    QTest::newRow("last step handled")
        << QList<int>{-240} << QList<bool>{false, true} << QStringList{"DD"} << QList<bool>{true};
    QTest::newRow("last step unhandled")
        << QList<int>{-240} << QList<bool>{true, false} << QStringList{"DD"} << QList<bool>{false};
}

void TestDBGridScrolling::shouldStepOncePerWholeNotch()
{
    QFETCH(QList<int>, deltas);
    QFETCH(QList<bool>, results);
    QFETCH(QStringList, steps);
    QFETCH(QList<bool>, accepted);

    m_grid->stepResults = results;
    QList<int> seen;
    m_grid->OnMouseWheel = [&](QObject*, TShiftState, int delta, const TPoint&, bool&) {
        seen.append(delta);
    };
    WheelCounter parent;
    m_window->installEventFilter(&parent);

    QStringList stepsMade;
    QList<bool> acceptedNow;
    for (int delta : deltas) {
        m_grid->wheelSteps.clear();
        acceptedNow.append(sendWheel(delta));
        stepsMade.append(m_grid->wheelSteps);
    }
    QCOMPARE(stepsMade, steps);
    QCOMPARE(acceptedNow, accepted);
    // The general event comes once per event; an unaccepted event goes on to the parent.
    QCOMPARE(seen, deltas);
    QCOMPARE(parent.count, int(accepted.count(false)));
    QCOMPARE(m_table->RecNo(), 1);
}

void TestDBGridScrolling::shouldStopAllStepsWhenOnMouseWheelHandles()
{
    m_table->SetRecNo(5);
    m_grid->OnMouseWheel = [](QObject*, TShiftState, int, const TPoint&, bool& handled) {
        handled = true;
    };
    QVERIFY(sendWheel(-240));
    QVERIFY(sendWheel(60));
    QCOMPARE(m_grid->wheelSteps, QString());
    QCOMPARE(m_table->RecNo(), 5);

    // The handled half notch did not count towards the next one.
    m_grid->OnMouseWheel = nullptr;
    QVERIFY(sendWheel(60));
    QCOMPARE(m_grid->wheelSteps, QString());
    QVERIFY(sendWheel(60));
    QCOMPARE(m_grid->wheelSteps, QStringLiteral("U"));
    QCOMPARE(m_table->RecNo(), 4);
}

void TestDBGridScrolling::shouldMoveRecordWithDefaultSteps_data()
{
    QTest::addColumn<int>("delta");
    QTest::addColumn<int>("recNo");

    QTest::newRow("one notch down") << -120 << 6;
    QTest::newRow("two notches down") << -240 << 7;
    QTest::newRow("one notch up") << 120 << 4;
}

void TestDBGridScrolling::shouldMoveRecordWithDefaultSteps()
{
    QFETCH(int, delta);
    QFETCH(int, recNo);

    m_table->SetRecNo(5);
    QVERIFY(sendWheel(delta));
    QCOMPARE(m_table->RecNo(), recNo);
}

// ---- the scroll bar ----

void TestDBGridScrolling::shouldCountRecordsOnScrollBar_data()
{
    // Where the slider is dragged, as a fraction of the bar's range.
    QTest::addColumn<double>("fraction");

    QTest::newRow("to the top") << 0.0;
    QTest::newRow("to the middle") << 0.5;
    QTest::newRow("to the bottom") << 1.0;
}

void TestDBGridScrolling::shouldCountRecordsOnScrollBar()
{
    QFETCH(double, fraction);

    // Larger than the dataset's cache, so that the count comes in from the background.
    const QString path = m_dir->filePath(QStringLiteral("big.mdb"));
    QCOMPARE(QProcess::execute(QStringLiteral(VESK_MKDB),
                               {QStringLiteral("--rows"), QStringLiteral("10000"), path}),
             0);
    TestDatabase db(path, false);
    const qint64 rows = db.number(QStringLiteral("SELECT count(*) FROM main"));
    QCOMPARE(rows, qint64(10000));
    reopen(path);

    QScrollBar* bar = m_grid->verticalScrollBar();
    QTRY_COMPARE(bar->maximum(), int(rows - 1));
    m_table->SetRecNo(1234);
    QCOMPARE(bar->value(), 1233);

    const int position = int(bar->maximum() * fraction);
    m_grid->painted.clear();
    bar->setSliderPosition(position);
    QCOMPARE(m_table->RecNo(), qint64(position + 1));
    const QString expected =
        db.texts(QStringLiteral("SELECT field1 FROM main ORDER BY rowid LIMIT 1 OFFSET %1")
                     .arg(position))
            .value(0);
    QCOMPARE(m_table->FieldByName(QStringLiteral("field1"))->AsString(), expected);

    // The grid shows the record in a whole row.
    const qint64 row = m_table->CurrentPosition() - m_grid->TopPosition();
    QVERIFY2(row >= 0 && row < m_grid->FullVisibleRows(), qPrintable(QString::number(row)));
    m_grid->painted.clear();
    grab();
    QVERIFY(m_grid->painted.contains(ProbeGrid::describe(int(row), 0, expected, true)));
}

QTEST_MAIN(TestDBGridScrolling)
#include "tst_dbgridscrolling.moc"
