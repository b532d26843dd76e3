#pragma once

#include <QPoint>
#include <QRect>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

struct xcb_connection_t;

// Watches the top-level windows of one X display from outside the program
// under test: which are mapped, where they are, whether they show pixels.
namespace TobrinBench {

class X11Probe
{
public:
    explicit X11Probe(const QString &display);
    ~X11Probe();
    X11Probe(const X11Probe &) = delete;
    X11Probe &operator=(const X11Probe &) = delete;

    bool connected() const { return m_connection != nullptr; }
    QSize screenSize() const { return m_screen; }

    // The first mapped top-level window whose title starts with the prefix
    // and does not start with `unless`; 0 when there is none.
    uint32_t mappedWindow(const QString &prefix, const QString &unless = {}) const;
    QRect geometry(uint32_t window) const;
    QPoint pointer() const;
    // Whether any pixel of the window has some alpha (32-bit windows) or is
    // not black; the most opaque pixel nearest the centre in *body.
    bool painted(uint32_t window, QPoint *body = nullptr) const;
    // A hash of the window's pixels, to see when it shows a new frame;
    // nothing when they cannot be read.
    std::optional<quint64> contentDigest(uint32_t window) const;

private:
    QString title(uint32_t window) const;
    uint32_t atom(const char *name) const;

    xcb_connection_t *m_connection = nullptr;
    uint32_t m_root = 0;
    QSize m_screen;
};

// Polls the condition about every millisecond until it holds or the time
// runs out; the monotonic time when it first held, or nothing.
std::optional<qint64> pollUntil(const std::function<bool()> &condition, int timeoutMs);

} // namespace TobrinBench
