#include "DBGridCopier.h"
#include "gridfixture.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <sqlite3.h>
#include <thread>

using namespace Vesk;

namespace {

constexpr int kRows = 100;
// More records than one copy takes.
constexpr int kManyRows = DBGridCopier::MaxRecords + 5;
const QString kUntouched = QStringLiteral("clipboard left alone");

// The lines of record numbers as the copy gives them: field1, a tab, field2.
QString recordLines(const QList<int>& recNos)
{
    QString text;
    for (int recNo : recNos)
        text += recordName(recNo) + u'\t' + QString::number(recNo * 10) + u'\n';
    return text;
}

QString clipboardText()
{
    return QGuiApplication::clipboard()->text();
}

// Holds an exclusive lock on a database file, on a thread of its own, the way another program
// writing to the file would, until released; every read of the grid waits for it meanwhile.
class FileLocker
{
public:
    explicit FileLocker(const QString& path) : m_thread([this, path] { hold(path); })
    {
        while (!m_locked && !m_failed)
            std::this_thread::yield();
    }
    ~FileLocker()
    {
        release();
        m_thread.join();
    }
    bool locked() const { return m_locked && !m_released; }
    void release() { m_released = true; }

private:
    void hold(const QString& path)
    {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE,
                            nullptr) != SQLITE_OK ||
            sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK) {
            sqlite3_close_v2(db);
            m_failed = true;
            return;
        }
        m_locked = true;
        while (!m_released)
            std::this_thread::yield();
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close_v2(db);
    }

    std::atomic<bool> m_locked = false;
    std::atomic<bool> m_failed = false;
    std::atomic<bool> m_released = false;
    std::thread m_thread;
};

// Writes down every progress dialog as it shows, and cancels it when asked to, as the user
// does: with a click on its Cancel button once it is on the screen.
class ProgressWatcher : public QObject
{
public:
    explicit ProgressWatcher(bool cancel) : m_cancel(cancel) { qApp->installEventFilter(this); }
    ~ProgressWatcher() override { qApp->removeEventFilter(this); }
    int shown = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* dialog = qobject_cast<QProgressDialog*>(watched);
        if (event->type() != QEvent::Show || !dialog)
            return false;
        ++shown;
        if (m_cancel) {
            QTimer::singleShot(0, dialog, [dialog] {
                if (auto* cancel = dialog->findChild<QPushButton*>())
                    QTest::mouseClick(cancel, Qt::LeftButton);
            });
        }
        return false;
    }

private:
    bool m_cancel;
};

} // namespace

// Ctrl+C in the grid: the multi-selected records, or the current one, onto the clipboard as
// tab-separated lines and as an HTML table.
class TestDBGridCopier : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void shouldCopyTheRecordsInTableOrder_data();
    void shouldCopyTheRecordsInTableOrder();
    void shouldCopyWithEveryCopyShortcutBeforeTheWindowsOwn();
    void shouldCopyTheVisibleColumnsInTheirOrder();
    void shouldKeepAwkwardValuesIntact();
    void shouldRefuseMoreThanItCanCopyInOneMessage();
    void shouldCopyUpToTheLimitAndShowNoDialogWhenQuick();
    void shouldLeaveTheClipboardAloneWhenTheSlowCopyIsCancelled();

private:
    void reopenWith(const QString& sql);

    GridFixture<> m_fixture;
};

void TestDBGridCopier::init()
{
    reopenWith(numberedTable(kRows));
    QGuiApplication::clipboard()->setText(kUntouched);
}

void TestDBGridCopier::reopenWith(const QString& sql)
{
    m_fixture.tearDown();
    QCOMPARE(m_fixture.setUp(sql), QString());
    QTRY_VERIFY(m_fixture.table->IsRecordCountKnown());
    m_fixture.grid->SetOptions(TCustomDBGrid::DefaultOptions | dgMultiSelect);
    m_fixture.grid->setFocus();
    QTRY_VERIFY(m_fixture.grid->hasFocus());
}

void TestDBGridCopier::cleanup()
{
    m_fixture.tearDown();
    QCOMPARE(m_fixture.errors, QStringList());
}

