// The mouse wheel over a TVeskDBGrid with its in-place editor open, and what the grid passes on
// to its parents: an event sent to the editor, or over it, the scroll bars or another row,
// is the grid's notch, counted once; a part of a notch is kept for the next, and only what the
// grid does not take goes on to the scroll area around it.

#include "gridwheelfixture.h"

#include <QApplication>
#include <QScrollBar>
#include <QWheelEvent>

using namespace Vesk;

class TestGridWheelEditor : public QObject, protected GridWheelFixture
{
    Q_OBJECT

private slots:
    void init() { setUpTable(); }
    void cleanup() { tearDownTable(); }

    void shouldTakeEachEventOnceWithTheEditorOpen_data();
    void shouldTakeEachEventOnceWithTheEditorOpen();
    void shouldPassOnOnlyWhatItDoesNotTake_data();
    void shouldPassOnOnlyWhatItDoesNotTake();
    void shouldTakeAWheelSentToTheEditor_data();
    void shouldTakeAWheelSentToTheEditor();
};

void TestGridWheelEditor::shouldTakeEachEventOnceWithTheEditorOpen_data()
{
    QTest::addColumn<Host>("host");
    QTest::addColumn<Over>("over");
    QTest::addColumn<int>("start");
    QTest::addColumn<QList<QPoint>>("deltas");
    QTest::addColumn<QList<int>>("recNos"); // the current record after each event
    QTest::addColumn<QString>("notches");

    const QPoint down(0, -kNotch);
    const QPoint halfDown(0, -kNotch / 2);
    // The editor under the pointer, a row it is not on, the scroll bars.
    const std::pair<Over, const char*> places[] = {{Over::Editor, "editor"},
                                                   {Over::Rows, "another row"},
                                                   {Over::ScrollBar, "scroll bar"},
                                                   {Over::HorizontalScrollBar, "horizontal bar"}};
    for (const auto& [host, window] : kHosts) {
        for (const auto& [over, place] : places) {
            QTest::addRow("%s, %s: a notch down", window, place)
                << host << over << 1 << QList<QPoint>{down} << QList<int>{1 + kMoveByRows} << "D";
            QTest::addRow("%s, %s: a notch up", window, place)
                << host << over << 8 << QList<QPoint>{QPoint(0, kNotch)}
                << QList<int>{8 - kMoveByRows} << "U";
            QTest::addRow("%s, %s: two half notches", window, place)
                << host << over << 1 << QList<QPoint>{halfDown, halfDown}
                << QList<int>{1, 1 + kMoveByRows} << "D";
            QTest::addRow("%s, %s: a notch at the last record", window, place)
                << host << over << kRecords << QList<QPoint>{down, halfDown}
                << QList<int>{kRecords, kRecords} << "D";
        }
    }
}

void TestGridWheelEditor::shouldTakeEachEventOnceWithTheEditorOpen()
{
    QFETCH(Host, host);
    QFETCH(Over, over);
    QFETCH(int, start);
    QFETCH(QList<QPoint>, deltas);
    QFETCH(QList<int>, recNos);
    QFETCH(QString, notches);

    // The grid edits in place (dgEditing, cells rather than whole rows), and the editor stays
    // open on the current cell as the cursor moves.
    makeHost(host, true);
    QVERIFY(m_grid->Options() & dgEditing);
    QVERIFY(!(m_grid->Options() & dgRowSelect));
    m_grid->SetOptions(m_grid->Options() | dgAlwaysShowEditor);
    m_table->SetRecNo(start);
    focus(Focus::Editor);
    for (qsizetype i = 0; i < deltas.size(); ++i) {
        // The editor follows the current record: where the pointer is is asked anew.
        const auto [widget, at] = pointerOver(over);
        QCOMPARE(m_window->childAt(widget->mapTo(m_window.get(), at)), widget);
        turnWheel(widget, at, deltas.at(i), {});
        QCOMPARE(m_table->RecNo(), recNos.at(i));
        QCOMPARE(m_events, int(i + 1));
    }
    QCOMPARE(m_notches, notches);
    QVERIFY(m_grid->Focused());
    QCOMPARE(m_spin->Value(), 7);
}

