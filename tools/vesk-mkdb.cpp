// vesk-mkdb: builds SQLite database files for the demo, the tests and the benchmarks, either
// from an SQL script or filled with generated records.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>

#include <sqlite3.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Command-line words are parsed into Options, and then run builds the database under a temporary
// name beside OUT and renames it into place only once it is complete. Database wraps the
// connection for both build paths, the SQL script and the generated rows. Every error anywhere is
// thrown as a Failure through fail. main catches it and prints one line. Parse errors also get a
// hint to use --help, and after an error of either kind the temporary file and any journal files
// beside it are gone and OUT is left as it was.
constexpr qint64 kMaxRows = 1'000'000'000;

const char kUsage[] = "Usage:\n"
                      "  vesk-mkdb --sql FILE OUT [--force]\n"
                      "      Creates the SQLite database OUT by executing the SQL script FILE.\n"
                      "  vesk-mkdb --rows N OUT [--force] [--seed S]\n"
                      "      Creates the SQLite database OUT holding the table\n"
                      "      main (field1 TEXT, field2 INTEGER) with N generated records\n"
                      "      (0 <= N <= 1000000000). The same seed S gives the same records\n"
                      "      (default 1).\n"
                      "Options:\n"
                      "  --force   replace OUT if it exists\n"
                      "  --help    show this text\n";

// Failures are reported once, at the top, as "vesk-mkdb: <message>" with exit code 1.
struct Failure
{
    QString message;
};

// Throws instead of returning, so every check can stop the whole run from any depth. Only main
// catches the Failure, and the destructors of Database and QTemporaryFile tidy up as it unwinds.
[[noreturn]] void fail(const QString& message)
{
    throw Failure{message};
}

struct Options
{
    QString sqlFile;
    // Optional so that "--rows 0" (a valid empty table) can be told apart from --rows not being
    // given.
    std::optional<qint64> rows;
    quint64 seed = 1;
    QString out;
    bool force = false;
    bool help = false;
};

Options parseArguments(const QStringList& args)
{
    Options options;
    bool seedGiven = false;
    QStringList positional;
    // Both "--rows 5" and "--rows=5" are accepted. The text after the first '=' becomes
    // inlineValue and arg is cut to "--rows". A flag written with a value, such as "--force=1", is
    // rejected by noValue.
    for (qsizetype i = 0; i < args.size(); ++i) {
        QString arg = args[i];
        std::optional<QString> inlineValue;
        if (arg.startsWith(QStringLiteral("--"))) {
            const qsizetype eq = arg.indexOf(u'=');
            if (eq > 0) {
                inlineValue = arg.mid(eq + 1);
                arg.truncate(eq);
            }
        }
        auto takeValue = [&]() -> QString {
            if (inlineValue)
                return *inlineValue;
            if (i + 1 >= args.size())
                fail(QStringLiteral("option %1 needs a value").arg(arg));
            // Consumes the next argument even if it starts with '-', so "--sql --force" takes
            // "--force" as the file name.
            return args[++i];
        };
        auto noValue = [&] {
            if (inlineValue)
                fail(QStringLiteral("option %1 takes no value").arg(arg));
        };

        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            noValue();
            options.help = true;
        } else if (arg == QLatin1String("--force")) {
            noValue();
            options.force = true;
        } else if (arg == QLatin1String("--sql")) {
            if (!options.sqlFile.isEmpty())
                fail(QStringLiteral("--sql given twice"));
            options.sqlFile = takeValue();
            if (options.sqlFile.isEmpty())
                fail(QStringLiteral("--sql needs a file name"));
        } else if (arg == QLatin1String("--rows")) {
            if (options.rows)
                fail(QStringLiteral("--rows given twice"));
            const QString text = takeValue();
            bool ok = false;
            const qint64 n = text.toLongLong(&ok);
            if (!ok || n < 0 || n > kMaxRows)
                fail(QStringLiteral("--rows needs a whole number from 0 to %1, not '%2'")
                         .arg(kMaxRows)
                         .arg(text));
            options.rows = n;
        } else if (arg == QLatin1String("--seed")) {
            const QString text = takeValue();
            bool ok = false;
            options.seed = text.toULongLong(&ok);
            if (!ok)
                fail(
                    QStringLiteral("--seed needs a non-negative whole number, not '%1'").arg(text));
            seedGiven = true;
        } else if (arg.startsWith(u'-') && arg != QLatin1String("-")) {
            fail(QStringLiteral("unknown option %1").arg(arg));
        } else {
            positional.append(arg);
        }
    }
    // --help skips the checks below, so "--help" alone succeeds. Errors met earlier in the loop
    // still fail, though: in "--rows x --help" the bad --rows value fails before --help is
    // reached.
    if (options.help)
        return options;

    // True when both are missing (true == true) or both are given (false == false), which covers
    // exactly the two invalid cases.
    if (options.sqlFile.isEmpty() == !options.rows.has_value())
        fail(QStringLiteral("give exactly one of --sql FILE or --rows N"));
    if (seedGiven && !options.rows)
        fail(QStringLiteral("--seed only applies to --rows"));
    if (positional.isEmpty())
        fail(QStringLiteral("no output file given"));
    if (positional.size() > 1)
        fail(QStringLiteral("more than one output file given: %1").arg(positional.join(u' ')));
    options.out = positional.front();
    if (options.out.isEmpty())
        fail(QStringLiteral("the output file name is empty"));
    return options;
}

