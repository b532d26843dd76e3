#pragma once

#include <QString>
#include <QStringList>

#include <array>

// What every pet content bundle holds, built-in or downloaded: the content
// tool draws to it, the checks hold content to it, and the stores and the
// interface offer only its packs and weathers. Qt Core only.
namespace TobrinResources::ContentContract {

// The modules of a bundle or release, in this order.
inline constexpr QLatin1String kRoomModule("Rooms");
inline constexpr QLatin1String kActionKind("pet.actions");
inline constexpr int kActionSchema = 4;
inline constexpr QLatin1String kRoomKind("room.scene");
inline constexpr int kRoomSchema = 1;

// The two action packs: module name and the identity their catalogue carries.
struct ActionPack
{
    QLatin1String module;
    QLatin1String identity;
};
inline constexpr std::array<ActionPack, 2> kActionPacks{{
    {QLatin1String("H3"), QLatin1String("tobrin-2d-h3-v1")},
    {QLatin1String("OriginalVideo"), QLatin1String("tobrin-2d-originalvideo-v1")},
}};
// The pack a new guest starts with.
inline constexpr QLatin1String kDefaultPack = kActionPacks[0].module;

// Every frame is a square of this side.
inline constexpr int kFrameSide = 320;

// Frames of each action per pack (in kActionPacks order); 0 means the pack
// has no such action. An action with a sound plays "<id>.m4a".
struct Action
{
    QLatin1String id;
    std::array<int, kActionPacks.size()> frames;
    bool sound = false;
};
inline constexpr std::array<Action, 9> kActions{{
    {QLatin1String("dance"), {0, 52}},
    {QLatin1String("dance_tobrin"), {72, 72}, true},
    {QLatin1String("dance_vesko"), {297, 0}, true},
    {QLatin1String("drink"), {48, 48}},
    {QLatin1String("idle"), {107, 1}},
    {QLatin1String("loosen_soil"), {48, 48}},
    {QLatin1String("sow"), {48, 48}},
    {QLatin1String("stretch"), {99, 28}},
    {QLatin1String("water"), {48, 48}},
}};

constexpr int actionCount(std::size_t pack)
{
    int count = 0;
    for (const Action &action : kActions)
        count += action.frames[pack] > 0 ? 1 : 0;
    return count;
}

constexpr int totalFrames(std::size_t pack)
{
    int total = 0;
    for (const Action &action : kActions)
        total += action.frames[pack];
    return total;
}

// Both bundles are checked against these totals.
static_assert(totalFrames(0) == 767 && totalFrames(1) == 345);

// The room picture of every weather, in pixels.
inline constexpr int kRoomWidth = 1086;
inline constexpr int kRoomHeight = 1448;

// The weathers, in the order the room module and the interface list them.
inline constexpr std::array<QLatin1String, 6> kWeathers{
    QLatin1String("sunny"), QLatin1String("night"), QLatin1String("cloudy"),
    QLatin1String("rain"),  QLatin1String("storm"), QLatin1String("snow"),
};

// The pack's index in kActionPacks, or -1 for an unknown module name.
inline int packIndex(const QString &module)
{
    for (std::size_t i = 0; i < kActionPacks.size(); ++i) {
        if (module == kActionPacks[i].module)
            return int(i);
    }
    return -1;
}

inline bool isActionPack(const QString &module)
{
    return packIndex(module) >= 0;
}

// Frames of action in the pack at index pack; 0 when it has no such action.
inline int frameCount(std::size_t pack, const QString &action)
{
    for (const Action &row : kActions) {
        if (action == row.id)
            return row.frames[pack];
    }
    return 0;
}

// "<id>.m4a" for an action with a sound, else empty.
inline QString soundFile(const QString &action)
{
    for (const Action &row : kActions) {
        if (action == row.id && row.sound)
            return action + QLatin1String(".m4a");
    }
    return {};
}

inline bool isWeather(const QString &weather)
{
    for (QLatin1String known : kWeathers) {
        if (weather == known)
            return true;
    }
    return false;
}

inline QStringList packNames()
{
    QStringList names;
    for (const ActionPack &pack : kActionPacks)
        names.append(pack.module);
    return names;
}

// The modules of a bundle or release: the action packs, then the room.
inline QStringList moduleNames()
{
    return packNames() << kRoomModule;
}

inline QStringList weatherNames()
{
    QStringList names;
    for (QLatin1String weather : kWeathers)
        names.append(weather);
    return names;
}

} // namespace TobrinResources::ContentContract
