#include "JetEngine.h"

#include "Exception.h"

#include <QFile>
#include <QLocale>
#include <QtDebug>

#include <mdbtools.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <poll.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Vesk {

namespace {

// A fault found in the file, worded to end a sentence: "... cannot be read: <reason>".
struct Damage
{
    std::string reason;
};

[[noreturn]] void damaged(std::string reason)
{
    throw Damage{std::move(reason)};
}

std::string printed(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string printed(const char* format, ...)
{
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    return text;
}

quint32 le16(const unsigned char* bytes)
{
    return quint32(bytes[0]) | quint32(bytes[1]) << 8;
}

quint32 le32(const unsigned char* bytes)
{
    return quint32(bytes[0]) | quint32(bytes[1]) << 8 | quint32(bytes[2]) << 16 |
           quint32(bytes[3]) << 24;
}

qint64 le64(const unsigned char* bytes)
{
    return qint64(quint64(le32(bytes)) | quint64(le32(bytes + 4)) << 32);
}

// RC4, with which Jet obfuscates most of its header page and encrypts the other pages of an
// encrypted database.
void rc4(const unsigned char* key, size_t keyLength, unsigned char* data, size_t length)
{
    unsigned char state[256];
    for (int i = 0; i < 256; ++i)
        state[i] = static_cast<unsigned char>(i);
    unsigned j = 0;
    for (int i = 0; i < 256; ++i) {
        j = (j + state[i] + key[i % keyLength]) & 0xff;
        std::swap(state[i], state[j]);
    }
    unsigned i = 0;
    j = 0;
    for (size_t n = 0; n < length; ++n) {
        i = (i + 1) & 0xff;
        j = (j + state[i]) & 0xff;
        std::swap(state[i], state[j]);
        data[n] ^= state[(state[i] + state[j]) & 0xff];
    }
}

// Page types and layout constants of the Jet formats.
constexpr unsigned char DataPage = 0x01;
constexpr unsigned char TableDefinitionPage = 0x02;
constexpr unsigned char UsageBitmapPage = 0x05;
constexpr int RowOffsetMask = 0x1fff;
// The catalog (MSysObjects) is always defined on page 2.
constexpr quint32 CatalogDefinitionPage = 2;
// The part of the header page that Jet obfuscates, and the key it uses.
constexpr int ObfuscatedHeaderStart = 0x18;
constexpr unsigned char HeaderKey[4] = {0xC7, 0xDA, 0x39, 0x6B};
// How long a reader may go without sending anything before it counts as hung, and how much
// libmdb may complain before the reader counts as lost in a loop of complaints.
constexpr int ReaderSilenceLimitMs = 30000;
constexpr qint64 ReaderComplaintLimit = 1 << 20;

// A file descriptor, closed with its owner, also when the owner's constructor throws.
struct Descriptor
{
    int fd = -1;
    Descriptor() = default;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// The database file as this engine checks it, independently of libmdb: the header, the page
// size, and the page maps of tables, so that what the library is handed has the structure it
// relies on.
class JetFile
{
public:
    explicit JetFile(const QByteArray& path)
    {
        m_file.fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (m_file.fd < 0)
            damaged(printed("it cannot be opened for reading (%s)", std::strerror(errno)));
        struct stat status;
        if (::fstat(m_file.fd, &status) != 0)
            damaged(printed("its size cannot be read (%s)", std::strerror(errno)));
        const qint64 size = status.st_size;

        unsigned char header[ObfuscatedHeaderStart + 128];
        if (size < qint64(sizeof header) || !readAt(header, sizeof header, 0))
            damaged(printed("it is too short to be an Access database (%lld bytes)",
                            static_cast<long long>(size)));
        const bool ace = std::memcmp(header + 4, "Standard ACE DB", 15) == 0;
        if (header[0] != 0 || (!ace && std::memcmp(header + 4, "Standard Jet DB", 15) != 0))
            damaged("its first page is not an Access database header");
        m_version = header[0x14];
        if (m_version > 3)
            damaged(printed("its format version byte (at offset 0x14) is %d, which is none of "
                            "Jet 3 (0), Jet 4 (1) or ACE (2, 3)",
                            m_version));
        if (ace != (m_version >= 2))
            damaged(printed("its signature says %s but its format version byte (at offset 0x14) "
                            "is %d",
                            ace ? "ACE" : "Jet", m_version));
        m_pageSize = m_version == 0 ? 2048 : 4096;
        if (size % m_pageSize != 0)
            damaged(printed("its size (%lld bytes) is not a whole number of the %d-byte pages of "
                            "the %s format; it is truncated or damaged",
                            static_cast<long long>(size), m_pageSize, formatName()));
        if (size / m_pageSize > 0xffffff)
            damaged("it is larger than any Access database can be");
        m_pageCount = quint32(size / m_pageSize);
        if (m_pageCount <= CatalogDefinitionPage)
            damaged(printed("it ends after %u page(s), before its table of tables; it is "
                            "truncated",
                            m_pageCount));

        rc4(HeaderKey, sizeof HeaderKey, header + ObfuscatedHeaderStart,
            m_version == 0 ? 126 : 128);
        m_key = le32(header + 0x3e);
    }
    JetFile(const JetFile&) = delete;
    JetFile& operator=(const JetFile&) = delete;

    int version() const { return m_version; }
    int pageSize() const { return m_pageSize; }
    quint32 pageCount() const { return m_pageCount; }
    const char* formatName() const
    {
        return m_version == 0 ? "Jet 3" : m_version == 1 ? "Jet 4" : "ACE";
    }

    std::vector<unsigned char> page(quint32 number) const
    {
        if (number >= m_pageCount)
            damaged(printed("it refers to page %u, past its end (it has %u pages); it is "
                            "truncated or damaged",
                            number, m_pageCount));
        std::vector<unsigned char> bytes(m_pageSize);
        if (!readAt(bytes.data(), bytes.size(), qint64(number) * m_pageSize))
            damaged(printed("page %u cannot be read (%s)", number, std::strerror(errno)));
        if (number != 0 && m_key != 0) {
            const quint32 key = m_key ^ number;
            const unsigned char keyBytes[4] = {
                static_cast<unsigned char>(key), static_cast<unsigned char>(key >> 8),
                static_cast<unsigned char>(key >> 16), static_cast<unsigned char>(key >> 24)};
            rc4(keyBytes, sizeof keyBytes, bytes.data(), bytes.size());
        }
        return bytes;
    }

    bool isDataPageOf(quint32 number, quint32 definitionPage) const
    {
        const std::vector<unsigned char> bytes = page(number);
        return bytes[0] == DataPage && le32(&bytes[4]) == definitionPage;
    }

    // The pages that the page map of the table defined on definitionPage marks as the table's,
    // or nothing when the map is of a kind not known here (libmdb then searches every page).
    // Throws Damage, naming the table as `what`, when the definition or its map is broken or
    // marks a page past the end of the file.
    std::optional<std::vector<quint32>> tablePages(quint32 definitionPage, const char* what) const
    {
        if (definitionPage == 0 || definitionPage >= m_pageCount)
            damaged(printed("%s is said to be defined on page %u, past the end of the file (it "
                            "has %u pages); the file is truncated or damaged",
                            what, definitionPage, m_pageCount));
        const std::vector<unsigned char> definition = page(definitionPage);
        if (definition[0] != TableDefinitionPage)
            damaged(printed("%s should be defined on page %u, but that page holds no table "
                            "definition; the file is damaged or its format version byte is wrong",
                            what, definitionPage));
        const quint32 columns = le16(&definition[m_version == 0 ? 25 : 45]);
        if (columns == 0 || columns > 255)
            damaged(printed("the definition of %s (page %u) is damaged: it declares %u columns",
                            what, definitionPage, columns));
        const quint32 mapPointer = le32(&definition[m_version == 0 ? 35 : 55]);
        const quint32 mapPage = mapPointer >> 8;
        const quint32 mapRow = mapPointer & 0xff;
        if (mapPage >= m_pageCount)
            damaged(printed("%s points past the end of the file: its page map is said to be on "
                            "page %u, but the file has %u pages; it is truncated or damaged",
                            what, mapPage, m_pageCount));
        const std::vector<unsigned char> holder = page(mapPage);
        const auto bounds = rowBounds(holder, mapRow);
        if (mapPage == 0 || holder[0] != DataPage || !bounds)
            damaged(
                printed("the page map of %s (page %u, row %u) is damaged", what, mapPage, mapRow));
        const unsigned char* map = holder.data() + bounds->first;
        const int length = bounds->second - bounds->first;

        std::vector<quint32> pages;
        const auto add = [&](quint64 number) {
            if (number >= m_pageCount)
                damaged(printed("%s points past the end of the file: its page map lists page "
                                "%llu, but the file has %u pages; it is truncated or damaged",
                                what, static_cast<unsigned long long>(number), m_pageCount));
            pages.push_back(quint32(number));
        };
        if (map[0] == 0) {
            // A bitmap in the row itself, from a first page on.
            if (length < 5)
                damaged(printed("the page map of %s is damaged", what));
            const quint64 first = le32(map + 1);
            for (int byte = 5; byte < length; ++byte) {
                for (int bit = 0; bit < 8; ++bit) {
                    if (map[byte] & (1 << bit))
                        add(first + quint64(byte - 5) * 8 + bit);
                }
            }
        } else if (map[0] == 1) {
            // A list of bitmap pages, each covering the next stretch of the file.
            const quint64 pagesPerBitmap = quint64(m_pageSize - 4) * 8;
            for (int entry = 0; 1 + 4 * entry + 4 <= length; ++entry) {
                const quint32 bitmapPage = le32(map + 1 + 4 * entry);
                if (bitmapPage == 0)
                    continue;
                if (bitmapPage >= m_pageCount)
                    add(bitmapPage);
                const std::vector<unsigned char> bitmap = page(bitmapPage);
                if (bitmap[0] != UsageBitmapPage)
                    damaged(printed("the page map of %s is damaged (page %u is not a bitmap)", what,
                                    bitmapPage));
                for (int byte = 4; byte < m_pageSize; ++byte) {
                    for (int bit = 0; bit < 8 && bitmap[byte]; ++bit) {
                        if (bitmap[byte] & (1 << bit))
                            add(entry * pagesPerBitmap + quint64(byte - 4) * 8 + bit);
                    }
                }
            }
        } else {
            return std::nullopt;
        }
        return pages;
    }

private:
    bool readAt(unsigned char* buffer, size_t size, qint64 offset) const
    {
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pread(m_file.fd, buffer + done, size - done, off_t(offset + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += size_t(n);
        }
        return true;
    }

    // Where a row lies on a data page: [first, second) byte offsets, when its entry is sound.
    std::optional<std::pair<int, int>> rowBounds(const std::vector<unsigned char>& bytes,
                                                 quint32 row) const
    {
        const int rowCountOffset = m_version == 0 ? 8 : 12;
        const quint32 rows = le16(&bytes[rowCountOffset]);
        const int tableEnd = rowCountOffset + 2 + 2 * int(rows);
        if (row >= rows || tableEnd > m_pageSize)
            return std::nullopt;
        const int start = int(le16(&bytes[rowCountOffset + 2 + 2 * row]) & RowOffsetMask);
        const int end =
            row == 0 ? m_pageSize : int(le16(&bytes[rowCountOffset + 2 * row]) & RowOffsetMask);
        if (start < tableEnd || start >= end || end > m_pageSize)
            return std::nullopt;
        return std::pair{start, end};
    }

    Descriptor m_file;
    int m_version = 0;
    int m_pageSize = 0;
    quint32 m_pageCount = 0;
    quint32 m_key = 0;
};

// What a reader process sends back: a sequence of frames, each a tag byte and its content.
// 'F' the field names, 'R' one record, 'D' done, 'E' an error; within a record, one
// value per field: 'n' null, 'i' integer, 'd' double, 's' UTF-8 text, 'x' decimal number as
// text, 'b' bytes. Numbers are in the machine's own byte order: both ends are this process.
class FrameWriter
{
public:
    explicit FrameWriter(int fd) : m_fd(fd) { m_buffer.reserve(BufferSize + 4096); }

    void tag(char value) { m_buffer.push_back(value); }
    void u32(quint32 value) { append(&value, sizeof value); }
    void i64(qint64 value) { append(&value, sizeof value); }
    void chunk(const void* data, size_t size)
    {
        u32(quint32(size));
        append(data, size);
    }

    void null() { tag('n'); }
    void integer(qint64 value)
    {
        tag('i');
        i64(value);
    }
    void real(double value)
    {
        tag('d');
        append(&value, sizeof value);
    }
    void text(const char* data, size_t size)
    {
        tag('s');
        chunk(data, size);
    }
    void decimal(const char* data)
    {
        tag('x');
        chunk(data, std::strlen(data));
    }
    void bytes(const void* data, size_t size)
    {
        tag('b');
        chunk(data, size);
    }
    void error(const std::string& reason)
    {
        tag('E');
        chunk(reason.data(), reason.size());
    }

    void flushIfFull()
    {
        if (m_buffer.size() >= BufferSize)
            flush();
    }
    void flush()
    {
        size_t done = 0;
        while (done < m_buffer.size()) {
            const ssize_t n = ::write(m_fd, m_buffer.data() + done, m_buffer.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                ::_exit(2);
            done += size_t(n);
        }
        m_buffer.clear();
    }

private:
    static constexpr size_t BufferSize = 1 << 16;

    void append(const void* data, size_t size)
    {
        m_buffer.append(static_cast<const char*>(data), size);
    }

    int m_fd;
    std::string m_buffer;
};

// Reads the frames back; running out of them means the reader did not finish, and `cutShort`
// says why.
class FrameReader
{
public:
    FrameReader(const QByteArray& data, std::string cutShort)
        : m_data(data), m_cutShort(std::move(cutShort))
    {
    }

    char tag() { return *take(1); }
    quint32 u32() { return read<quint32>(); }
    qint64 i64() { return read<qint64>(); }
    double f64() { return read<double>(); }
    QByteArray chunk()
    {
        const quint32 size = u32();
        return QByteArray(take(size), size);
    }
    // The tag of the next frame, which must be `expected` unless it reports an error.
    void expect(char expected)
    {
        const char found = tag();
        if (found == 'E')
            damaged(chunk().toStdString());
        if (found != expected)
            damaged("the reader's reply is garbled");
    }

    QVariant value()
    {
        switch (tag()) {
        case 'n':
            return {};
        case 'i':
            return QVariant::fromValue<qint64>(i64());
        case 'd':
            return f64();
        case 's':
            return QString::fromUtf8(chunk());
        case 'b':
            return chunk();
        case 'E':
            damaged(chunk().toStdString());
        case 'x': {
            // libmdb writes decimals with the decimal separator of the C library's locale.
            QString text = QString::fromUtf8(chunk());
            bool ok = false;
            const double number = QLocale::c().toDouble(QString(text).replace(u',', u'.'), &ok);
            return ok ? QVariant(number) : QVariant(text);
        }
        default:
            damaged("the reader's reply is garbled");
        }
    }

private:
    template <typename T> T read()
    {
        T value;
        std::memcpy(&value, take(sizeof value), sizeof value);
        return value;
    }
    const char* take(qsizetype size)
    {
        if (size > m_data.size() - m_position)
            damaged(m_cutShort);
        const char* at = m_data.constData() + m_position;
        m_position += size;
        return at;
    }

    const QByteArray& m_data;
    std::string m_cutShort;
    qsizetype m_position = 0;
};

struct ReaderReply
{
    QByteArray frames;
    // Why the frames may end early: how the reader process ended.
    std::string ending;
    // What libmdb printed meanwhile.
    QString diagnostics;
};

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

// ---- What the reader process does with libmdb ----

// Formats an Access date (days since 1899-12-30; the fraction, whatever the day's sign, is the
// time of day) as "YYYY-MM-DD HH:MM:SS", or "YYYY-MM-DD" at midnight. False when the value is
// no date of the years 100 to 9999 that Access allows.
bool formatDate(double value, char* text, size_t size)
{
    if (!std::isfinite(value) || value < -657434.0 || value >= 2958466.0)
        return false;
    const double whole = std::trunc(value);
    const long long seconds =
        std::min<long long>(std::llround(std::fabs(value - whole) * 86400.0), 86399);
    // Days since 1970-01-01 into a civil date (the proleptic Gregorian calendar).
    long long z = static_cast<long long>(whole) - 25569 + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long dayOfEra = z - era * 146097;
    const long long yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long long shifted = (5 * dayOfYear + 2) / 153;
    const int day = int(dayOfYear - (153 * shifted + 2) / 5 + 1);
    const int month = int(shifted < 10 ? shifted + 3 : shifted - 9);
    const int year = int(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
    if (seconds == 0)
        std::snprintf(text, size, "%04d-%02d-%02d", year, month, day);
    else
        std::snprintf(text, size, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day,
                      int(seconds / 3600), int(seconds / 60 % 60), int(seconds % 60));
    return true;
}

// One piece of a long value (memo or OLE): the bytes of the row that `pointer` names, a page
// number in its upper three bytes and a row of that page in its low byte.
std::string longValueRow(MdbHandle* mdb, quint32 pageCount, quint32 pointer)
{
    const quint32 page = pointer >> 8;
    if (page == 0 || page >= pageCount)
        damaged(printed("a memo or OLE value is said to be on page %u, but the file has %u "
                        "pages; it is truncated or damaged",
                        page, pageCount));
    void* buffer = nullptr;
    int offset = 0;
    size_t length = 0;
    if (mdb_find_pg_row(mdb, int(pointer), &buffer, &offset, &length) != 0 || !buffer)
        damaged(printed("a memo or OLE value on page %u is damaged", page));
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    if (bytes[0] != DataPage || offset < 0 || size_t(offset) + length > size_t(mdb->fmt->pg_size))
        damaged(printed("a memo or OLE value on page %u is damaged", page));
    return std::string(reinterpret_cast<const char*>(bytes) + offset, length);
}

// The whole content of a memo or OLE value whose field holds `field` (the 12-byte reference
// and, for an inline value, the value itself). Follows the chain of pages of a long value, and
// stops at its stated length, at an empty link or at the end of the chain, so that a chain
// that loops ends too.
std::string longValue(MdbHandle* mdb, quint32 pageCount, const unsigned char* field, int size)
{
    if (size < MDB_MEMO_OVERHEAD)
        return {};
    const quint32 word = le32(field);
    const size_t length = word & 0x3fffffff;
    if (word & 0x80000000)
        return std::string(reinterpret_cast<const char*>(field) + MDB_MEMO_OVERHEAD,
                           std::min<size_t>(length, size_t(size - MDB_MEMO_OVERHEAD)));
    quint32 pointer = le32(field + 4);
    if (word & 0x40000000) {
        std::string value = longValueRow(mdb, pageCount, pointer);
        value.resize(std::min(value.size(), length));
        return value;
    }
    if (word & 0xc0000000)
        return {};
    std::string value;
    value.reserve(std::min<size_t>(length, 1 << 20));
    while (pointer != 0 && value.size() < length) {
        const std::string row = longValueRow(mdb, pageCount, pointer);
        if (row.size() <= 4)
            break;
        pointer = le32(reinterpret_cast<const unsigned char*>(row.data()));
        value.append(row, 4, std::min(row.size() - 4, length - value.size()));
    }
    return value;
}

// Text as libmdb decodes it: Jet 4's compressed or plain UCS-2, or Jet 3's code page, to UTF-8.
void writeText(MdbHandle* mdb, FrameWriter& out, const std::string& raw)
{
    std::string text(raw.size() * 3 + 16, '\0');
    const int length = mdb_unicode2ascii(mdb, raw.data(), raw.size(), text.data(), text.size());
    out.text(text.data(), ::strnlen(text.data(), size_t(std::clamp<int>(length, 0, text.size()))));
}

void writeValue(MdbHandle* mdb, quint32 pageCount, const MdbColumn* column, const MdbField& field,
                FrameWriter& out)
{
    // A yes/no field has no data: its null bit is its value.
    if (column->col_type == MDB_BOOL) {
        out.integer(field.is_null ? 0 : 1);
        return;
    }
    const int pageSize = int(mdb->fmt->pg_size);
    if (field.is_null || field.start < 0 || field.siz < 0 || field.start > pageSize ||
        field.siz > pageSize - field.start) {
        out.null();
        return;
    }
    unsigned char* page = mdb->pg_buf;
    const unsigned char* data = page + field.start;
    const int size = field.siz;
    const auto fits = [&](int needed) {
        if (size >= needed)
            return true;
        out.null();
        return false;
    };
    char text[64];
    switch (column->col_type) {
    case MDB_BYTE:
        if (fits(1))
            out.integer(data[0]);
        break;
    case MDB_INT:
        if (fits(2))
            out.integer(qint16(le16(data)));
        break;
    case MDB_LONGINT:
    case MDB_COMPLEX:
        if (fits(4))
            out.integer(qint32(le32(data)));
        break;
    case MDB_MONEY:
        // A currency value is a count of ten-thousandths.
        if (fits(8))
            out.real(double(le64(data)) / 10000.0);
        break;
    case MDB_FLOAT:
        if (fits(4)) {
            // Through its shortest decimal form, so that a single 0.1 reads as 0.1, not as the
            // double nearest to the single's binary value.
            float single;
            std::memcpy(&single, data, sizeof single);
            const auto written = std::to_chars(text, text + sizeof text, single);
            double value = single;
            std::from_chars(text, written.ptr, value);
            out.real(value);
        }
        break;
    case MDB_DOUBLE:
        if (fits(8)) {
            double value;
            std::memcpy(&value, data, sizeof value);
            out.real(value);
        }
        break;
    case MDB_DATETIME:
        if (fits(8)) {
            double value;
            std::memcpy(&value, data, sizeof value);
            if (formatDate(value, text, sizeof text))
                out.text(text, std::strlen(text));
            else
                out.real(value);
        }
        break;
    case MDB_TEXT:
        writeText(mdb, out, std::string(reinterpret_cast<const char*>(data), size));
        break;
    case MDB_MEMO:
        writeText(mdb, out, longValue(mdb, pageCount, data, size));
        break;
    case MDB_OLE: {
        const std::string value = longValue(mdb, pageCount, data, size);
        out.bytes(value.data(), value.size());
        break;
    }
    case MDB_REPID:
        if (fits(16)) {
            char* guid = mdb_uuid_to_string(page, field.start);
            out.text(guid, std::strlen(guid));
            g_free(guid);
        }
        break;
    case MDB_NUMERIC:
        if (fits(17)) {
            char* number =
                mdb_numeric_to_string(mdb, field.start, column->col_scale, column->col_prec);
            out.decimal(number);
            g_free(number);
        }
        break;
    default:
        // Binary data, and any type this code does not know, as the bytes stored.
        out.bytes(data, size);
        break;
    }
}

// Reads the table defined on definitionPage and sends its fields (all, or those named in
// `only`) and then its records. libmdb is given a catalog entry of this code's own, without the
// properties its catalog reader would parse: that reader loops forever on some damaged
// property blocks, and nothing here needs them.
void writeTable(MdbHandle* mdb, quint32 pageCount, quint32 definitionPage, const QByteArray& name,
                const QList<QByteArray>& only, FrameWriter& out)
{
    MdbCatalogEntry entry;
    std::memset(&entry, 0, sizeof entry);
    entry.mdb = mdb;
    entry.object_type = MDB_TABLE;
    entry.table_pg = definitionPage;
    std::snprintf(entry.object_name, sizeof entry.object_name, "%s", name.constData());
    MdbTableDef* table = mdb_read_table(&entry);
    if (!table)
        damaged("mdbtools cannot read the table's definition");
    if (!mdb_read_columns(table))
        damaged("mdbtools cannot read the table's columns");
    const guint columnCount = std::min<guint>(table->num_cols, table->columns->len);
    std::vector<guint> sent;
    for (guint i = 0; i < columnCount; ++i) {
        const auto* column = static_cast<const MdbColumn*>(g_ptr_array_index(table->columns, i));
        if (only.isEmpty() || std::any_of(only.begin(), only.end(), [&](const QByteArray& wanted) {
                return ::strcasecmp(wanted.constData(), column->name) == 0;
            }))
            sent.push_back(i);
    }
    out.tag('F');
    out.u32(table->num_rows);
    out.u32(quint32(sent.size()));
    for (const guint i : sent) {
        const auto* column = static_cast<const MdbColumn*>(g_ptr_array_index(table->columns, i));
        out.chunk(column->name, ::strnlen(column->name, MDB_MAX_OBJ_NAME));
    }

    // libmdb walks the rows; each is then split into its fields once more here, because the
    // library's own binding turns an empty text and a null alike into "".
    std::vector<MdbField> fields(std::max<guint>(table->num_cols, 1));
    std::vector<int> fieldOfColumn(columnCount);
    mdb_rewind_table(table);
    while (mdb_fetch_row(table)) {
        int start = 0;
        size_t length = 0;
        if (mdb_find_row(mdb, int(table->cur_row) - 1, &start, &length) != 0)
            continue;
        start &= RowOffsetMask;
        const int cracked = mdb_crack_row(table, start, length, fields.data());
        if (cracked < 0)
            continue;
        std::fill(fieldOfColumn.begin(), fieldOfColumn.end(), -1);
        for (int i = 0; i < std::min<int>(cracked, int(fields.size())); ++i) {
            if (fields[i].colnum >= 0 && guint(fields[i].colnum) < columnCount)
                fieldOfColumn[fields[i].colnum] = i;
        }
        out.tag('R');
        for (const guint c : sent) {
            const auto* column =
                static_cast<const MdbColumn*>(g_ptr_array_index(table->columns, c));
            if (fieldOfColumn[c] < 0)
                out.null();
            else
                writeValue(mdb, pageCount, column, fields[fieldOfColumn[c]], out);
        }
        out.flushIfFull();
    }
    out.tag('D');
}

// ---- The table, held in memory ----

using Records = QList<EngineRecord>;

class JetScanner : public EngineTableScanner
{
public:
    explicit JetScanner(std::shared_ptr<const Records> records) : m_records(std::move(records)) {}

    qint64 count() override { return m_records->size(); }

    void scanKeys(qint64 every, const std::function<bool(qint64, qint64)>& visit,
                  const std::atomic<bool>& cancel) override
    {
        const qint64 step = std::max<qint64>(every, 1);
        for (qint64 position = 0; position < m_records->size(); position += step) {
            if (cancel || m_interrupted || !visit(position, m_records->at(position).key))
                return;
        }
    }

    void interrupt() override { m_interrupted = true; }

private:
    std::shared_ptr<const Records> m_records;
    std::atomic<bool> m_interrupted = false;
};

class JetTable : public EngineTable
{
public:
    JetTable(const QString& path, const QString& name, const QStringList& fields,
             std::shared_ptr<const Records> records)
        : m_path(path), m_name(name), m_fields(fields), m_records(std::move(records))
    {
    }

    QStringList fieldNames() const override { return m_fields; }
    bool canModify() const override { return false; }

    QList<EngineRecord> fetchForward(std::optional<qint64> fromKey, qint64 skip, int count) override
    {
        // Keys are positions, so the first key at least fromKey is fromKey itself.
        const qint64 size = m_records->size();
        const qint64 first = fromKey ? std::clamp<qint64>(*fromKey, 0, size) : 0;
        QList<EngineRecord> records;
        skip = std::max<qint64>(skip, 0);
        if (count <= 0 || skip >= size - first)
            return records;
        const qint64 end = std::min<qint64>(size, first + skip + count);
        records.reserve(end - first - skip);
        for (qint64 i = first + skip; i < end; ++i)
            records.append(m_records->at(i));
        return records;
    }

    QList<EngineRecord> fetchBackward(std::optional<qint64> fromKey, qint64 skip,
                                      int count) override
    {
        const qint64 size = m_records->size();
        const qint64 last = fromKey ? std::min<qint64>(*fromKey, size - 1) : size - 1;
        QList<EngineRecord> records;
        skip = std::max<qint64>(skip, 0);
        if (count <= 0 || last < 0 || skip > last)
            return records;
        const qint64 start = last - skip;
        const qint64 end = std::max<qint64>(-1, start - count);
        records.reserve(start - end);
        for (qint64 i = start; i > end; --i)
            records.append(m_records->at(i));
        return records;
    }

    std::optional<EngineRecord> fetchKey(qint64 key) override
    {
        if (key < 0 || key >= m_records->size())
            return std::nullopt;
        return m_records->at(key);
    }

    qint64 countKeys(std::optional<qint64> fromKey, qint64 toKey) override
    {
        const qint64 from = std::max<qint64>(fromKey.value_or(0), 0);
        const qint64 to = std::min<qint64>(toKey, m_records->size());
        return std::max<qint64>(0, to - from);
    }

    QList<qint64> deleteKeys(const QList<qint64>&) override
    {
        throw EDatabaseError(
            QStringLiteral("The Access database \"%1\" is read-only: this program reads Access "
                           "files but never changes them; nothing was deleted from table \"%2\".")
                .arg(m_path, m_name));
    }

    std::unique_ptr<EngineTableScanner> openScanner() override
    {
        return std::make_unique<JetScanner>(m_records);
    }

private:
    QString m_path;
    QString m_name;
    QStringList m_fields;
    std::shared_ptr<const Records> m_records;
};

struct TableContent
{
    QStringList fields;
    std::shared_ptr<Records> records = std::make_shared<Records>();
};

// Checks the file, reads the table defined on definitionPage in a reader process and takes in
// what it sends.
TableContent readTable(const QString& path, quint32 definitionPage, const QString& name,
                       const char* what, const QList<QByteArray>& only = {})
{
    const QByteArray encoded = QFile::encodeName(path);
    const JetFile file(encoded);
    const auto pages = file.tablePages(definitionPage, what);
    if (definitionPage == CatalogDefinitionPage && pages &&
        std::none_of(pages->begin(), pages->end(),
                     [&](quint32 page) { return file.isDataPageOf(page, definitionPage); }))
        damaged("its table of tables holds no entries; the file is damaged");
    const quint32 pageCount = file.pageCount();
    const QByteArray storedName = name.toUtf8();
    const ReaderReply reply = runReader(encoded, [&](MdbHandle* mdb, FrameWriter& out) {
        writeTable(mdb, pageCount, definitionPage, storedName, only, out);
    });

    TableContent content;
    FrameReader in(reply.frames, reply.ending);
    in.expect('F');
    // The number of records the table's definition states, to make room for them at once;
    // bounded by what the reply can hold, so that a damaged count costs nothing.
    const quint32 stated = in.u32();
    const quint32 columns = in.u32();
    content.records->reserve(
        qsizetype(std::min<qint64>(stated, reply.frames.size() / (1 + columns))));
    for (quint32 i = 0; i < columns; ++i)
        content.fields.append(QString::fromUtf8(in.chunk()));
    for (;;) {
        const char tag = in.tag();
        if (tag == 'D')
            break;
        if (tag == 'E')
            damaged(in.chunk().toStdString());
        if (tag != 'R')
            damaged("the reader's reply is garbled");
        EngineRecord record;
        record.key = content.records->size();
        record.values.reserve(columns);
        for (quint32 i = 0; i < columns; ++i)
            record.values.append(in.value());
        content.records->append(std::move(record));
    }
    reviewDiagnostics(path, reply.diagnostics);
    return content;
}

// The values of MSysObjects' Type column this code tells apart.
constexpr int LocalTable = 1;
constexpr int OdbcLinkedTable = 4;
constexpr int Query = 5;
constexpr int LinkedTable = 6;
// Flags of system objects and of hidden ones.
constexpr qint64 SystemOrHidden = 0x80000002;

bool isTableLike(int type)
{
    return type == LocalTable || type == OdbcLinkedTable || type == Query || type == LinkedTable;
}

} // namespace

JetEngine::JetEngine(const QString& path) : m_path(path)
{
    try {
        const TableContent catalog =
            readTable(path, CatalogDefinitionPage, QStringLiteral("MSysObjects"),
                      "its table of tables", {"Id", "Name", "Type", "Flags"});
        const qsizetype id = catalog.fields.indexOf(QLatin1String("Id"));
        const qsizetype name = catalog.fields.indexOf(QLatin1String("Name"));
        const qsizetype type = catalog.fields.indexOf(QLatin1String("Type"));
        const qsizetype flags = catalog.fields.indexOf(QLatin1String("Flags"));
        if (id < 0 || name < 0 || type < 0 || flags < 0)
            damaged("its table of tables lacks the columns Id, Name, Type and Flags; the file is "
                    "damaged");
        for (const EngineRecord& record : *catalog.records) {
            CatalogEntry entry;
            entry.name = record.values.at(name).toString();
            entry.type = record.values.at(type).toInt();
            entry.flags = record.values.at(flags).toLongLong();
            // The low three bytes of an object's id are the page that defines it.
            entry.definitionPage = quint32(record.values.at(id).toLongLong() & 0xffffff);
            if (!entry.name.isEmpty())
                m_catalog.push_back(std::move(entry));
        }
        if (std::none_of(m_catalog.begin(), m_catalog.end(),
                         [](const CatalogEntry& entry) { return entry.type == LocalTable; }))
            damaged("its table of tables lists no tables; the file is damaged");
    } catch (const Damage& damage) {
        throw EDatabaseError(
            QStringLiteral("\"%1\" is not a readable Microsoft Access (Jet) database: %2.")
                .arg(path, QString::fromStdString(damage.reason)));
    }
}

JetEngine::~JetEngine() = default;

QStringList JetEngine::tableNames() const
{
    QStringList names;
    for (const CatalogEntry& entry : m_catalog) {
        if (entry.type == LocalTable && (entry.flags & SystemOrHidden) == 0)
            names.append(entry.name);
    }
    return names;
}

std::unique_ptr<EngineTable> JetEngine::openTable(const QString& tableName)
{
    // Access compares names without regard to case; an exact match wins over another spelling.
    const CatalogEntry* entry = nullptr;
    for (const CatalogEntry& candidate : m_catalog) {
        if (!isTableLike(candidate.type) ||
            candidate.name.compare(tableName, Qt::CaseInsensitive) != 0)
            continue;
        if (!entry || candidate.name == tableName)
            entry = &candidate;
    }
    if (!entry)
        throw EDatabaseError(
            QStringLiteral("The database \"%1\" has no table \"%2\".").arg(m_path, tableName));
    if (entry->type == Query)
        throw EDatabaseError(QStringLiteral("\"%2\" in \"%1\" is a query, not a table; it cannot "
                                            "be opened as a table.")
                                 .arg(m_path, tableName));
    if (entry->type != LocalTable)
        throw EDatabaseError(QStringLiteral("\"%2\" in \"%1\" is a linked table, whose records are "
                                            "in another database; it cannot be opened here.")
                                 .arg(m_path, tableName));
    try {
        // The file is checked again: it may have changed since the connection opened it.
        TableContent content = readTable(m_path, entry->definitionPage, entry->name, "the table");
        return std::make_unique<JetTable>(m_path, entry->name, content.fields,
                                          std::move(content.records));
    } catch (const Damage& damage) {
        throw EDatabaseError(
            QStringLiteral("Cannot read table \"%2\" of the Access database \"%1\": %3.")
                .arg(m_path, entry->name, QString::fromStdString(damage.reason)));
    }
}

bool JetEngine::recognizes(const QByteArray& header)
{
    return header.mid(4, 15) == "Standard Jet DB" || header.mid(4, 15) == "Standard ACE DB";
}

} // namespace Vesk
