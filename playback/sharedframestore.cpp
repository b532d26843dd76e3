/*
 * Decodes sprite pages and reads sounds, one job at a time on a worker thread, and keeps the
 * decoded cells within a byte budget shared by the registered instances. requestPages() and
 * requestAudio() record wishes; pump() picks the next job, startDecode() or startAudio() makes
 * room and runs it, and the watcher's handler delivers the result and pumps again. The worker gets
 * copies of the reader and of the page or file name, so it touches no member of the store. An
 * instance must be acquired before its requests count, and revoke() ends the store's work for
 * good.
 */
#include "playback/sharedframestore.h"

#include "core/filesafety.h"
#include "playback/playbacklog.h"
#include "playback/pngreader.h"

#include <QBuffer>
#include <QFutureWatcher>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace PetPlayback {

namespace {

constexpr qint64 kReadLimit = SharedFrameStore::kReadLimitBytes;
constexpr qint64 kAudioReservation = SharedFrameStore::kReadLimitBytes;
// Decoded size at four bytes per pixel, so a page may have up to 32,000,000 pixels.
constexpr qint64 kMaxAtlasBytes = 128'000'000;
// Decoded bytes too: 2048 by 2048 pixels fill it exactly, so a paged image 4096 wide can be at
// most 1024 high.
constexpr qint64 kMaxPageBytes = 16'777'216;
constexpr int kMaxPageSide = 4096;
// Budgeting clamps absurd descriptors so that the byte arithmetic cannot overflow.
constexpr qint64 kDimensionClamp = 1 << 20;

const QRegularExpression &pngName()
{
    static const QRegularExpression expression(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9][A-Za-z0-9_.-]*\\.png")));
    return expression;
}

const QRegularExpression &audioName()
{
    // Sound names match in either case, whereas a page name must end in a lower-case ".png".
    static const QRegularExpression expression(QRegularExpression::anchoredPattern(QStringLiteral(
                                                   "[A-Za-z0-9][A-Za-z0-9_.-]*\\.(m4a|wav|caf|aiff)")),
                                               QRegularExpression::CaseInsensitiveOption);
    return expression;
}

qint64 decodedBytes(const CatalogPage &page)
{
    const qint64 width = std::clamp<qint64>(page.width, 0, kDimensionClamp);
    const qint64 height = std::clamp<qint64>(page.height, 0, kDimensionClamp);
    // With both sides at the clamp this is 2^42, so startDecode() can double it and add the read
    // limit within 64 bits.
    return width * height * 4;
}

bool usableDescriptor(const CatalogPage &page, const ResourceReader &reader)
{
    // The signs are checked before the product below, since two negative sides would give a
    // positive pixel count.
    if (!reader || !pngName().match(page.file).hasMatch() || page.width < 1 || page.height < 1)
        return false;
    // Compared in pixels: the product of two ints fits in 64 bits, times 4 it may not.
    const qint64 pixels = qint64(page.width) * page.height;
    if (pixels > kMaxAtlasBytes / 4)
        return false;
    if (page.paged && (page.width > kMaxPageSide || page.height > kMaxPageSide || pixels > kMaxPageBytes / 4))
        return false;
    return true;
}

DecodedAtlas failed(const QString &error)
{
    return {QImage(), error};
}

} // namespace

