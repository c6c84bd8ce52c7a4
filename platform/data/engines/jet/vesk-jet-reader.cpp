// The helper program that reads one table of an Access file with libmdb and sends it to the
// engine on its standard output. libmdb trusts the file it reads: run in a process of its own,
// whatever a malformed file makes it do ends only this process.
//
// Usage: vesk-jet-reader [--flat NAME=PAGE]... [--from-page PAGE] FILE-HEX DEFINITION-PAGE
//        TABLE-NAME [COLUMN...]
// FILE-HEX is the file's path as the hexadecimal digits of its bytes: the engine starts this
// program through QProcess, whose arguments are text, and a path need not be valid text.
// The columns, when given, are the only ones sent. Each --flat names a hidden table of the file
// that may hold the values of an attachment, multi-value or version-history column, and the
// page defining it. --from-page reads only the table's data pages from that page on: how the
// end of a large table is read while another reader is still on its way there.
// What libmdb prints goes to standard error.

#include "FrameWriter.h"
#include "JetFile.h"
#include "JetValues.h"

#include <mdbtools.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <unistd.h>

using namespace Vesk::Jet;

namespace {

// The bytes spelled by `digits`, or nothing when they are not pairs of hexadecimal digits
// (QByteArray::fromHex would skip what it does not understand) or spell a NUL.
std::optional<QByteArray> fromHex(const char* digits)
{
    const QByteArray text(digits);
    const bool isHex = std::all_of(text.begin(), text.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c));
    });
    if (text.isEmpty() || text.size() % 2 != 0 || !isHex)
        return std::nullopt;
    const QByteArray bytes = QByteArray::fromHex(text);
    if (bytes.contains('\0'))
        return std::nullopt;
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<FlatTable> flatTables;
    quint32 firstPage = 0;
    while (argc >= 3 && std::strncmp(argv[1], "--", 2) == 0) {
        if (std::strcmp(argv[1], "--flat") == 0) {
            const char* equals = std::strrchr(argv[2], '=');
            if (equals)
                flatTables.push_back({QByteArray(argv[2], int(equals - argv[2])),
                                      quint32(std::strtoul(equals + 1, nullptr, 10))});
        } else if (std::strcmp(argv[1], "--from-page") == 0) {
            firstPage = quint32(std::strtoul(argv[2], nullptr, 10));
        }
        argv += 2;
        argc -= 2;
    }
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s FILE-HEX DEFINITION-PAGE TABLE-NAME [COLUMN...]\n",
                     argv[0]);
        return 2;
    }
    const std::optional<QByteArray> path = fromHex(argv[1]);
    if (!path) {
        std::fprintf(stderr, "%s: the file must be given as the hexadecimal digits of its path\n",
                     argv[0]);
        return 2;
    }
    // The frames keep standard output to themselves: what libmdb prints there goes to standard
    // error instead.
    const int frames = ::dup(STDOUT_FILENO);
    if (frames < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
        return 2;
    ::setenv("MDBICONV", "UTF-8", 1);
    ::setenv("MDB_ICONV", "UTF-8", 1);

    FrameWriter out(frames);
    try {
        const JetFile file(*path);
        char* end = nullptr;
        const unsigned long definitionPage = std::strtoul(argv[2], &end, 10);
        if (!end || *end != '\0' || definitionPage == 0 || definitionPage >= file.pageCount())
            damaged("the reader was given no page of the file");
        QList<QByteArray> only;
        for (int i = 4; i < argc; ++i)
            only.append(QByteArray(argv[i]));
        const std::vector<int> calculated = file.calculatedColumns(quint32(definitionPage));
        MdbHandle* mdb = mdb_open(path->constData(), MDB_NOFLAGS);
        if (!mdb)
            damaged("mdbtools cannot open it");
        if (firstPage >= file.pageCount())
            damaged("the reader was given no page of the file");
        writeTable(mdb, file.pageCount(), quint32(definitionPage), firstPage, QByteArray(argv[3]),
                   only, calculated, flatTables, out);
    } catch (const Damage& damage) {
        out.error(damage.reason);
    } catch (const Encrypted&) {
        out.error("it is encrypted");
    } catch (...) {
        out.error("the reader failed");
    }
    out.flush();
    return 0;
}
