#include "core/handle.h"

#include <unistd.h>

namespace TobrinCore {

void closeHandle(int descriptor)
{
    // Never retried on EINTR: Linux has released the descriptor already.
    if (descriptor >= 0)
        ::close(descriptor);
}

HandleHolder &HandleHolder::operator=(HandleHolder &&other) noexcept
{
    if (this != &other) {
        reset();
        m_descriptor = other.release();
    }
    return *this;
}

void HandleHolder::reset()
{
    closeHandle(m_descriptor);
    m_descriptor = -1;
}

int HandleHolder::release()
{
    const int descriptor = m_descriptor;
    m_descriptor = -1;
    return descriptor;
}

} // namespace TobrinCore
