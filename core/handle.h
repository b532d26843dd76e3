#pragma once

// Owns one file, directory or process descriptor.
namespace TobrinCore {

// Closes a bare descriptor; negative values are ignored.
void closeHandle(int descriptor);

class HandleHolder
{
public:
    HandleHolder() = default;
    explicit HandleHolder(int descriptor)
        : m_descriptor(descriptor)
    { }
    ~HandleHolder() { reset(); }
    HandleHolder(HandleHolder &&other) noexcept
        : m_descriptor(other.release())
    { }
    HandleHolder &operator=(HandleHolder &&other) noexcept;
    HandleHolder(const HandleHolder &) = delete;
    HandleHolder &operator=(const HandleHolder &) = delete;

    int get() const { return m_descriptor; }
    explicit operator bool() const { return m_descriptor >= 0; }
    // Closes the descriptor now; the holder becomes empty.
    void reset();
    // Hands the descriptor to the caller without closing it.
    int release();

private:
    int m_descriptor = -1;
};

} // namespace TobrinCore
