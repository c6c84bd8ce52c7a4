#include "JetReaderProcess.h"

#include "FrameReader.h"
#include "JetFormat.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtDebug>

#include <csignal>
#ifdef VESK_SHARED_LIBRARY
#include <dlfcn.h>
#endif
#include <cstring>
#include <optional>

namespace Vesk::Jet {

namespace {

// How long a reader may go without sending anything before it counts as hung (unless
// $VESK_JET_READER_SILENCE_MS says otherwise), and how much libmdb may complain before the
// reader counts as lost in a loop of complaints.
constexpr int DefaultSilenceLimitMs = 30000;
constexpr qint64 ComplaintLimit = 1 << 20;
constexpr int PollMs = 100;
constexpr qsizetype DiagnosticsKept = 1 << 16;

// The end of the value that starts at `at`, or nothing when it is not all there yet.
std::optional<qsizetype> valueEnd(const QByteArray& data, qsizetype at)
{
    if (at >= data.size())
        return std::nullopt;
    switch (data.at(at)) {
    case 'n':
        return at + 1;
    case 'i':
    case 'd':
        return at + 9 <= data.size() ? std::optional<qsizetype>(at + 9) : std::nullopt;
    case 's':
    case 'b': {
        if (at + 5 > data.size())
            return std::nullopt;
        quint32 size;
        std::memcpy(&size, data.constData() + at + 1, sizeof size);
        const qsizetype end = at + 5 + qsizetype(size);
        return end <= data.size() ? std::optional<qsizetype>(end) : std::nullopt;
    }
    default:
        damaged("the reader's reply is garbled");
    }
}

// Takes the complete frames out of the bytes received so far and puts them into the store.
class FrameAssembler
{
public:
    explicit FrameAssembler(JetRecordStore& store) : m_store(store) {}

    // Returns true once the last frame ('D' or 'E') has come.
    bool take(const QByteArray& bytes)
    {
        m_pending.append(bytes);
        qsizetype at = 0;
        bool ended = false;
        while (!ended && at < m_pending.size()) {
            const std::optional<qsizetype> end = frame(at, ended);
            if (!end)
                break;
            at = *end;
        }
        m_pending.remove(0, at);
        return ended;
    }

private:
    std::optional<qsizetype> frame(qsizetype at, bool& ended)
    {
        const char tag = m_pending.at(at);
        if (tag == 'R') {
            // The record's key, then its values.
            if (m_columns < 0)
                damaged("the reader's reply is garbled");
            constexpr qsizetype KeySize = sizeof(qint64);
            const qsizetype values = at + 1 + KeySize;
            if (values > m_pending.size())
                return std::nullopt;
            qsizetype end = values;
            for (qsizetype i = 0; i < m_columns; ++i) {
                const auto next = valueEnd(m_pending, end);
                if (!next)
                    return std::nullopt;
                end = *next;
            }
            qint64 key;
            std::memcpy(&key, m_pending.constData() + at + 1, KeySize);
            if (m_lastKey && key <= *m_lastKey)
                damaged("the reader's reply is garbled");
            m_lastKey = key;
            m_store.append(key, m_pending.constData() + values, end - values);
            return end;
        }
        if (tag == 'D') {
            m_store.finish();
            ended = true;
            return at + 1;
        }
        if (tag == 'F' || tag == 'E') {
            // Whole frames of their own: read them once they are all there.
            const QByteArray rest =
                QByteArray::fromRawData(m_pending.constData() + at + 1, m_pending.size() - at - 1);
            FrameReader in(rest, std::string());
            try {
                if (tag == 'E') {
                    const QByteArray reason = in.chunk();
                    m_store.fail(QString::fromUtf8(reason));
                    ended = true;
                    return at + 1 + 4 + reason.size();
                }
                in.u32();
                const quint32 columns = in.u32();
                QStringList fields;
                qsizetype size = 8;
                for (quint32 i = 0; i < columns; ++i) {
                    const QByteArray name = in.chunk();
                    fields.append(QString::fromUtf8(name));
                    size += 4 + name.size();
                }
                m_columns = columns;
                m_store.setFields(fields);
                return at + 1 + size;
            } catch (const Damage&) {
                // Cut short: the rest of the frame has not come yet.
                return std::nullopt;
            }
        }
        damaged("the reader's reply is garbled");
    }