// Owns an open SQLite connection and turns every SQLite error into a Failure with SQLite's
// own message.
class Database
{
public:
    explicit Database(const QString& path) : m_path(path)
    {
        // The temporary file already exists with no contents, and SQLite treats a zero-length file
        // as an empty database.
        const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        if (rc != SQLITE_OK)
            fail(QStringLiteral("cannot create %1: %2").arg(path, errorText(rc)));
    }
    ~Database()
    {
        if (m_db)
            sqlite3_close_v2(m_db);
    }
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    sqlite3* handle() const { return m_db; }

    void exec(const char* sql, const QString& what)
    {
        char* message = nullptr;
        const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, &message);
        if (rc != SQLITE_OK) {
            const QString text = message ? QString::fromUtf8(message) : errorText(rc);
            sqlite3_free(message);
            fail(QStringLiteral("SQL error in %1: %2").arg(what, text));
        }
    }

    // SQLITE_DONE and SQLITE_ROW are normal results of stepping a statement, so they count as
    // success here.
    void check(int rc, const QString& what) const
    {
        if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
            fail(QStringLiteral("SQL error while %1: %2").arg(what, errorText(rc)));
    }

    // Leaves the file in the default rollback-journal mode, with nothing beside it.
    void close()
    {
        exec("PRAGMA journal_mode=DELETE", QStringLiteral("setting the journal mode"));
        // Unlike sqlite3_close_v2 in the destructor, this reports failure, for example when a
        // statement is still unfinalized. Nulling m_db afterwards keeps the destructor from
        // closing it again.
        const int rc = sqlite3_close(m_db);
        if (rc != SQLITE_OK)
            fail(QStringLiteral("cannot close %1: %2").arg(m_path, errorText(rc)));
        m_db = nullptr;
    }

private:
    QString errorText(int rc) const
    {
        // The connection's own message is more specific than the generic text for the code, and is
        // used whenever a connection exists.
        return QString::fromUtf8(m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc));
    }

    QString m_path;
    sqlite3* m_db = nullptr;
};

void buildFromScript(Database& db, const QString& sqlFile)
{
    QFile file(sqlFile);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read %1: %2").arg(sqlFile, file.errorString()));
    const QByteArray script = file.readAll();
    db.exec(script.constData(), sqlFile);
    // A script without its COMMIT would otherwise be rolled back silently on close.
    if (!sqlite3_get_autocommit(db.handle()))
        fail(QStringLiteral("%1 leaves a transaction open (missing COMMIT?)").arg(sqlFile));
}

