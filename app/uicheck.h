#pragma once

#include <QJsonObject>
#include <QString>

#include <functional>

class QQuickWindow;

namespace TobrinResources {
class FarmResourceSlot;
}
namespace TobrinStores {
class FarmStore;
class LocalTools;
class ScheduleStore;
} // namespace TobrinStores

namespace TobrinApp {

// What the unattended interface check looks at. The pet core's and the
// desktop pet's answers come as function objects.
struct UiCheckTargets
{
    const bool *warningsSeen = nullptr;
    TobrinStores::FarmStore *farm = nullptr;
    const TobrinStores::LocalTools *tools = nullptr;
    const TobrinStores::ScheduleStore *schedule = nullptr;
    std::function<bool()> petCoreWithoutResources; // no available snapshot and no player
    const TobrinResources::FarmResourceSlot *farmSlot = nullptr;
    std::function<bool()> desktopPetAway; // neither available nor shown
    std::function<QJsonObject()> status;  // the pet core's status object
    QQuickWindow *window = nullptr;
    QString outputDir; // empty: no evidence
};

inline const QString kUiCheckPassed = QStringLiteral(
    "Unauthenticated local farm UI passed; native backend omitted.\n");
inline const QString kUiCheckFailed = QStringLiteral("Unauthenticated local UI check failed.\n");

// Runs the check once and returns the program's exit code: 0 passed and the
// window closed, 8 a condition failed, 10 evidence not written, 18 the window
// refused to close.
int runUiCheck(const UiCheckTargets &targets);

} // namespace TobrinApp