// Turns each failure, a throw included, into an error text with a null image; startDecode() tells
// success from failure by that text alone.
DecodedAtlas decodeAtlasPage(const CatalogPage &page, const ResourceReader &reader)
{
    try {
        if (!usableDescriptor(page, reader))
            return failed(QStringLiteral("Invalid atlas descriptor"));
        const ReadResult read = reader(page.file, kReadLimit);
        if (!read.error.isEmpty())
            return failed(read.error);
        // The reader was told the limit, but what it returns is measured all the same.
        if (read.bytes.isEmpty() || read.bytes.size() > kReadLimit)
            return failed(QStringLiteral("Atlas read size invalid"));
        if (page.paged) {
            // A digest the reader already worked out is reused. The comparison is by exact text,
            // so upper-case hex in page.sha256 would not match.
            const QString digest = read.sha256.isEmpty() ? TobrinCore::sha256Hex(read.bytes) : read.sha256;
            if (digest != page.sha256)
                return failed(QStringLiteral("Page plaintext digest mismatch"));
        }
        QBuffer buffer;
        buffer.setData(read.bytes);
        buffer.open(QIODevice::ReadOnly);
        PngReader imageReader(&buffer);
        imageReader.setDecideFormatFromContent(false);
        imageReader.setAutoTransform(false);
        // The size comes from the PNG header, so a page that differs from its descriptor is turned
        // down before its pixels are decoded.
        if (imageReader.size() != QSize(page.width, page.height) || imageReader.imageCount() != 1)
            return failed(QStringLiteral("PNG dimensions or image count invalid"));
        const QImage image = imageReader.read();
        if (image.isNull())
            return failed(QStringLiteral("PNG decode failed"));
        // visibleBox() reads alpha as the fourth byte of each pixel, which this format guarantees
        // on any byte order.
        QImage converted = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
        if (converted.isNull())
            return failed(QStringLiteral("PNG conversion failed"));
        return {converted, QString()};
    } catch (const std::exception &error) {
        return failed(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        // Readers throw standard exceptions only.
        qCWarning(lcPlayback, "A resource reader threw an unknown exception");
        return failed(QStringLiteral("Resource reader failed"));
    }
}

ReadResult readAudioFile(const ResourceReader &reader, const QString &file)
{
    ReadResult result;
    try {
        result = reader(file, kReadLimit);
        if (result.error.isEmpty() && (result.bytes.isEmpty() || result.bytes.size() > kReadLimit))
            result.error = QStringLiteral("Audio read size invalid");
    } catch (const std::exception &) {
        result.error = QStringLiteral("Audio resource read failed");
    } catch (...) {
        qCWarning(lcPlayback, "A resource reader threw an unknown exception");
        result.error = QStringLiteral("Audio resource read failed");
    }
    // A reader may return bytes along with an error; they are dropped so that a failure carries no
    // data.
    if (!result.error.isEmpty())
        result.bytes.clear();
    return result;
}

SharedFrameStore::SharedFrameStore(ResourceReader reader, const QString &contentIdentity, QObject *parent,
                                   quint64 budgetBytes)
    : QObject(parent)
    , m_reader(std::move(reader))
    , m_contentIdentity(contentIdentity)
    , m_budget(budgetBytes)
{
    // Throwing here means that pump() can count on a reader: only revoke() empties m_reader, and
    // after that pump() returns at once.
    if (!m_reader || m_contentIdentity.isEmpty() || m_contentIdentity.size() > 256 || m_budget == 0
        || m_budget > kMaxBudgetBytes)
        throw std::invalid_argument("Verified reader, content identity and finite budget required");
    m_pool.setMaxThreadCount(1);
    m_pool.setExpiryTimeout(1000);
}

SharedFrameStore::~SharedFrameStore()
{
    // Comes before the wait so that no further job starts and the running one, which holds its own
    // copy of the reader, can finish without being delivered.
    revoke();
    m_pool.waitForDone();
    // Results that finished during the wait must never be delivered.
    qDeleteAll(findChildren<QFutureWatcherBase *>(Qt::FindDirectChildrenOnly));
}

bool SharedFrameStore::acquireInstance(const QString &instanceID)
{
    // Acquiring is not counted: a second call with a held id fails, and one release ends the
    // registration.
    if (m_revoked || instanceID.trimmed().isEmpty() || instanceID.size() > 256
        || m_instances.contains(instanceID) || m_instances.size() >= kMaxInstances)
        return false;
    m_instances.insert(instanceID, {});
    return true;
}

void SharedFrameStore::releaseInstance(const QString &instanceID)
{
    if (!m_instances.remove(instanceID))
        return;
    m_audioRequests.remove(instanceID);
    // The last instance takes the cached pages with it. m_failures stays, so a page that failed is
    // not tried again for later instances.
    if (m_instances.isEmpty())
        m_entries.clear();
    // The wishes just removed may have been what held a waiting sound back.
    pump();
}

void SharedFrameStore::requestPages(const QString &instanceID, const QList<CatalogPage> &pages)
{
    if (m_revoked || !m_instances.contains(instanceID))
        return;
    // Replaces the earlier wishes: the page needed now, then the one that follows. Later pages in
    // the list are ignored, and an empty list withdraws the wishes.
    m_instances[instanceID] = pages.mid(0, 2);
    pump();
}

QString SharedFrameStore::pageError(const CatalogPage &page) const
{
    // An empty text means only that no failure is recorded; the page may not have been tried yet.
    return m_failures.value(page.key());
}

QImage SharedFrameStore::frameImage(const CatalogPage &page, int frame, int cellSize, QRect *visible)
{
    // The frame number is not relative to the page: with startFrame 8 and frameCount 4, frames 8
    // to 11 are accepted and frame 9 is cell 1. The sum is done in 64 bits so that it cannot
    // overflow.
    if (m_revoked || page.columns < 1 || cellSize < 1 || cellSize > 512 || frame < page.startFrame
        || qint64(frame) > qint64(page.startFrame) + page.frameCount - 1)
        return {};
    const auto entry = m_entries.find(page.key());
    // A page that is not loaded gives a null image and is not requested from here; that takes
    // requestPages().
    if (entry == m_entries.end())
        return {};
    QImage cell = cellOf(*entry, qint64(frame) - page.startFrame, cellSize);
    if (!cell.isNull()) {
        // Only a frame really handed out counts as use, which moves its page back in makeRoom()'s
        // order of eviction.
        entry->lastUse = ++m_useCounter;
        if (visible)
            *visible = entry->box;
    }
    return cell;
}

namespace {

// The smallest box, in cell coordinates, that holds every pixel with some
// alpha in any of the page's cells.
QRect visibleBox(const QImage &page, int cell, int columns, int cells)
{
    // The bounds start inside out, so the first visible pixel sets all four. If there is none,
    // right stays at -1 and the box is empty.
    int left = cell, right = -1, top = cell, bottom = -1;
    for (int i = 0; i < cells; ++i) {
        // Cells run row by row: with 4 columns, cell 5 lies in column 1 of row 1.
        const int x0 = cell * (i % columns);
        const int y0 = cell * (i / columns);
        for (int y = 0; y < cell; ++y) {
            const uchar *row = page.constScanLine(y0 + y) + 4 * x0;
            int first = 0;
            while (first < cell && row[4 * first + 3] == 0)
                ++first;
            if (first == cell)
                continue;
            // This search needs no lower bound, because it stops at the pixel found as first at
            // the latest.
            int last = cell - 1;
            while (row[4 * last + 3] == 0)
                --last;
            left = std::min(left, first);
            right = std::max(right, last);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

} // namespace

// Runs on the worker. All cells are cut to one box common to the page, so shared transparent
// margins take no memory and a single offset puts any frame back in place.
SharedFrameStore::Entry SharedFrameStore::keep(const CatalogPage &page, const QImage &decoded)
{
    Entry entry;
    // Cells are square, so the width alone gives their size: 1024 pixels in 4 columns make cells
    // of 256.
    entry.cell = page.columns > 0 ? decoded.width() / page.columns : 0;
    if (entry.cell < 1 || entry.cell > 512)
        return entry;
    // Only cells the decoded image holds whole are kept.
    const int cells = std::clamp(page.frameCount, 0, decoded.height() / entry.cell * page.columns);
    entry.box = visibleBox(decoded, entry.cell, page.columns, cells);
    entry.frames.reserve(cells);
    for (int i = 0; i < cells; ++i) {
        const QPoint origin(entry.cell * (i % page.columns), entry.cell * (i / page.columns));
        // copy() takes a null rectangle to mean the whole image, so it must be skipped for a fully
        // transparent page. The null images appended instead keep the list as long as the number
        // of cells.
        QImage frame = entry.box.isEmpty() ? QImage() : decoded.copy(entry.box.translated(origin));
        frame.convertTo(QImage::Format_ARGB32_Premultiplied);
        entry.bytes += frame.sizeInBytes();
        entry.frames.append(frame);
    }
    return entry;
}

QImage SharedFrameStore::cellOf(const Entry &entry, qint64 index, int cellSize)
{
    // Only the page's own cell size is served; nothing is scaled. frameImage() has already ruled
    // out a negative index.
    if (cellSize != entry.cell || index >= entry.frames.size())
        return {};
    QImage cell(cellSize, cellSize, QImage::Format_ARGB32_Premultiplied);
    if (cell.isNull())
        return {};
    // A new QImage is uninitialised, and the copy below fills only the box.
    cell.fill(Qt::transparent);
    const QImage &cut = entry.frames.at(index);
    const qsizetype rowBytes = qsizetype(cut.width()) * 4;
    // Row 0 of the cut lands in row box.y(), box.x() pixels from the left. Both images have the
    // same 32-bit format, so rows can be copied as bytes; a null cut has no rows and leaves the
    // cell transparent.
    for (int y = 0; y < cut.height(); ++y)
        std::memcpy(cell.scanLine(entry.box.y() + y) + 4 * entry.box.x(), cut.constScanLine(y), rowBytes);
    return cell;
}

void SharedFrameStore::requestAudio(const QString &instanceID, const QString &file, qulonglong generation)
{
    if (m_revoked || !m_instances.contains(instanceID))
        return;
    if (!audioName().match(file).hasMatch()) {
        // Emitted before this call returns, so the receiver must be ready for an answer while it
        // is still asking.
        Q_EMIT audioReady(instanceID, generation, QByteArray(), QStringLiteral("Audio basename invalid"));
        return;
    }
    // Takes the place of a request still waiting for this instance, which then gets no answer. One
    // already being read is still announced, under its own generation number.
    m_audioRequests.insert(instanceID, {file, generation});
    pump();
}

void SharedFrameStore::cancelAudio(const QString &instanceID)
{
    // Reaches only a request that is still waiting; a read in progress still ends in audioReady.
    m_audioRequests.remove(instanceID);
}

bool SharedFrameStore::isRevoked() const
{
    return m_revoked;
}

void SharedFrameStore::revoke()
{
    if (m_revoked)
        return;
    // The flag and the cleared state come before the signal, so a slot that calls back finds the
    // store already closed.
    m_revoked = true;
    // Marks a job still running as outdated, so its handler discards the result.
    ++m_generation;
    m_instances.clear();
    m_audioRequests.clear();
    m_entries.clear();
    m_failures.clear();
    m_reader = nullptr;
    Q_EMIT revoked();
}

QJsonObject SharedFrameStore::diagnostics() const
{
    QJsonObject object;
    object.insert(QStringLiteral("schema"), QStringLiteral("pet-frame-store/v1"));
    object.insert(QStringLiteral("contentIdentity"), m_contentIdentity);
    // Counts are stored as double, which holds whole numbers exactly up to 2^53.
    object.insert(QStringLiteral("instances"), double(m_instances.size()));
    object.insert(QStringLiteral("entries"), double(m_entries.size()));
    object.insert(QStringLiteral("residentBytes"), double(residentBytes()));
    object.insert(QStringLiteral("residentBudgetBytes"), double(m_budget));
    object.insert(QStringLiteral("activeReservationBytes"), double(m_activeReservation));
    object.insert(QStringLiteral("peakResidentBytes"), double(m_peakResident));
    object.insert(QStringLiteral("peakStoreReservationBytes"), double(m_peakStoreReservation));
    object.insert(QStringLiteral("peakLegacyTransientAllowanceBytes"), double(m_peakLegacyAllowance));
    object.insert(QStringLiteral("decodes"), double(m_decodes));
    object.insert(QStringLiteral("staleResultsDiscarded"), double(m_staleResults));
    object.insert(QStringLiteral("decodeWorkers"), 1);
    object.insert(QStringLiteral("revoked"), m_revoked);
    object.insert(QStringLiteral("accounting"),
                  QStringLiteral("CPU atlas residency and store decode reservations; provider crypto "
                                 "buffers, per-instance detached frames/audio, GPU and Qt backing "
                                 "stores are additional"));
    return object;
}

void SharedFrameStore::pump()
{
    // The running job's handler pumps again when it ends, so a call made meanwhile can simply
    // return.
    if (m_busy || m_revoked)
        return;

    // Every instance's current page first, in instance order, then the pages that follow.
    QList<CatalogPage> wanted;
    // Removes duplicates and later shields these pages from eviction. If A wishes for pages 1 and
    // 2 and B for 2 and 3, the order is 1, 2, 3.
    QSet<QString> wantedKeys;
    for (int position = 0; position < 2; ++position) {
        for (const QList<CatalogPage> &wishes : std::as_const(m_instances)) {
            if (wishes.size() <= position)
                continue;
            const CatalogPage &page = wishes.at(position);
            const QString key = page.key();
            if (!wantedKeys.contains(key)) {
                wantedKeys.insert(key);
                wanted.append(page);
            }
        }
    }
    // A failed page does not count as missing, so it is not decoded again and does not hold sounds
    // back.
    const auto missing = [this](const QString &key) {
        return !m_entries.contains(key) && !m_failures.contains(key);
    };
    const auto candidate = std::find_if(wanted.cbegin(), wanted.cend(),
                                        [&missing](const CatalogPage &page) { return missing(page.key()); });
    const bool urgent = std::any_of(m_instances.cbegin(), m_instances.cend(),
                                    [&missing](const QList<CatalogPage> &wishes) {
                                        return !wishes.isEmpty() && missing(wishes.first().key());
                                    });

    // A sound waits only for pages some pet must show right now.
    if (!m_audioRequests.isEmpty() && !urgent)
        startAudio(wantedKeys);
    else if (candidate != wanted.cend())
        startDecode(*candidate, wantedKeys);
}

void SharedFrameStore::postPump()
{
    // Queued rather than called, so that a run of jobs failing for lack of room does not nest ever
    // deeper.
    QMetaObject::invokeMethod(
        this, [this] { pump(); }, Qt::QueuedConnection);
}

void SharedFrameStore::startAudio(const QSet<QString> &wantedKeys)
{
    const auto first = m_audioRequests.begin();
    // Key and request are copied because erase() invalidates the iterator.
    const QString instance = first.key();
    const AudioRequest request = first.value();
    m_audioRequests.erase(first);

    // The sound's size is unknown until it is read, so the full read limit is reserved.
    makeRoom(kAudioReservation, wantedKeys);
    if (!fits(kAudioReservation)) {
        Q_EMIT audioReady(instance, request.generation, QByteArray(),
                          QStringLiteral("Scene audio input budget exceeded"));
        postPump();
        return;
    }
    m_busy = true;
    m_activeReservation = kAudioReservation;
    m_peakStoreReservation = std::max(m_peakStoreReservation, residentBytes() + kAudioReservation);

    const quint64 jobGeneration = m_generation;
    auto *watcher = new QFutureWatcher<ReadResult>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, instance, request, jobGeneration] {
        watcher->deleteLater();
        // Released before the signal, so a slot that makes a request can start the next job at
        // once; the pump() at the end then finds the store busy and returns.
        m_busy = false;
        m_activeReservation = 0;
        const ReadResult result = watcher->result();
        // The instance may have been released during the read; its sound is then dropped and
        // counted as stale.
        if (!m_revoked && jobGeneration == m_generation && m_instances.contains(instance))
            Q_EMIT audioReady(instance, request.generation, result.bytes, result.error);
        else
            ++m_staleResults;
        pump();
    });
    // The reader is captured by value, so revoke() can empty m_reader while the read goes on.
    watcher->setFuture(QtConcurrent::run(
        &m_pool, [reader = m_reader, file = request.file] { return readAudioFile(reader, file); }));
}

void SharedFrameStore::startDecode(const CatalogPage &page, const QSet<QString> &wantedKeys)
{
    const QString key = page.key();
    const qint64 decoded = decodedBytes(page);
    // During conversion the image as read and its converted copy exist together, beside the PNG
    // bytes. For 1024 by 1024 pixels that is 2 * 4,194,304 bytes plus the read limit.
    const qint64 reservation = 2 * decoded + kReadLimit;
    // A whole atlas is measured against its decoded size only; its transient
    // allowance is recorded for the diagnostics.
    const qint64 needed = page.paged ? reservation : decoded;
    makeRoom(needed, wantedKeys);
    if (!fits(needed)) {
        const QString error = QStringLiteral("Scene decode budget exceeded");
        // Recording the failure takes the page out of pump()'s search; without it the queued pump
        // would choose the same page again and again.
        m_failures.insert(key, error);
        Q_EMIT resourceFailed(key, error);
        postPump();
        return;
    }
    m_busy = true;
    ++m_decodes;
    m_activeReservation = reservation;
    m_peakStoreReservation = std::max(m_peakStoreReservation, residentBytes() + reservation);
    if (!page.paged)
        m_peakLegacyAllowance = std::max(m_peakLegacyAllowance, reservation - decoded);

    const quint64 jobGeneration = m_generation;
    struct Kept
    {
        Entry entry;
        QString error;
    };
    auto *watcher = new QFutureWatcher<Kept>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, key, jobGeneration] {
        watcher->deleteLater();
        m_busy = false;
        m_activeReservation = 0;
        Kept result = watcher->result();
        // A page nobody wishes for any more is not stored, even though it was decoded; a later
        // wish decodes it afresh.
        if (m_revoked || jobGeneration != m_generation || !isWished(key)) {
            ++m_staleResults;
        } else if (result.error.isEmpty()) {
            // Counts as a use, so a new page does not start out as the oldest in makeRoom().
            result.entry.lastUse = ++m_useCounter;
            m_entries.insert(key, result.entry);
            m_peakResident = std::max(m_peakResident, residentBytes());
            Q_EMIT resourceReady(key);
        } else {
            m_failures.insert(key, result.error);
            Q_EMIT resourceFailed(key, result.error);
        }
        pump();
    });
    // Cutting the cells on the worker too means the full page is freed there, and the store's
    // thread receives only the cut frames.
    watcher->setFuture(QtConcurrent::run(&m_pool, [page, reader = m_reader] {
        const DecodedAtlas decoded = decodeAtlasPage(page, reader);
        return decoded.error.isEmpty() ? Kept{keep(page, decoded.image), QString()} : Kept{{}, decoded.error};
    }));
}

