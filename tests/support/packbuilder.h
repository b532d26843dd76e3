#pragma once

#include "packcatalog.h"

#include <QByteArray>
#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

namespace TobrinTest {

// One action of a generated pack.
struct PackClip
{
    QString id;
    int frames = 1;
    double fps = 12.0;
    bool loop = false;
    QString audio;         // sound file name; its bytes are a generated WAV
    int framesPerPage = 0; // > 0: a paged atlas with pages of this many frames; 0: whole atlas
    int columns = 4;
    int leadFrames = 0; // > 0: a paged atlas's first page holds this many frames
    QString atlasFile;  // whole atlas file; "<id>.png" when empty
    QJsonObject extra;  // further members of the clip's manifest object

    static PackClip paged(const QString &id, int frames, int framesPerPage, int columns);
    static PackClip whole(const QString &id, int frames, int columns, const QString &file = {});
    PackClip &looping(bool on = true);
    PackClip &withFps(double value);
    PackClip &withAudio(const QString &file);
    // The content tool's paging: a short first page, and every page only as
    // many columns wide as it has frames (up to `columns`).
    PackClip &withLeadPage(int frames);
    PackClip &with(const QString &key, const QJsonValue &value);
};

// A generated pack: the manifest and every file of the module.
struct BuiltPack
{
    QByteArray manifest;
    QMap<QString, QByteArray> files; // "manifest.json" included
    // The parsed manifest; an empty catalog if it does not parse.
    PetPlayback::PackCatalog catalog() const;
};

// Makes action packs with real PNG atlases in memory. Every frame cell is
// transparent but for an opaque body and a marker pixel at its top-left
// corner that holds the frame's index within its clip.
class PackBuilder
{
public:
    explicit PackBuilder(int runtimeSchema = 4, int frameWidth = 16);

    PackBuilder &setPackId(const QString &packId);
    PackBuilder &addClip(const PackClip &clip);
    // A further top-level member ("triggers", "actionGroups", ...).
    PackBuilder &setMember(const QString &key, const QJsonValue &value);

    int frameWidth() const { return m_frameWidth; }
    BuiltPack build() const;

    // The eight-action pack of a built-in module ("H3" or "OriginalVideo")
    // with the frame counts, sounds and paging its content checks require.
    // Sounds carry WAV data under their ".m4a" names.
    static PackBuilder tobrinPack(const QString &module, int frameWidth = 320);

    // An atlas of `count` frames starting at clip frame `first`.
    static QImage atlas(int frameWidth, int first, int count, int columns);
    static QByteArray atlasPng(int frameWidth, int first, int count, int columns);
    // The frame index carried by a cell, or -1 when its marker is missing.
    static int frameIndexOf(const QImage &cell);

private:
    int m_schema;
    int m_frameWidth;
    QString m_packId;
    QList<PackClip> m_clips;
    QJsonObject m_members;
};

} // namespace TobrinTest