    JetRecordStore& m_store;
    QByteArray m_pending;
    qint64 m_columns = -1;
    std::optional<qint64> m_lastKey;
};

int silenceLimitMs()
{
    bool valid = false;
    const int limit = qEnvironmentVariableIntValue("VESK_JET_READER_SILENCE_MS", &valid);
    return valid && limit > 0 ? limit : DefaultSilenceLimitMs;
}

} // namespace

JetReaderProcess::JetReaderProcess(const QByteArray& nativePath, quint32 definitionPage,
                                   const QString& tableName, const QStringList& only,
                                   std::shared_ptr<JetRecordStore> store,
                                   const QStringList& options)
    : m_path(QFile::decodeName(nativePath)), m_store(std::move(store))
{
    // A program's arguments are text to QProcess, encoded again on the way: the path goes as
    // the hexadecimal digits of its bytes, which survive any encoding.
    m_arguments << options << QString::fromLatin1(nativePath.toHex())
                << QString::number(definitionPage) << tableName << only;
    m_thread = std::thread([this] { run(); });
}

JetReaderProcess::~JetReaderProcess()
{
    m_cancel = true;
    if (m_thread.joinable())
        m_thread.join();
}

QString JetReaderProcess::program()
{
    const QString name = QStringLiteral("vesk-jet-reader");
    const QString fromEnvironment = qEnvironmentVariable("VESK_JET_READER");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    // Only places that belong to the installed library or to the program itself: a path of
    // the tree the library was built in is never looked at, so that an installed library runs
    // no program of a build tree, which may be gone, stale, or someone else's.
    QStringList candidates;
#ifdef VESK_SHARED_LIBRARY
    Dl_info library{};
    if (::dladdr(reinterpret_cast<void*>(&JetReaderProcess::program), &library) &&
        library.dli_fname)
        candidates << QFileInfo(QFile::decodeName(library.dli_fname)).absolutePath() +
                          QStringLiteral("/" VESK_JET_READER_FROM_LIBDIR "/") + name;
#endif
    if (QCoreApplication::instance())
        candidates << QCoreApplication::applicationDirPath() +
                          QStringLiteral("/" VESK_JET_READER_FROM_BINDIR "/") + name
                   << QCoreApplication::applicationDirPath() + u'/' + name;
    candidates << QStringLiteral(VESK_JET_READER_INSTALLED);
    for (const QString& candidate : std::as_const(candidates)) {
        const QFileInfo info(candidate);
        if (info.isFile() && info.isExecutable())
            return QDir::cleanPath(info.absoluteFilePath());
    }
    return QStringLiteral(VESK_JET_READER_INSTALLED);
}

void JetReaderProcess::run()
{
    // Nothing may leave the thread: whatever goes wrong ends the reading with a reason.
    try {
        read();
    } catch (const std::exception& error) {
        m_store->fail(
            QStringLiteral("the reading failed (%1)").arg(QString::fromLocal8Bit(error.what())));
    } catch (...) {
        m_store->fail(QStringLiteral("the reading failed"));
    }
}

void JetReaderProcess::read()
{
    JetRecordStore& store = *m_store;
    QProcess process;
    process.setProgram(program());
    process.setArguments(m_arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted()) {
        store.fail(QStringLiteral("its reader program \"%1\" cannot be started (%2)")
                       .arg(process.program(), process.errorString()));
        return;
    }

    const int silenceLimit = silenceLimitMs();
    FrameAssembler frames(store);
    QByteArray diagnostics;
    qint64 complaints = 0;
    int silentMs = 0;
    bool ended = false;
    QString stopped;
    try {
        while (!ended) {
            if (m_cancel) {
                stopped = QStringLiteral("the reading was stopped");
                break;
            }
            const bool arrived = process.waitForReadyRead(PollMs);
            const QByteArray complaint = process.readAllStandardError();
            complaints += complaint.size();
            if (diagnostics.size() < DiagnosticsKept)
                diagnostics.append(complaint.left(DiagnosticsKept - diagnostics.size()));
            if (complaint.contains("beyond EOF")) {
                stopped = QStringLiteral("mdbtools read past the end of the file; it is truncated "
                                         "or damaged");
                break;
            }
            const QByteArray bytes = process.readAllStandardOutput();
            if (!bytes.isEmpty()) {
                silentMs = 0;
                ended = frames.take(bytes);
                continue;
            }
            if (!arrived && process.state() == QProcess::NotRunning)
                break;
            silentMs += PollMs;
            if (silentMs >= silenceLimit) {
                stopped = QStringLiteral("its reader program \"%1\" sent nothing for %2 s and "
                                         "was stopped; the file may be damaged")
                              .arg(process.program())
                              .arg(silenceLimit / 1000.0, 0, 'g', 3);
                break;
            }
            if (complaints > ComplaintLimit) {
                stopped = QStringLiteral("mdbtools stopped responding while reading it; the file "
                                         "is damaged");
                break;
            }
        }
    } catch (const Damage& damage) {
        stopped = QString::fromStdString(damage.reason);
    }
    if (!ended && stopped.isEmpty()) {
        // The helper ended without its last frame: what it sent before is all there is.
        ended = frames.take(process.readAllStandardOutput());
    }
    if (process.state() != QProcess::NotRunning) {
        if (!ended)
            process.kill();
        if (!process.waitForFinished(ended ? 2000 : 30000)) {
            process.kill();
            process.waitForFinished();
        }
    }
    if (!ended) {
        if (stopped.isEmpty() && process.exitStatus() == QProcess::CrashExit)
            stopped = QStringLiteral("mdbtools broke down while reading it (signal %1, %2); the "
                                     "file is damaged")
                          .arg(process.exitCode())
                          .arg(QString::fromLocal8Bit(strsignal(process.exitCode())));
        else if (stopped.isEmpty())
            stopped = QStringLiteral("mdbtools stopped before it finished reading it; the file is "
                                     "damaged");
        store.fail(stopped);
    }
    diagnostics.append(process.readAllStandardError().left(DiagnosticsKept));
    const QString said = QString::fromUtf8(diagnostics).trimmed();
    if (!said.isEmpty() && !m_cancel)
        qWarning("mdbtools, reading \"%s\": %s", qPrintable(m_path), qPrintable(said));
}

} // namespace Vesk::Jet