// splitmix64: small, fast and the same on every platform, so a seed always gives the same
// records.
class Random
{
public:
    explicit Random(quint64 seed) : m_state(seed) {}

    quint64 next()
    {
        // The state advances by a fixed constant on each call and the result is then mixed, so the
        // sequence depends only on the seed.
        quint64 z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    // A number in [0, bound); the slight bias of the modulo does not matter for sample data.
    quint32 below(quint32 bound) { return quint32(next() % bound); }

private:
    quint64 m_state;
};

const char* const kDocuments[] = {"Invoice",        "Order",          "Delivery note", "Quote",
                                  "Receipt",        "Credit note",    "Reminder",      "Contract",
                                  "Purchase order", "Shipping notice"};
const char* const kCities[] = {"Hamburg", "Berlin",  "Bremen",    "Hannover",  "Leipzig",
                               "Dresden", "Cologne", "Frankfurt", "Stuttgart", "Munich",
                               "Vienna",  "Zurich",  "Basel",     "Prague",    "Warsaw",
                               "Gdansk",  "Riga",    "Tallinn",   "Helsinki",  "Oslo",
                               "Malmo",   "Aarhus",  "Rotterdam", "Antwerp",   "Lyon"};

// Writes "Invoice 000123 Hamburg" into buffer and returns its length.
int makeField1(Random& random, char* buffer, size_t size)
{
    // The bounds come from the array sizes (10 documents, 25 cities), so every index is in range.
    // Numbers below 1,000,000 fill exactly six digits with "%06u". The longest field, "Shipping
    // notice 999999 Rotterdam", is 32 characters, well within the 96-byte buffer.
    const char* document = kDocuments[random.below(quint32(std::size(kDocuments)))];
    const unsigned number = random.below(1'000'000);
    const char* city = kCities[random.below(quint32(std::size(kCities)))];
    return std::snprintf(buffer, size, "%s %06u %s", document, number, city);
}

// The table is built in one transaction so that a billion rows are not each committed on their
// own.
void buildRows(Database& db, qint64 rows, quint64 seed)
{
    // Nothing here needs to survive a crash: the file is a temporary one until it is complete.
    db.exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA locking_mode=EXCLUSIVE;"
            "PRAGMA cache_size=-65536",
            QStringLiteral("the build settings"));
    db.exec("CREATE TABLE main (field1 TEXT, field2 INTEGER)",
            QStringLiteral("creating the table"));
    db.exec("BEGIN", QStringLiteral("starting the transaction"));

