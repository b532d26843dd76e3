#pragma once

#include "core/filesafety.h"

#include <QByteArray>
#include <QString>

#include <stdexcept>

// Where the social session record is kept between runs. The record is
// encrypted with AES-256-GCM under a per-user key kept outside the data folder,
// so a copied data folder does not carry a usable session.
namespace PetSocial {

using TobrinCore::FileWriter;

class CredentialStore
{
public:
    virtual ~CredentialStore() = default;
    // The stored record, empty when there is none; throws on failure.
    virtual QByteArray read() = 0;
    // Stores the record; empty bytes remove it; throws on failure.
    virtual void write(const QByteArray &bytes) = 0;
};

class CredentialError : public std::runtime_error
{
public:
    enum Kind {
        InteractionRequired = 0,
        AccessDenied = 1,
        Corrupt = 2
    };
    explicit CredentialError(int kind)
        : std::runtime_error("credential storage operation failed")
        , kind(kind)
    { }
    int kind;
};

class CredentialVault : public CredentialStore
{
public:
    // keyFolder: the folder of "social-session.key"; empty means the user's
    // application data folder plus "/keys".
    explicit CredentialVault(const QString &storageDir, const QString &keyFolder = {});

    QByteArray read() override;
    void write(const QByteArray &bytes) override;

    QString filePath() const;
    static QString defaultKeyFolder();

    // Test seam: replaces the write into the record's save file, so a failing
    // flush can be produced where no disk fills up.
    void setWriterForTesting(FileWriter writer) { m_writer = std::move(writer); }

private:
    QString m_dir;
    QString m_scope;
    QString m_keyFolder;
    FileWriter m_writer;
};

// Empty when the file does not exist; else a regular, unlinked file of at most
// `limit` bytes. Throws "social storage unavailable".
QByteArray readBoundedFile(const QString &path, qint64 limit);
// Atomic owner-only replace through the core writer, synced before the
// rename; never leaves an empty or partial file behind. An empty writer
// writes the bytes as they are.
void writePrivateFile(const QString &path, const QByteArray &bytes, const FileWriter &writer = {});

} // namespace PetSocial
