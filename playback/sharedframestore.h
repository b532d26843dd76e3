#pragma once

#include "playback/packcatalog.h"
#include "playback/resourcereader.h"

#include <QImage>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QThreadPool>

namespace PetPlayback {

// A decoded atlas page, RGBA8888 premultiplied; a null image and an error
// text on failure.
struct DecodedAtlas
{
    QImage image;
    QString error;
};

// Reads and decodes one atlas page. Runs on the store's worker thread.
DecodedAtlas decodeAtlasPage(const CatalogPage &page, const ResourceReader &reader);

// Reads one action sound. Runs on the store's worker thread. Never throws;
// bytes are empty whenever the error is not.
ReadResult readAudioFile(const ResourceReader &reader, const QString &file);

// The page and sound cache of one action pack, shared by the pets that play
// it. Pages are read and decoded one at a time on a private worker thread and
// kept within a byte budget; everything else happens on the owner's thread.
class SharedFrameStore : public QObject
{
    Q_OBJECT

public:
    static constexpr quint64 kMaxBudgetBytes = 536'870'912;
    static constexpr qint64 kReadLimitBytes = 33'554'432;
    static constexpr int kMaxInstances = 8;

    // Throws std::invalid_argument for an empty reader, an identity outside
    // 1..256 characters or a budget outside 1..kMaxBudgetBytes.
    SharedFrameStore(ResourceReader reader, const QString &contentIdentity, QObject *parent,
                     quint64 budgetBytes);
    ~SharedFrameStore() override;

    bool acquireInstance(const QString &instanceID);
    void releaseInstance(const QString &instanceID);
    // The first page is needed now, the second next; further pages are ignored.
    void requestPages(const QString &instanceID, const QList<CatalogPage> &pages);
    QString pageError(const CatalogPage &page) const;
    // A detached copy of one frame cell, at the page's own cell size, of a
    // resident page, ARGB32 premultiplied, or a null image. `visible`, when
    // given, receives the part of the cell where any of the page's frames has
    // a pixel that is not fully transparent (empty when none has).
    QImage frameImage(const CatalogPage &page, int frame, int cellSize, QRect *visible = nullptr);
    void requestAudio(const QString &instanceID, const QString &file, qulonglong generation);
    void cancelAudio(const QString &instanceID);
    bool isRevoked() const;
    QString contentIdentity() const { return m_contentIdentity; }
    void revoke();
    QJsonObject diagnostics() const;

Q_SIGNALS:
    void resourceReady(const QString &key);
    void resourceFailed(const QString &key, const QString &error);
    void audioReady(const QString &instance, qulonglong generation, const QByteArray &bytes,
                    const QString &error);
    void revoked();

private:
    // A resident page: the frames of the cells it holds whole, each cut to
    // the box that holds every visible pixel of the page and converted once
    // to the painter's ARGB32 premultiplied. The budget counts what is kept,
    // the cut frames; the whole decoded page is only reserved while it decodes.
    struct Entry
    {
        QList<QImage> frames;
        QRect box;
        int cell = 0;
        qint64 bytes = 0;
        quint64 lastUse = 0;
    };
    static Entry keep(const CatalogPage &page, const QImage &decoded);
    static QImage cellOf(const Entry &entry, qint64 index, int cellSize);
    struct AudioRequest
    {
        QString file;
        quint64 generation = 0;
    };

    void pump();
    void postPump();
    void startAudio(const QSet<QString> &wantedKeys);
    void startDecode(const CatalogPage &page, const QSet<QString> &wantedKeys);
    void makeRoom(qint64 needed, const QSet<QString> &wantedKeys);
    bool fits(qint64 needed) const;
    bool isWished(const QString &key) const;
    qint64 residentBytes() const;

    ResourceReader m_reader;
    const QString m_contentIdentity;
    const quint64 m_budget;
    QMap<QString, QList<CatalogPage>> m_instances;
    QMap<QString, Entry> m_entries;
    QMap<QString, QString> m_failures;
    QMap<QString, AudioRequest> m_audioRequests;
    qint64 m_activeReservation = 0;
    qint64 m_peakResident = 0;
    qint64 m_peakStoreReservation = 0;
    qint64 m_peakLegacyAllowance = 0;
    quint64 m_generation = 1;
    quint64 m_useCounter = 0;
    quint64 m_decodes = 0;
    quint64 m_staleResults = 0;
    bool m_busy = false;
    bool m_revoked = false;
    QThreadPool m_pool;
};

} // namespace PetPlayback
