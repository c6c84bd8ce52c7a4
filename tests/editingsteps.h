#pragma once

// What the editing tests share: a dataset driven through written steps, and the names of its
// states, so that the same cases read alike on every engine.

#include "TDataSet.h"
#include "TField.h"
#include "testdatabase.h"

#include <QRegularExpression>
#include <QString>

using namespace Vesk;

inline const char* stateName(TDataSetState state)
{
    switch (state) {
    case dsInactive:
        return "inactive";
    case dsBrowse:
        return "browse";
    case dsEdit:
        return "edit";
    case dsInsert:
        return "insert";
    }
    return "?";
}

// Runs space-separated steps on the dataset: E Edit, I Insert, A Append, P Post, C Cancel,
// N Next, B Prior, F First, L Last, D Delete, name=text SetAsString, name#n SetAsInteger,
// name~ Clear. Stops at the first error and returns its message (null when none).
inline QString runEditingSteps(TDataSet& table, const QString& steps)
{
    return databaseError([&] {
        for (const QString& step : steps.split(u' ', Qt::SkipEmptyParts)) {
            const qsizetype at = step.indexOf(QRegularExpression(QStringLiteral("[=#~]")));
            if (at > 0) {
                TField* field = table.FieldByName(step.left(at));
                const QString argument = step.mid(at + 1);
                if (step.at(at) == u'=')
                    field->SetAsString(argument);
                else if (step.at(at) == u'#')
                    field->SetAsInteger(argument.toLongLong());
                else
                    field->Clear();
                continue;
            }
            switch (step.front().toLatin1()) {
            case 'E':
                table.Edit();
                break;
            case 'I':
                table.Insert();
                break;
            case 'A':
                table.Append();
                break;
            case 'P':
                table.Post();
                break;
            case 'C':
                table.Cancel();
                break;
            case 'N':
                table.Next();
                break;
            case 'B':
                table.Prior();
                break;
            case 'F':
                table.First();
                break;
            case 'L':
                table.Last();
                break;
            case 'D':
                table.Delete();
                break;
            default:
                qFatal("Unknown step %s", qPrintable(step));
            }
        }
    });
}
