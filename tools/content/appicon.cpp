/*
 * Paints the application icon and stores it as a PNG. The layers go from back to front, tile,
 * field strip, then pet, and their measures are fractions of the side, so the picture scales with
 * it. Writing encodes in memory first and touches the disk only after that succeeds.
 */
#include "tools/content/appicon.h"

#include "core/fail.h"
#include "core/filesafety.h"
#include "tools/content/petart.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QPainterPath>

#include <stdexcept>

namespace TobrinContent {

QImage renderAppIcon(int side)
{
    QImage icon(side, side, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels; clearing them keeps the corners outside the tile
    // transparent.
    icon.fill(Qt::transparent);
    QPainter painter(&icon);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);

    // Paper tile with a green rim, the main window's colours.
    const qreal inset = side * 0.04;
    const QRectF tile(inset, inset, side - 2 * inset, side - 2 * inset);
    QPainterPath path;
    path.addRoundedRect(tile, side * 0.22, side * 0.22);
    painter.fillPath(path, QColor(0xf5, 0xf3, 0xea));
    painter.setPen(QPen(QColor(0x73, 0x98, 0x6d), side * 0.035));
    painter.drawPath(path);

    // A field strip under the pet.
    painter.save();
    painter.setClipPath(path);
    // At side 256 the strip runs from 189.44 to 266.24, past the picture's end; the clip trims it
    // to the rounded tile.
    painter.fillRect(QRectF(0, side * 0.74, side, side * 0.3), QColor(0xc9, 0xd8, 0xa9));
    painter.restore();

    // The pet's resting frame, cropped to its body.
    const QImage pet = renderFrame(Look::Lively, QStringLiteral("idle"), 0,
                                   TobrinResources::ContentContract::frameCount(0, QStringLiteral("idle")));
    const QRectF target(side * 0.06, side * 0.06, side * 0.88, side * 0.88);
    // The source rectangle drops 24 pixels on each side of the frame, so the body fills more of
    // the target.
    painter.drawImage(target, pet, QRectF(24, 24, kFrameSide - 48, kFrameSide - 48));
    painter.end();
    return icon;
}

void writeAppIcon(const QString &pngPath)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!renderAppIcon(256).save(&buffer, "png"))
        TobrinCore::fail("cannot encode the application icon");
    QDir().mkpath(QFileInfo(pngPath).absolutePath());
    // An empty string means the write succeeded.
    if (const QString refused = TobrinCore::writeFileAtomically(pngPath, bytes); !refused.isEmpty())
        TobrinCore::fail(QStringLiteral("cannot write ") + pngPath);
}

} // namespace TobrinContent
