/*
 * Keeps the desktop pet's corner, scale and visibility in a JSON file tied to one profile and one
 * pet instance, and fits a rectangle onto the screens. open() builds a GuardedStore for the
 * folder, then takes the loaded settings or, on a fresh start, writes the defaults; save() checks
 * a candidate and passes it to write(). The getters read m_settings, which changes only after a
 * successful load or save, or when open() returns it to the defaults. Until open() has run there
 * is no store and healthy() is false. fitToScreens() stands apart and touches no stored state.
 */
#include "desktoppet/desktopplacementstore.h"

#include "core/guardedstore.h"
#include "core/filesafety.h"

#include <QDir>

#include <algorithm>

namespace TobrinDesktopPet {

namespace {

const QString kX = QStringLiteral("x");
const QString kY = QStringLiteral("y");
const QString kScale = QStringLiteral("scale");
const QString kShown = QStringLiteral("shown");
const QString kPositioned = QStringLiteral("positioned");
const QString kSettings = QStringLiteral("settings");

const QString kDirectoryOrIdentity = QStringLiteral("桌宠位置目录或身份无效，农场仍可使用。");
const QString kCorrupt = QStringLiteral("桌宠位置损坏或身份不符，原文件已保留。");
const QString kNotWritable = QStringLiteral("桌宠位置不可写，原文件已保留。");

TobrinCore::GuardedStoreSettings placementFileSettings(const QString &directory)
{
    TobrinCore::GuardedStoreSettings settings;
    settings.directory = directory;
    settings.documentName = QStringLiteral("desktop-placement-v1.json");
    settings.maxBytes = DesktopPlacementStore::maxBytes;
    TobrinCore::GuardedStoreMessages &m = settings.messages;
    m.directoryUnsafe = kDirectoryOrIdentity;
    m.pathLinked = kDirectoryOrIdentity;
    m.lockHeld = QStringLiteral("另一实例正在使用桌宠位置设置。");
    m.unreadable = QStringLiteral("桌宠位置无法读取，原文件已保留。");
    // Text that does not parse is judged like a document of another owner.
    m.corrupt = kCorrupt;
    m.mismatch = kCorrupt;
    m.saveTargetChanged = kNotWritable;
    m.outsideChange = QStringLiteral("桌宠位置被外部修改，未覆盖。");
    m.saveFailed = QStringLiteral("桌宠位置保存失败，原文件已保留。");
    m.readOnly = QStringLiteral("桌宠位置目录所在的磁盘是只读的，无法保存。");
    return settings;
}

bool coordinateInRange(const QJsonValue &value)
{
    return TobrinCore::jsonIntegerInRange(value, -DesktopPlacementStore::maxCoordinate,
                                          DesktopPlacementStore::maxCoordinate);
}

qint64 squaredDistance(QPoint a, QPoint b)
{
    // 64 bits, as a difference of 50000 pixels squares to 2500000000, beyond a 32-bit int.
    // Comparing distances needs no root.
    const qint64 dx = qint64(a.x()) - b.x();
    const qint64 dy = qint64(a.y()) - b.y();
    return dx * dx + dy * dy;
}

qint64 overlapArea(const QRect &a, const QRect &b)
{
    const QRect common = a.intersected(b);
    return common.isEmpty() ? 0 : qint64(common.width()) * common.height();
}

} // namespace

// Picks the screen that shares the most area with the wanted rectangle; on equal areas, such as 0
// when it lies off them all, the one with the nearer centre, and on a full tie the first. The size
// is cut to that screen and the corner moved inside it. Returns a null rectangle when no screen
// has a usable size.
QRect fitToScreens(const QRect &wanted, const QList<QRect> &screens, bool centre)
{
    const QRect *target = nullptr;
    qint64 bestArea = -1;
    qint64 bestDistance = 0;
    for (const QRect &screen : screens) {
        // An empty screen would also give the size clamps below an upper bound under 1, which
        // std::clamp does not allow.
        if (screen.width() < 1 || screen.height() < 1)
            continue;
        const qint64 area = overlapArea(screen, wanted);
        const qint64 distance = squaredDistance(screen.center(), wanted.center());
        if (area > bestArea || (area == bestArea && distance < bestDistance)) {
            target = &screen;
            bestArea = area;
            bestDistance = distance;
        }
    }
    if (!target)
        return QRect();

    const int width = std::clamp(wanted.width(), 1, target->width());
    const int height = std::clamp(wanted.height(), 1, target->height());
    QPoint corner = wanted.topLeft();
    if (centre) {
        const QPoint middle = target->center();
        corner = QPoint(middle.x() - width / 2, middle.y() - height / 2);
    }
    // The far edge is x() + width(), as right() is one less. On a screen 1920 wide starting at 0,
    // a window 200 wide may start at 0 to 1720, so a wanted 1800 becomes 1720.
    const int left = std::clamp(corner.x(), target->x(), target->x() + target->width() - width);
    const int top = std::clamp(corner.y(), target->y(), target->y() + target->height() - height);
    return QRect(left, top, width, height);
}

DesktopPlacementStore::DesktopPlacementStore()
    : m_settings(defaultSettings())
{ }

DesktopPlacementStore::DesktopPlacementStore(const QString &directory, const QString &profileID,
                                             const QString &petInstanceID)
    : DesktopPlacementStore()
{
    open(directory, profileID, petInstanceID);
}

DesktopPlacementStore::~DesktopPlacementStore() = default;

QJsonObject DesktopPlacementStore::defaultSettings()
{
    // With positioned false, 0,0 is a corner nobody has saved; save() sets the flag.
    return QJsonObject{
        {kX, 0}, {kY, 0}, {kScale, 100}, {kShown, true}, {kPositioned, false},
    };
}

bool DesktopPlacementStore::validSettings(const QJsonObject &settings)
{
    return TobrinCore::hasExactKeys(settings, {kX, kY, kScale, kShown, kPositioned})
        && coordinateInRange(settings.value(kX)) && coordinateInRange(settings.value(kY))
        && TobrinCore::jsonIntegerInRange(settings.value(kScale), minScale, maxScale)
        && settings.value(kShown).isBool() && settings.value(kPositioned).isBool();
}

QJsonObject DesktopPlacementStore::document(const QJsonObject &settings) const
{
    return QJsonObject{
        {QStringLiteral("schemaVersion"), 1},
        {QStringLiteral("product"), QStringLiteral("pet-tobrin")},
        {QStringLiteral("scope"), QStringLiteral("device-local")},
        {QStringLiteral("profileID"), m_profileID},
        {QStringLiteral("petInstanceID"), m_petInstanceID},
        {kSettings, settings},
    };
}

void DesktopPlacementStore::markUnhealthy(const QString &message)
{
    // Both are set, since healthy() asks the store while the text is kept here.
    m_message = message;
    if (m_file)
        m_file->markUnhealthy(message);
}

void DesktopPlacementStore::open(const QString &directory, const QString &profileID,
                                 const QString &petInstanceID)
{
    // An empty path becomes the current directory here, so the check below tests the argument
    // itself.
    const QString absoluteDirectory = QDir(directory).absolutePath();
    // Created before the checks so that markUnhealthy() has a store to mark; on bad arguments that
    // store is not opened.
    m_file = std::make_unique<TobrinCore::GuardedStore>(placementFileSettings(absoluteDirectory));
    m_path = m_file->documentPath();
    m_profileID = profileID;
    m_petInstanceID = petInstanceID;
    m_message.clear();
    m_settings = defaultSettings();

    if (directory.isEmpty() || !TobrinCore::isNonNilUuid(profileID)
        || !TobrinCore::isNonNilUuid(petInstanceID)) {
        markUnhealthy(kDirectoryOrIdentity);
        return;
    }

    QJsonObject loaded;
    // Rebuilds the whole document around the file's settings with this store's own IDs and demands
    // equality, so a file of another profile or pet, a different schemaVersion or an extra key is
    // refused.
    const auto canonicalize = [this](const QJsonObject &parsed) -> std::optional<QJsonObject> {
        const QJsonValue settings = parsed.value(kSettings);
        if (!settings.isObject() || !validSettings(settings.toObject()))
            return std::nullopt;
        const QJsonObject expected = document(settings.toObject());
        if (parsed != expected)
            return std::nullopt;
        return expected;
    };
    switch (m_file->open(canonicalize, &loaded)) {
    case TobrinCore::GuardedStore::Opening::Failed:
        m_message = m_file->error();
        return;
    case TobrinCore::GuardedStore::Opening::Loaded:
        m_settings = loaded.value(kSettings).toObject();
        return;
    case TobrinCore::GuardedStore::Opening::Fresh:
        write(m_settings);
        return;
    }
}

bool DesktopPlacementStore::write(const QJsonObject &settings)
{
    // The shared store refuses a lost lock silently; this store names it.
    if (!m_file->holdsLock()) {
        markUnhealthy(kNotWritable);
        return false;
    }
    if (!m_file->save(document(settings))) {
        m_message = m_file->error();
        return false;
    }
    // Only after a successful save, so that the getters and the comparison in save() match what
    // was stored.
    m_settings = settings;
    return true;
}

bool DesktopPlacementStore::save(QPoint topLeft, int scale, bool shown)
{
    if (!healthy())
        return false;
    const QJsonObject candidate{
        {kX, topLeft.x()}, {kY, topLeft.y()}, {kScale, scale}, {kShown, shown}, {kPositioned, true},
    };
    if (!validSettings(candidate))
        return false;
    // The positioned flag takes part: a first save at 0,0 with scale 100 and shown true still
    // differs from the defaults and is written.
    if (candidate == m_settings)
        return true;
    return write(candidate);
}

QPoint DesktopPlacementStore::position() const
{
    // Loaded and saved settings have passed validSettings(), so these conversions do not meet a
    // wrong type.
    return QPoint(m_settings.value(kX).toInt(), m_settings.value(kY).toInt());
}

int DesktopPlacementStore::scale() const
{
    return m_settings.value(kScale).toInt();
}

bool DesktopPlacementStore::shown() const
{
    return m_settings.value(kShown).toBool();
}

bool DesktopPlacementStore::positioned() const
{
    return m_settings.value(kPositioned).toBool();
}

bool DesktopPlacementStore::healthy() const
{
    return m_file && m_file->healthy();
}

} // namespace TobrinDesktopPet