    sqlite3_stmt* insert = nullptr;
    db.check(sqlite3_prepare_v2(db.handle(), "INSERT INTO main (field1, field2) VALUES (?1, ?2)",
                                -1, &insert, nullptr),
             QStringLiteral("preparing the insert"));
    Random random(seed);
    char field1[96];
    int rc = SQLITE_OK;
    // The loop stops on the first result that is not OK. A finished insert (SQLITE_DONE) is reset,
    // which yields OK, so the loop continues only while every insert succeeds.
    for (qint64 i = 0; i < rows && rc == SQLITE_OK; ++i) {
        const int length = makeField1(random, field1, sizeof field1);
        // SQLITE_STATIC is enough because the buffer is not changed until the step has used it.
        // The next makeField1 overwrites it only after the reset.
        sqlite3_bind_text(insert, 1, field1, length, SQLITE_STATIC);
        // field2 is a number from 0 to 99,999.
        sqlite3_bind_int64(insert, 2, sqlite3_int64(random.below(100'000)));
        rc = sqlite3_step(insert);
        if (rc == SQLITE_DONE)
            rc = sqlite3_reset(insert);
    }
    if (rc != SQLITE_OK) {
        // The message is copied before sqlite3_finalize, and finalize runs before fail throws, so
        // the statement is not left open when Database is destroyed.
        const QString text = QString::fromUtf8(sqlite3_errmsg(db.handle()));
        sqlite3_finalize(insert);
        fail(QStringLiteral("SQL error while inserting records: %1").arg(text));
    }
    sqlite3_finalize(insert);
    // The closing COMMIT is what writes the records. Failure here propagates through run's catch,
    // which deletes the temporary file.
    db.exec("COMMIT", QStringLiteral("committing the records"));
}

// Removes files SQLite may have left beside an old database, so that they cannot be taken for
// the journal of the new one.
void removeSideFiles(const QString& path)
{
    // Removal failures are ignored, which also covers files that do not exist.
    for (const char* suffix : {"-journal", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
}

void run(const Options& options)
{
    const QFileInfo outInfo(options.out);
    // Checked before anything is created, so a refused run leaves nothing behind.
    if (outInfo.exists() && !options.force)
        fail(QStringLiteral("%1 already exists (use --force to replace it)").arg(options.out));
    if (outInfo.isDir())
        fail(QStringLiteral("%1 is a directory").arg(options.out));
    if (!options.sqlFile.isEmpty() && !QFileInfo(options.sqlFile).isFile())
        fail(QStringLiteral("cannot read %1: no such file").arg(options.sqlFile));

    // Build under a temporary name in the same directory, so that the final rename stays on
    // one file system and OUT appears only once complete.
    const QDir outDir = outInfo.absoluteDir();
    if (!outDir.exists())
        fail(QStringLiteral("the directory %1 does not exist").arg(outDir.path()));
    QTemporaryFile temp(outDir.filePath(outInfo.fileName() + QStringLiteral(".XXXXXX.tmp")));
    if (!temp.open())
        fail(QStringLiteral("cannot create a file in %1: %2")
                 .arg(outDir.path(), temp.errorString()));
    const QString tempPath = temp.fileName();
    // QTemporaryFile creates the file readable by its owner only; give it the permissions a
    // newly created file normally gets.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(temp.handle(), 0666 & ~mask) != 0)
        fail(QStringLiteral("cannot set the permissions of %1: %2")
                 .arg(tempPath, QString::fromLocal8Bit(std::strerror(errno))));

    // On any error the side files are removed and the Failure is rethrown. Unwinding then destroys
    // temp, which deletes the half-built database.
    try {
        Database db(tempPath);
        if (options.rows)
            buildRows(db, *options.rows, options.seed);
        else
            buildFromScript(db, options.sqlFile);
        db.close();
    } catch (...) {
        removeSideFiles(tempPath);
        throw;
    }

    // The descriptor of the temporary file is still open, so the data SQLite wrote is forced to
    // disk before the rename makes it visible as OUT.
    if (::fsync(temp.handle()) != 0)
        fail(QStringLiteral("cannot write %1: %2")
                 .arg(tempPath, QString::fromLocal8Bit(std::strerror(errno))));
    const QString target = outInfo.absoluteFilePath();
    // Journal files left from an old OUT are removed first. Otherwise SQLite could replay them
    // against the new database.
    removeSideFiles(target);
    // POSIX rename replaces an existing target in one step.
    if (std::rename(QFile::encodeName(tempPath).constData(),
                    QFile::encodeName(target).constData()) != 0)
        fail(QStringLiteral("cannot rename %1 to %2: %3")
                 .arg(tempPath, target, QString::fromLocal8Bit(std::strerror(errno))));
    // Set only after the rename succeeds. This stops the destructor from deleting the file under
    // its old name.
    temp.setAutoRemove(false);
}

void report(const Failure& failure)
{
    std::fprintf(stderr, "vesk-mkdb: %s\n", failure.message.toLocal8Bit().constData());
}

} // namespace

int main(int argc, char** argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));

    Options options;
    try {
        options = parseArguments(args);
    } catch (const Failure& failure) {
        report(failure);
        std::fputs("Try 'vesk-mkdb --help'.\n", stderr);
        return 1;
    }
    if (options.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    try {
        run(options);
    } catch (const Failure& failure) {
        report(failure);
        return 1;
    }
    return 0;
}