void TestDBGridCopier::shouldCopyTheRecordsInTableOrder_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QList<int>>("copied");

    QTest::newRow("the current record") << "=4" << QList<int>{4};
    QTest::newRow("selected in reverse order") << "c5 C2 C9" << QList<int>{2, 5, 9};
    QTest::newRow("a range") << "c3 S6" << QList<int>{3, 4, 5, 6};
    QTest::newRow("selected, another current") << "c2 =7" << QList<int>{2};
    QTest::newRow("the last record") << "C-End" << QList<int>{kRows};
}

void TestDBGridCopier::shouldCopyTheRecordsInTableOrder()
{
    QFETCH(QString, steps);
    QFETCH(QList<int>, copied);

    QCOMPARE(m_fixture.perform(steps + QStringLiteral(" C-C")), QString());
    QCOMPARE(clipboardText(), recordLines(copied));

    // The same rows as an HTML table, for spreadsheets.
    QString html = QStringLiteral("<table>\n");
    for (int recNo : copied)
        html += QStringLiteral("<tr><td>%1</td><td>%2</td></tr>\n")
                    .arg(recordName(recNo))
                    .arg(recNo * 10);
    html += QStringLiteral("</table>\n");
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    QVERIFY(mime->hasHtml());
    QCOMPARE(mime->html(), html);
    // Copying neither moves nor selects.
    QCOMPARE(m_fixture.dialogs, QStringList());
}

void TestDBGridCopier::shouldCopyWithEveryCopyShortcutBeforeTheWindowsOwn()
{
    // A window with a Copy action of its own: while the grid has the focus, the grid copies.
    int triggered = 0;
    auto* action = new QAction(m_fixture.window.get());
    action->setShortcuts(QKeySequence::Copy);
    m_fixture.window->addAction(action);
    connect(action, &QAction::triggered, this, [&] { ++triggered; });

    const QList<QKeySequence> shortcuts = QKeySequence::keyBindings(QKeySequence::Copy);
    QVERIFY(!shortcuts.isEmpty());
    int recNo = 1;
    for (const QKeySequence& shortcut : shortcuts) {
        m_fixture.table->SetRecNo(++recNo);
        QTest::keySequence(m_fixture.grid, shortcut);
        QCOMPARE(clipboardText(), recordLines({recNo}));
    }
    QCOMPARE(triggered, 0);

    // Elsewhere the window's action has the key.
    m_fixture.edit->setFocus();
    QTRY_VERIFY(m_fixture.edit->hasFocus());
    m_fixture.edit->setText(QStringLiteral("typed"));
    m_fixture.edit->selectAll();
    QTest::keySequence(m_fixture.edit, shortcuts.front());
    QCOMPARE(clipboardText(), QStringLiteral("typed"));
}

void TestDBGridCopier::shouldCopyTheVisibleColumnsInTheirOrder()
{
    TDBGrid* grid = m_fixture.grid;
    grid->AddColumn()->SetFieldName(QStringLiteral("field2"));
    grid->AddColumn()->SetFieldName(QStringLiteral("missing"));
    TColumn* hidden = grid->AddColumn();
    hidden->SetFieldName(QStringLiteral("field2"));
    hidden->SetVisible(false);
    grid->AddColumn()->SetFieldName(QStringLiteral("field1"));
    QCOMPARE(m_fixture.perform(QStringLiteral("c3 C4 C-C")), QString());
    // A column without a field copies as an empty value.
    QCOMPARE(clipboardText(), QStringLiteral("30\t\tr003\n40\t\tr004\n"));
}

void TestDBGridCopier::shouldKeepAwkwardValuesIntact()
{
    reopenWith(QStringLiteral(
        "CREATE TABLE main (field1 TEXT, field2);"
        "INSERT INTO main VALUES ('tab' || char(9) || 'and' || char(10) || 'line', 1.5);"
        "INSERT INTO main VALUES ('say \"hi\"', NULL);"
        "INSERT INTO main VALUES ('<b>bold</b> & co', 'plain');"));
    QCOMPARE(m_fixture.perform(QStringLiteral("c1 S3 C-C")), QString());
    // A value with a tab, a line break or a quote is quoted as spreadsheets read it; null
    // is empty, as AsString gives it.
    QCOMPARE(clipboardText(), QStringLiteral("\"tab\tand\nline\"\t1.5\n"
                                             "\"say \"\"hi\"\"\"\t\n"
                                             "<b>bold</b> & co\tplain\n"));
    // Markup in a value is text in the HTML table.
    const QString html = QGuiApplication::clipboard()->mimeData()->html();
    QVERIFY2(html.contains(QStringLiteral("<td>&lt;b&gt;bold&lt;/b&gt; &amp; co</td>")),
             qPrintable(html));
    QVERIFY2(html.contains(QStringLiteral("<td>say &quot;hi&quot;</td>")), qPrintable(html));
}

