// vesk-delete-victim: opens table "main" of a database file through the data components,
// selects every N-th record and deletes the selection with one DeleteRecords call. Made to be
// killed half-way by tests/kill_during_delete.sh, which then checks that the file holds either
// every record or every record but the selected ones.
//
// Usage: vesk-delete-victim DATABASE [EVERY]   (EVERY defaults to 3)
// Prints "selected N of M", then "deleting" right before the deletion and "done" after it,
// each line flushed at once so that the script sees it as it happens.

#include "Exception.h"
#include "TADOConnection.h"
#include "TADOTable.h"

#include <QCoreApplication>
#include <QStringList>
#include <cstdio>

using namespace Vesk;

namespace {

void say(const QString& line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments().mid(1);
    bool everyOk = true;
    const int every = args.size() > 1 ? args.at(1).toInt(&everyOk) : 3;
    if (args.isEmpty() || args.size() > 2 || !everyOk || every < 1) {
        std::fputs("Usage: vesk-delete-victim DATABASE [EVERY]\n", stderr);
        return 2;
    }
    try {
        TADOConnection connection;
        connection.SetConnectionString(
            QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=%1;Mode=Share Deny None")
                .arg(args.at(0)));
        connection.SetLoginPrompt(false);
        TADOTable table;
        table.SetConnection(&connection);
        table.SetTableName(QStringLiteral("main"));
        table.Open();

        QList<TBookmark> selected;
        if (!table.IsEmpty()) {
            table.First();
            do
                selected.append(table.GetBookmark());
            while (table.MoveBy(every) == every);
        }
        say(QStringLiteral("selected %1 of %2").arg(selected.size()).arg(table.RecordCount()));
        say(QStringLiteral("deleting"));
        table.DeleteRecords(selected);
        say(QStringLiteral("done"));
        table.Close();
        connection.Close();
    } catch (const Exception& error) {
        std::fprintf(stderr, "vesk-delete-victim: %s\n", qPrintable(error.Message()));
        return 1;
    }
    return 0;
}