// Evicts the least recently used page outside wantedKeys, one at a time, until the request fits.
// Wanted pages stay even when that leaves too little room, so the caller must ask fits() again.
void SharedFrameStore::makeRoom(qint64 needed, const QSet<QString> &wantedKeys)
{
    while (!fits(needed)) {
        auto victim = m_entries.end();
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            if (wantedKeys.contains(it.key()))
                continue;
            if (victim == m_entries.end() || it->lastUse < victim->lastUse)
                victim = it;
        }
        if (victim == m_entries.end())
            return;
        m_entries.erase(victim);
    }
}

bool SharedFrameStore::fits(qint64 needed) const
{
    // Filling the budget exactly is allowed. Only one job runs at a time and its reservation
    // arrives as needed, so m_activeReservation is not added.
    return residentBytes() + needed <= qint64(m_budget);
}

bool SharedFrameStore::isWished(const QString &key) const
{
    // Both wishes of an instance count, so a page asked for ahead of time is kept when it arrives.
    for (const QList<CatalogPage> &wishes : m_instances) {
        for (const CatalogPage &page : wishes) {
            if (page.key() == key)
                return true;
        }
    }
    return false;
}

qint64 SharedFrameStore::residentBytes() const
{
    // Summed afresh on each call, so inserting and evicting need no running total. The cut frames
    // are counted, not the size of the decoded page.
    qint64 total = 0;
    for (const Entry &entry : m_entries)
        total += entry.bytes;
    return total;
}

} // namespace PetPlayback
