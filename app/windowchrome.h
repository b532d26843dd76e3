#pragma once

#include <QAbstractNativeEventFilter>
#include <QColor>
#include <QIcon>
#include <QObject>

class QQuickWindow;

namespace TobrinApp {

// Colours the native title bar of one window to match its QML colour and
// re-applies them when the window or the system theme changes. Linux title
// bars belong to the window manager, so the caption step does nothing there.
class SettingsChrome : public QObject
{
    Q_OBJECT
public:
    explicit SettingsChrome(QQuickWindow *window);
    ~SettingsChrome() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

public Q_SLOTS:
    void apply();

private:
    QQuickWindow *m_window;
};

// Watches the system's colour and theme messages for one window.
class ThemeObserver : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT
public:
    explicit ThemeObserver(QQuickWindow *window);
    ~ThemeObserver() override;
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    QQuickWindow *m_window;
};

// A colour as the desktop's 0x00BBGGRR value; alpha is dropped.
quint32 toColorRef(const QColor &color);

// The caption text colour, 0x3B3633.
inline constexpr quint32 kCaptionTextColorRef = 0x3B3633;

QIcon appIcon();
void applyChrome(QObject *window);
void applyCaptionColors(QQuickWindow *window);

} // namespace TobrinApp
