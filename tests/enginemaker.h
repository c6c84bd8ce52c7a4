#pragma once

// The engine a data test's cases run on, chosen by an environment variable, so that one test
// program runs as one CTest entry per engine.

#include "postgresmaker.h"
#include "sqlitemaker.h"

#include <memory>

// SQLite unless the environment variable `variable` names another engine ("postgresql"); the
// PostgreSQL database is `database`. Null, with a warning, for a name no maker knows.
inline std::unique_ptr<DatabaseMaker> makerOfTheEngine(const char* variable,
                                                       const QByteArray& database)
{
    const QString engine = qEnvironmentVariable(variable, QStringLiteral("sqlite"));
    if (engine == QLatin1String("sqlite"))
        return std::make_unique<SqliteMaker>();
    if (engine == QLatin1String("postgresql"))
        return std::make_unique<PostgresMaker>(database);
    qWarning("%s names no known engine: %s", variable, qPrintable(engine));
    return {};
}
