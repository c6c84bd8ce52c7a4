#pragma once

#include <QtGlobal>

#include <cstring>
#include <string>

namespace Vesk::Jet {

// What a reader process sends back: a sequence of frames, each a tag byte and its content.
// 'F' the field names, 'R' one record, 'D' done, 'E' an error. A record is its key (where it
// lies in the file: its page times 65536 plus its row on that page, so that keys ascend in the
// table's stored order), then one value per field: 'n' null, 'i' integer, 'd' double, 's' UTF-8
// text (exact decimal numbers among it), 'b' bytes. Numbers are in the machine's own byte order:
// both ends are this process.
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
    // Writes out what is buffered; a reader whose output is gone ends at once.
    void flush();

private:
    static constexpr size_t BufferSize = 1 << 16;

    void append(const void* data, size_t size)
    {
        m_buffer.append(static_cast<const char*>(data), size);
    }

    int m_fd;
    std::string m_buffer;
};

} // namespace Vesk::Jet
