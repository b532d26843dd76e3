/*
 * Draws a contact sheet from the files of a written bundle, so it shows what was packed rather
 * than what the drawing code would produce now. writePreview first reads the manifests into rows,
 * because the number of clips sets the sheet's height. It then paints one row of evenly spread
 * frames per clip and a strip of weather rooms below. frameOf cuts a single frame out of the page
 * that holds it.
 */
#include "tools/content/preview.h"

#include "core/fail.h"
#include "tools/content/roomart.h"

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>

#include <stdexcept>

namespace TobrinContent {

namespace {

constexpr int kShown = 208; // the size the pet is shown at on the desktop
constexpr int kPerRow = 8;
constexpr int kLabelW = 190;
constexpr int kRowH = kShown + 14;

QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        TobrinCore::fail(QStringLiteral("cannot read ") + path);
    return file.readAll();
}

// Finds the page whose range, from start up to but not including start + count, holds the frame,
// then cuts out its cell in row-major order. With 4 columns and startFrame 16, frame 22 has index
// 6 and so lies in column 2 of row 1. Returns a null image when no page holds the frame. The page
// is read and decoded again on each call.
QImage frameOf(const QString &moduleDir, const QJsonObject &clip, int frame, int side)
{
    for (const QJsonValue &v : clip.value(QStringLiteral("pages")).toArray()) {
        const QJsonObject page = v.toObject();
        const int start = page.value(QStringLiteral("startFrame")).toInt();
        const int count = page.value(QStringLiteral("frameCount")).toInt();
        if (frame < start || frame >= start + count)
            continue;
        const int columns = page.value(QStringLiteral("columns")).toInt();
        const QImage image = QImage::fromData(
            readAll(moduleDir + u'/' + page.value(QStringLiteral("file")).toString()), "png");
        const int i = frame - start;
        return image.copy((i % columns) * side, (i / columns) * side, side, side);
    }
    return {};
}

// The checkerboard makes transparent parts of a frame visible. Every second band of 16 pixels
// starts 16 pixels further right.
void checker(QPainter &p, const QRect &r)
{
    p.fillRect(r, QColor(0xf7, 0xf3, 0xec));
    for (int y = r.top(); y < r.bottom(); y += 16)
        for (int x = r.left() + ((y - r.top()) / 16 % 2) * 16; x < r.right(); x += 32)
            p.fillRect(QRect(x, y, 16, 16).intersected(r), QColor(0xec, 0xe6, 0xdc));
}

} // namespace

void writePreview(const QString &bundleDir, const QString &pngPath)
{
    struct Row
    {
        QString module, id, title;
        QJsonObject clip;
        int side;
    };
    QList<Row> rows;
    for (const QString &module : TobrinResources::ContentContract::packNames()) {
        const QJsonObject manifest = QJsonDocument::fromJson(readAll(bundleDir + u'/' + module
                                                                     + QStringLiteral("/manifest.json")))
                                         .object();
        const int side = manifest.value(QStringLiteral("frameWidth")).toInt();
        const QJsonObject clips = manifest.value(QStringLiteral("clips")).toObject();
        // QJsonObject iterates in key order, so the rows of a pack come out sorted by clip id.
        for (auto it = clips.begin(); it != clips.end(); ++it)
            rows.append({module, it.key(), it.value().toObject().value(QStringLiteral("title")).toString(),
                         it.value().toObject(), side});
    }
    const int roomW = kRoomWidth / 4;
    const int roomH = kRoomHeight / 4;
    const int width = kLabelW + kPerRow * (kShown + 4);
    // The extra 60 covers the 10 above the rows, the 20 before the rooms and the captions, which
    // end 26 below them: 56 in all.
    const int height = int(rows.size()) * kRowH + roomH + 60;
    QImage sheet(width, height, QImage::Format_RGB32);
    sheet.fill(QColor(0xfb, 0xf8, 0xf2));
    QPainter p(&sheet);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QFont font = p.font();
    font.setPixelSize(20);
    p.setFont(font);
    int y = 10;
    for (const Row &row : rows) {
        const int n = row.clip.value(QStringLiteral("frameCount")).toInt();
        p.setPen(QColor(0x5a, 0x3a, 0x2a));
        p.drawText(QRect(10, y, kLabelW - 20, kShown), Qt::AlignVCenter | Qt::TextWordWrap,
                   row.module + u'\n' + row.id + u'\n' + row.title + QStringLiteral("\n%1 帧").arg(n));
        const int shown = std::min(n, kPerRow);
        for (int k = 0; k < shown; ++k) {
            // Spreads the shown frames over the whole clip: 20 frames give 0, 2, 5, 7, 10, 12, 15
            // and 17. A clip of up to 8 frames shows each one, and an empty clip gets just its
            // label.
            const int frame = shown == 1 ? 0 : int(qint64(k) * n / shown);
            const QRect cell(kLabelW + k * (kShown + 4), y, kShown, kShown);
            checker(p, cell);
            const QImage image = frameOf(bundleDir + u'/' + row.module, row.clip, frame, row.side);
            p.drawImage(cell, image);
            p.setPen(QColor(0xa0, 0x90, 0x80));
            p.drawText(cell.adjusted(4, 2, 0, 0), Qt::AlignLeft | Qt::AlignTop, QString::number(frame));
        }
        y += kRowH;
    }
    y += 20;
    int x = 10;
    for (const QString &w : weatherNames()) {
        const QImage room = QImage::fromData(readAll(bundleDir + QStringLiteral("/Rooms/farm-%1.png").arg(w)),
                                             "png");
        p.drawImage(QRect(x, y, roomW, roomH), room);
        p.setPen(QColor(0x5a, 0x3a, 0x2a));
        p.drawText(QRect(x, y + roomH + 2, roomW, 24), Qt::AlignCenter, w);
        x += roomW + 10;
    }
    p.end();
    if (!sheet.save(pngPath, "png"))
        TobrinCore::fail("cannot write the preview sheet");
}

} // namespace TobrinContent
