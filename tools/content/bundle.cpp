#include "tools/content/bundle.h"

#include "core/fail.h"
#include "tools/content/petart.h"
#include "tools/content/pngwriter.h"
#include "tools/content/roomart.h"
#include "tools/content/tunes.h"

#include "core/filesafety.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QPainter>
#include <QtConcurrent/QtConcurrentMap>

#include <functional>
#include <stdexcept>

namespace TobrinContent {

namespace {

// One row of eight frames a page, so the whole idle loop stays resident within
// the pet's frame budget (a page decode reserves two decoded copies plus the
// read limit). An action's first page holds two frames only: its first frame
// waits for that decode alone, and the next page decodes while they show.
constexpr int kLeadFrames = 2;
constexpr int kPageFrames = 8;

struct PageSpan
{
    int start;
    int count;
    QString file;
};

QList<PageSpan> pageSpans(const QString &action, int frameCount)
{
    QList<PageSpan> spans;
    for (int start = 0; start < frameCount;) {
        const int count = std::min(start == 0 ? kLeadFrames : kPageFrames, frameCount - start);
        spans.append({start, count,
                      QStringLiteral("%1-%2.png").arg(action).arg(spans.size(), 2, 10, QLatin1Char('0'))});
        start += count;
    }
    return spans;
}

QByteArray sha256Hex(const QByteArray &bytes)
{
    return TobrinCore::sha256(bytes).toHex();
}

struct PageJob
{
    Look look;
    QString action;
    int clipFrames;
    int start;
    int count;
    int columns;
};

// Art that reaches the cell edge gets cut off on screen; worth a warning.
QString edgesTouched(const QImage &frame)
{
    const int last = frame.width() - 1;
    QString edges;
    auto scan = [&](char name, auto pixelAt) {
        for (int i = 0; i <= last; ++i) {
            if (qAlpha(pixelAt(i))) {
                edges += QLatin1Char(name);
                return;
            }
        }
    };
    scan('t', [&](int i) { return frame.pixel(i, 0); });
    scan('b', [&](int i) { return frame.pixel(i, last); });
    scan('l', [&](int i) { return frame.pixel(0, i); });
    scan('r', [&](int i) { return frame.pixel(last, i); });
    return edges;
}

QByteArray renderPage(const PageJob &job)
{
    const int rows = (job.count + job.columns - 1) / job.columns;
    QImage page(job.columns * kFrameSide, rows * kFrameSide, QImage::Format_ARGB32_Premultiplied);
    page.fill(Qt::transparent); // unused cells stay fully transparent
    QPainter painter(&page);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    for (int i = 0; i < job.count; ++i) {
        const QImage frame = renderFrame(job.look, job.action, job.start + i, job.clipFrames);
        const QString edges = edgesTouched(frame);
        if (!edges.isEmpty())
            qWarning("tobrin-content: %s frame %d reaches the cell edge (%s)", qPrintable(job.action),
                     job.start + i, qPrintable(edges));
        painter.drawImage(QPoint((i % job.columns) * kFrameSide, (i / job.columns) * kFrameSide), frame);
    }
    painter.end();
    return encodePng(page);
}

struct Output
{
    QString path; // <module>/<name>
    std::function<QByteArray()> make;
    QByteArray bytes;
};

void writeFile(const QString &path, const QByteArray &bytes)
{
    const QString refused = TobrinCore::writeFileAtomically(QFileInfo(path).absoluteFilePath(), bytes);
    if (!refused.isEmpty())
        TobrinCore::fail(QStringLiteral("cannot write ") + path + QStringLiteral(": ") + refused);
}

QJsonObject manifestFor(const PackSpec &pack, const QMap<QString, QByteArray> &digests)
{
    QJsonObject clips;
    for (const ActionSpec &a : pack.actions) {
        QJsonObject clip;
        clip.insert(QStringLiteral("title"), a.title);
        if (!a.group.isEmpty())
            clip.insert(QStringLiteral("group"), a.group);
        clip.insert(QStringLiteral("frameCount"), a.frameCount);
        clip.insert(QStringLiteral("fps"), a.fps);
        clip.insert(QStringLiteral("loop"), a.loop);
        clip.insert(QStringLiteral("sortOrder"), a.sortOrder);
        if (a.hasSound)
            clip.insert(QStringLiteral("audio"), QString(a.id + QStringLiteral(".m4a")));
        if (a.breathRest >= 0)
            clip.insert(QStringLiteral("breathRestFrame"), a.breathRest);
        if (a.breathPeak >= 0)
            clip.insert(QStringLiteral("breathPeakFrame"), a.breathPeak);
        QJsonArray pages;
        for (const PageSpan &span : pageSpans(a.id, a.frameCount)) {
            QJsonObject entry;
            entry.insert(QStringLiteral("file"), span.file);
            entry.insert(QStringLiteral("sha256"),
                         QString::fromLatin1(digests.value(pack.module + u'/' + span.file)));
            entry.insert(QStringLiteral("startFrame"), span.start);
            entry.insert(QStringLiteral("frameCount"), span.count);
            entry.insert(QStringLiteral("columns"), span.count);
            pages.append(entry);
        }
        clip.insert(QStringLiteral("pages"), pages);
        clips.insert(a.id, clip);
    }
    QJsonObject groups;
    groups.insert(QStringLiteral("care"), QJsonObject{{QStringLiteral("title"), QStringLiteral("日常")}});
    groups.insert(QStringLiteral("dance"), QJsonObject{{QStringLiteral("title"), QStringLiteral("跳舞")}});
    groups.insert(QStringLiteral("farm"), QJsonObject{{QStringLiteral("title"), QStringLiteral("农活")}});

    QJsonObject manifest;
    manifest.insert(QStringLiteral("runtimeSchema"), 4);
    manifest.insert(QStringLiteral("frameWidth"), kFrameSide);
    manifest.insert(QStringLiteral("frameHeight"), kFrameSide);
    manifest.insert(QStringLiteral("pack_id"), pack.packId);
    manifest.insert(QStringLiteral("actionGroups"), groups);
    manifest.insert(QStringLiteral("clips"), clips);
    manifest.insert(QStringLiteral("triggers"),
                    QJsonObject{
                        {QStringLiteral("movementReminder"), QStringLiteral("stretch")},
                        {QStringLiteral("waterReminder"), QStringLiteral("drink")},
                    });
    return manifest;
}

void removeTree(const QString &path)
{
    QDir dir(path);
    if (dir.exists() && !dir.removeRecursively())
        TobrinCore::fail(QStringLiteral("cannot remove ") + path);
}

} // namespace

void writeBundle(const QString &outDir, const QString &headerPath, const QString &ffmpeg)
{
    const QList<PackSpec> packs = packSpecs();

    // Every file but the metadata, made in parallel; the biggest jobs first.
    QList<Output> outputs;
    for (const PackSpec &pack : packs) {
        for (const ActionSpec &a : pack.actions) {
            for (const PageSpan &span : pageSpans(a.id, a.frameCount)) {
                const PageJob job{pack.look, a.id, a.frameCount, span.start, span.count, span.count};
                outputs.append({pack.module + u'/' + span.file, [job] { return renderPage(job); }, {}});
            }
            if (a.hasSound) {
                const double seconds = a.frameCount / a.fps;
                Tune tune = Tune::Sway;
                if (a.id == QLatin1String("dance_tobrin"))
                    tune = pack.look == Look::Lively ? Tune::BeanBounce : Tune::BeanBounceLight;
                outputs.prepend(
                    {pack.module + u'/' + a.id + QStringLiteral(".m4a"),
                     [tune, seconds, ffmpeg] { return encodeM4a(ffmpeg, synthesize(tune, seconds)); },
                     {}});
            }
        }
    }
    for (const QString &w : weatherNames())
        outputs.append(
            {QStringLiteral("Rooms/farm-%1.png").arg(w), [w] { return encodePng(renderRoom(w)); }, {}});

    QtConcurrent::blockingMap(outputs, [](Output &o) { o.bytes = o.make(); });

    QMap<QString, QByteArray> files; // sorted by <module>/<name>
    QMap<QString, QByteArray> digests;
    for (const Output &o : outputs) {
        files.insert(o.path, o.bytes);
        digests.insert(o.path, sha256Hex(o.bytes));
    }
    for (const PackSpec &pack : packs) {
        const QString path = pack.module + QStringLiteral("/manifest.json");
        files.insert(path, QJsonDocument(manifestFor(pack, digests)).toJson(QJsonDocument::Indented));
    }
    files.insert(QStringLiteral("Rooms/scene.json"), sceneJson());

    // The revision names the content: a digest over every file's name and digest.
    QJsonObject entries;
    TobrinCore::Sha256 revision;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const QByteArray digest = sha256Hex(it.value());
        revision.addData(QByteArray(it.key().toUtf8() + '\n' + digest + '\n'));
        QJsonObject entry;
        entry.insert(QStringLiteral("encoding"), QStringLiteral("plain-metadata"));
        entry.insert(QStringLiteral("bytes"), it.value().size());
        entry.insert(QStringLiteral("sha256"), QString::fromLatin1(digest));
        entry.insert(QStringLiteral("plainBytes"), it.value().size());
        entry.insert(QStringLiteral("plainSHA256"), QString::fromLatin1(digest));
        entries.insert(it.key(), entry);
    }
    QJsonObject index;
    index.insert(QStringLiteral("format"), QStringLiteral("pet-tobrin.qt-protected-bundle"));
    index.insert(QStringLiteral("schemaVersion"), 1);
    index.insert(QStringLiteral("product"), QStringLiteral("pet-tobrin"));
    index.insert(QStringLiteral("contentRevision"), QString::fromLatin1(revision.result().toHex()));
    index.insert(QStringLiteral("modules"),
                 QJsonArray::fromStringList(TobrinResources::ContentContract::moduleNames()));
    index.insert(QStringLiteral("files"), entries);
    const QByteArray indexBytes = QJsonDocument(index).toJson(QJsonDocument::Indented);