void TestGridWheelEditor::shouldPassOnOnlyWhatItDoesNotTake_data()
{
    QTest::addColumn<Over>("over");
    QTest::addColumn<int>("start");
    QTest::addColumn<QList<QPoint>>("deltas");
    QTest::addColumn<QList<bool>>("passedOn"); // to the grid's parent, each event
    QTest::addColumn<QList<bool>>("scrolls");  // the outer area down, with each event

    const QPoint down(0, -kNotch);
    const QPoint halfDown(0, -kNotch / 2);
    const std::pair<Over, const char*> places[] = {{Over::Rows, "rows"},
                                                   {Over::ScrollBar, "scroll bar"},
                                                   {Over::HorizontalScrollBar, "horizontal bar"},
                                                   {Over::Editor, "editor"}};
    for (const auto& [over, place] : places) {
        // A part of a notch is the grid's, kept for the next: no parent acts on it.
        QTest::addRow("%s: parts of notches, back and forth", place)
            << over << 1 << QList<QPoint>{halfDown, QPoint(0, kNotch / 4), QPoint(0, -kNotch / 4)}
            << QList<bool>{false, false, false} << QList<bool>{false, false, false};
        QTest::addRow("%s: notches at the last record", place)
            << over << kRecords << QList<QPoint>{halfDown, halfDown, down}
            << QList<bool>{false, true, true} << QList<bool>{false, true, true};
        QTest::addRow("%s: a horizontal half notch", place)
            << over << 1 << QList<QPoint>{QPoint(-kNotch / 2, 0)} << QList<bool>{true}
            << QList<bool>{false};
    }
}

void TestGridWheelEditor::shouldPassOnOnlyWhatItDoesNotTake()
{
    QFETCH(Over, over);
    QFETCH(int, start);
    QFETCH(QList<QPoint>, deltas);
    QFETCH(QList<bool>, passedOn);
    QFETCH(QList<bool>, scrolls);

    makeHost(Host::ScrollArea, true);
    m_table->SetRecNo(start);
    if (over == Over::Editor) // open on the current cell throughout
        m_grid->SetOptions(m_grid->Options() | dgAlwaysShowEditor);
    focus(over == Over::Editor ? Focus::Editor : Focus::Grid);
    WheelCounter parent;
    m_controls->installEventFilter(&parent);
    for (qsizetype i = 0; i < deltas.size(); ++i) {
        const int before = areaScroll();
        const int reachedParent = parent.count;
        const auto [widget, at] = pointerOver(over);
        QCOMPARE(m_window->childAt(widget->mapTo(m_window.get(), at)), widget);
        turnWheel(widget, at, deltas.at(i), {});
        QCOMPARE(parent.count - reachedParent, passedOn.at(i) ? 1 : 0);
        QCOMPARE(areaScroll() > before, scrolls.at(i));
        QCOMPARE(m_events, int(i + 1));
    }
    QCOMPARE(m_table->RecNo(), start);
}

void TestGridWheelEditor::shouldTakeAWheelSentToTheEditor_data()
{
    QTest::addColumn<Host>("host");
    QTest::addColumn<QList<QPoint>>("deltas");
    QTest::addColumn<int>("recNo");

    for (const auto& [host, window] : kHosts) {
        QTest::addRow("%s, a notch", window) << host << QList<QPoint>{QPoint(0, -kNotch)} << 6;
        QTest::addRow("%s, two half notches", window)
            << host << QList<QPoint>{QPoint(0, -kNotch / 2), QPoint(0, -kNotch / 2)} << 6;
    }
}

void TestGridWheelEditor::shouldTakeAWheelSentToTheEditor()
{
    QFETCH(Host, host);
    QFETCH(QList<QPoint>, deltas);
    QFETCH(int, recNo);

    // Sent by the program (sendEvent), an event goes to the editor alone, which hands it to
    // the grid: the grid's notch, counted once.
    makeHost(host);
    m_table->SetRecNo(1);
    focus(Focus::Editor);
    const QPointF at(5, editor()->height() / 2);
    for (const QPoint& delta : deltas) {
        QWheelEvent event(at, editor()->mapToGlobal(at), QPoint(), delta, Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QVERIFY(QApplication::sendEvent(editor(), &event));
        QVERIFY(event.isAccepted());
    }
    QCOMPARE(m_table->RecNo(), recNo);
    QCOMPARE(m_events, int(deltas.size()));
    QCOMPARE(m_notches, QStringLiteral("D"));
}

QTEST_MAIN(TestGridWheelEditor)
#include "tst_gridwheeleditor.moc"
