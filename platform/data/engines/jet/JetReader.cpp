#include "JetReader.h"

#include "JetFile.h"

#include <QStringList>
#include <QtDebug>

#include <mdbtools.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Vesk::Jet {

namespace {

// How long a reader may go without sending anything before it counts as hung, and how much
// libmdb may complain before the reader counts as lost in a loop of complaints.
constexpr int ReaderSilenceLimitMs = 30000;
constexpr qint64 ReaderComplaintLimit = 1 << 20;

// The whole content of a memory file, up to `limit` bytes.
QByteArray memoryFileContent(int fd, qint64 limit)
{
    struct stat status;
    QByteArray content;
    if (::fstat(fd, &status) != 0)
        return content;
    content.resize(qsizetype(std::min<qint64>(status.st_size, limit)));
    qsizetype done = 0;
    while (done < content.size()) {
        const ssize_t n = ::pread(fd, content.data() + done, size_t(content.size() - done), done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    content.truncate(done);
    return content;
}

qint64 memoryFileSize(int fd)
{
    struct stat status;
    return ::fstat(fd, &status) == 0 ? qint64(status.st_size) : -1;
}

} // namespace

// Runs `work` on the database in a child process of its own and collects what it sends. The
// child shares nothing with this process that it could damage: whatever a malformed file makes
// libmdb do, it can only end the child, and that shows here as frames cut short. The child
// writes into a memory file, read once it has ended: this process leaves its own memory alone
// meanwhile, which spares both the copying of pages they still share.
ReaderReply runReader(const QByteArray& path,
                      const std::function<void(MdbHandle*, FrameWriter&)>& work)
{
    // The child holds the write end of `ended` until it exits, which is how its end is seen.
    Descriptor output, log, endedRead, endedWrite;
    output.fd = ::memfd_create("vesk-jet-reader", MFD_CLOEXEC);
    log.fd = ::memfd_create("vesk-jet-reader-log", MFD_CLOEXEC);
    int ended[2] = {-1, -1};
    const bool ready = output.fd >= 0 && log.fd >= 0 && ::pipe2(ended, O_CLOEXEC) == 0;
    endedRead.fd = ended[0];
    endedWrite.fd = ended[1];
    const pid_t pid = ready ? ::fork() : -1;
    if (pid < 0)
        damaged(printed("no reader can be started (%s)", std::strerror(errno)));
    if (pid == 0) {
        // The child: libmdb's messages go to the log, its text comes out as UTF-8.
        ::dup2(log.fd, STDOUT_FILENO);
        ::dup2(log.fd, STDERR_FILENO);
        ::setenv("MDBICONV", "UTF-8", 1);
        ::setenv("MDB_ICONV", "UTF-8", 1);
        FrameWriter out(output.fd);
        try {
            MdbHandle* mdb = mdb_open(path.constData(), MDB_NOFLAGS);
            if (!mdb)
                damaged("mdbtools cannot open it");
            work(mdb, out);
        } catch (const Damage& damage) {
            out.error(damage.reason);
        } catch (...) {
            out.error("the reader failed");
        }
        out.flush();
        ::_exit(0);
    }

    ::close(endedWrite.fd);
    endedWrite.fd = -1;
    // A reader that writes nothing for a long time has hung on a file that loops; one that
    // complains without end is caught in a loop of its own.
    bool hung = false;
    qint64 lastSize = 0;
    int silentMs = 0;
    constexpr int PollMs = 250;
    for (;;) {
        pollfd end{endedRead.fd, POLLIN, 0};
        const int events = ::poll(&end, 1, PollMs);
        if (events < 0 && errno == EINTR)
            continue;
        if (events != 0)
            break;
        const qint64 size = memoryFileSize(output.fd);
        silentMs = size == lastSize ? silentMs + PollMs : 0;
        lastSize = size;
        if (silentMs >= ReaderSilenceLimitMs || memoryFileSize(log.fd) > ReaderComplaintLimit) {
            hung = true;
            ::kill(pid, SIGKILL);
            break;
        }
    }

    int status = 0;
    pid_t waited;
    do {
        waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    ReaderReply reply;
    if (hung)
        reply.ending = "mdbtools stopped responding while reading it; the file is damaged";
    else if (waited == pid && WIFSIGNALED(status))
        reply.ending = printed("mdbtools broke down while reading it (signal %d, %s); the file "
                               "is damaged",
                               WTERMSIG(status), strsignal(WTERMSIG(status)));
    else
        reply.ending = "mdbtools stopped before it finished reading it; the file is damaged";

    reply.frames = memoryFileContent(output.fd, std::numeric_limits<qint64>::max());
    reply.diagnostics = QString::fromUtf8(memoryFileContent(log.fd, 1 << 16)).trimmed();
    return reply;
}

// Checks what libmdb printed while a read went through: reading past the end of the file means
// the file is truncated, whatever else came back; anything else it said is passed on.
void reviewDiagnostics(const QString& path, const QString& diagnostics)
{
    if (diagnostics.isEmpty())
        return;
    const QStringList lines = diagnostics.split(u'\n');
    for (const QString& line : lines) {
        if (line.contains(QLatin1String("beyond EOF")))
            damaged("mdbtools read past the end of the file (" + line.trimmed().toStdString() +
                    "); it is truncated or damaged");
    }
    qWarning("mdbtools, reading \"%s\": %s", qPrintable(path), qPrintable(diagnostics));
}
} // namespace Vesk::Jet
