// Reads any bytes as a connection string: the parser either gives items that survive a round
// trip through toString, or reports a position inside the text. Never anything else.

#include "ConnectionString.h"
#include "Exception.h"

#include <cstdint>
#include <cstdlib>

using namespace Vesk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        const ConnectionString parsed = ConnectionString::parse(text);
        if (ConnectionString::parse(parsed.toString()).items() != parsed.items())
            std::abort();
    } catch (const EConnectionStringError& error) {
        if (error.Position() < 0 || error.Position() > text.size())
            std::abort();
    }
    return 0;
}