    // Write beside the target, then swap it in.
    const QString target = QDir::cleanPath(QFileInfo(outDir).absoluteFilePath());
    const QString staging = target + QStringLiteral(".partial");
    removeTree(staging);
    for (const QString &module : TobrinResources::ContentContract::moduleNames()) {
        if (!QDir().mkpath(staging + u'/' + module))
            TobrinCore::fail("cannot create the bundle folder");
    }
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        writeFile(staging + u'/' + it.key(), it.value());
    writeFile(staging + QStringLiteral("/protected-index.json"), indexBytes);
    removeTree(target);
    if (!QDir().rename(staging, target))
        TobrinCore::fail("cannot move the bundle into place");

    const QByteArray header = "// Generated by tobrin-content. Do not edit.\n"
                              "#pragma once\n\n"
                              "namespace TobrinResources {\n\n"
                              "// SHA-256 of the built-in bundle's protected-index.json.\n"
                              "inline constexpr char kBundleIndexDigest[] = \""
        + sha256Hex(indexBytes)
        + "\";\n\n"
          "} // namespace TobrinResources\n";
    QFile existing(headerPath);
    if (existing.open(QIODevice::ReadOnly) && existing.readAll() == header)
        return;
    existing.close();
    QDir().mkpath(QFileInfo(headerPath).absolutePath());
    writeFile(headerPath, header);
}

} // namespace TobrinContent