void TestDBGridCopier::shouldRefuseMoreThanItCanCopyInOneMessage()
{
    reopenWith(numberedTable(kManyRows));
    QGuiApplication::clipboard()->setText(kUntouched);
    QCOMPARE(m_fixture.perform(QStringLiteral("S-C-End")), QString());
    QCOMPARE(m_fixture.grid->SelectedRows().Count(), kManyRows);

    ProgressWatcher watcher(false);
    QCOMPARE(m_fixture.perform(QStringLiteral("C-C")), QString());
    QCOMPARE(m_fixture.dialogs.size(), 1);
    const QString message = m_fixture.dialogs.front();
    QVERIFY2(message.contains(QLocale().toString(kManyRows)) &&
                 message.contains(QLocale().toString(DBGridCopier::MaxRecords)),
             qPrintable(message));
    QCOMPARE(clipboardText(), kUntouched);
    QCOMPARE(watcher.shown, 0);
}

void TestDBGridCopier::shouldCopyUpToTheLimitAndShowNoDialogWhenQuick()
{
    reopenWith(numberedTable(kManyRows));
    QGuiApplication::clipboard()->setText(kUntouched);
    // Records 6 to the last: exactly as many as one copy takes.
    QCOMPARE(m_fixture.perform(QStringLiteral("=6 S-C-End")), QString());
    QCOMPARE(m_fixture.grid->SelectedRows().Count(), DBGridCopier::MaxRecords);

    QCOMPARE(m_fixture.perform(QStringLiteral("C-C")), QString());
    QCOMPARE(m_fixture.dialogs, QStringList());
    const QStringList lines = clipboardText().split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), DBGridCopier::MaxRecords);
    QCOMPARE(lines.front(), recordLines({6}).chopped(1));
    QCOMPARE(lines.back(), recordLines({kManyRows}).chopped(1));

    // A few records copy at once: no progress dialog ever shows for them.
    ProgressWatcher watcher(false);
    QCOMPARE(m_fixture.perform(QStringLiteral("=1 c2 S10 C-C")), QString());
    QCOMPARE(clipboardText(), recordLines({2, 3, 4, 5, 6, 7, 8, 9, 10}));
    QCOMPARE(watcher.shown, 0);
}

void TestDBGridCopier::shouldLeaveTheClipboardAloneWhenTheSlowCopyIsCancelled()
{
    reopenWith(numberedTable(kManyRows));
    QGuiApplication::clipboard()->setText(kUntouched);
    QCOMPARE(m_fixture.perform(QStringLiteral("=6 S-C-End")), QString());
    // A copy needs the selection's count, which reads the file in the background.
    QTRY_VERIFY(m_fixture.grid->SelectedRows().KnownCount());

    // Another program holds the file: the copy waits for it off the window's thread, so its
    // progress dialog shows, and the user's Cancel ends the copy while the lock is still held.
    FileLocker locker(m_fixture.path);
    QVERIFY(locker.locked());
    {
        ProgressWatcher watcher(true);
        QCOMPARE(m_fixture.perform(QStringLiteral("C-C")), QString());
        QVERIFY(locker.locked());
        QCOMPARE(watcher.shown, 1);
    }
    QCOMPARE(clipboardText(), kUntouched);
    // Cancelled is not failed: no message about the lock.
    QCOMPARE(m_fixture.dialogs, QStringList());
    QCOMPARE(m_fixture.errors, QStringList());

    // Once the other program is done, the same copy goes through (with its progress dialog
    // on a slow machine, which nobody cancels now).
    locker.release();
    QCOMPARE(m_fixture.perform(QStringLiteral("C-C")), QString());
    QCOMPARE(m_fixture.errors, QStringList());
    QCOMPARE(clipboardText().count(u'\n'), DBGridCopier::MaxRecords);
    QCOMPARE(m_fixture.grid->SelectedRows().Count(), DBGridCopier::MaxRecords);
    QCOMPARE(m_fixture.dialogs, QStringList());
}

QTEST_MAIN(TestDBGridCopier)
#include "tst_dbgridcopier.moc"
