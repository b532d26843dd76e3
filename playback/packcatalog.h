#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QVariantList>

#include <optional>

namespace PetPlayback {

// Where a frame sits inside the sprite, as fractions of the item's size.
struct CatalogPresentation
{
    double scale = 1.0;
    double offsetX = 0.0;
    double offsetY = 0.0;

    // The default fills the item; a smaller scale keeps the frame at the
    // bottom-left corner, positive offsets move it right and up.
    QRectF rectIn(QSizeF size) const;
};

// One PNG atlas page holding consecutive frames of one clip, row by row.
struct CatalogPage
{
    QString file;
    QString sha256; // empty for a whole atlas
    int startFrame = 0;
    int frameCount = 0;
    int columns = 0;
    int width = 0;
    int height = 0;
    bool paged = false;

    // Names a decoded page: "file:sha256:width:height".
    QString key() const;
};

struct CatalogClip
{
    QString id;
    QString title;
    QString audio;
    QString group;
    int frameCount = 0;
    int sortOrder = 0;
    double fps = 0.0;
    double duration = 0.0;
    bool loop = false;
    bool previewable = true;
    int breathRestFrame = -1;
    int breathPeakFrame = -1;
    CatalogPresentation presentation;
    QList<CatalogPage> pages;

    // Index of the page holding the frame, or -1.
    int pageIndexForFrame(int frame) const;
};

struct PackCatalog
{
    int runtimeSchema = 0;
    int frameWidth = 0;
    QString packId;
    QString contentIdentity; // SHA-256 of the manifest bytes
    QMap<QString, CatalogClip> clips;
    QMap<QString, QString> triggers;

    // The actions offered to the user: previewable, not "idle", by sort
    // order and then id. Each entry holds "id", "title", "group", "loop".
    QVariantList actionList() const;
};

// Validates a pack manifest. Pure: reads no files. On failure returns
// nothing and puts the first failed check's English text into *error. A
// caller that has verified the manifest against its SHA-256 passes that
// digest, which is the catalog's content identity, so it is not hashed again.
std::optional<PackCatalog> parsePackCatalog(const QByteArray &manifest, QString *error,
                                            const QString &manifestSha256 = QString());

} // namespace PetPlayback

Q_DECLARE_METATYPE(PetPlayback::CatalogPage)
