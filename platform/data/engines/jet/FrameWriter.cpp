/*
 * Sends the buffered frames, retrying writes interrupted by signals and continuing after partial
 * writes; any other failure exits the process with status 2.
 */
#include "FrameWriter.h"

#include <cerrno>
#include <unistd.h>

namespace Vesk::Jet {

void FrameWriter::flush()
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

} // namespace Vesk::Jet
