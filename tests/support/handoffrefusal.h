#pragma once

#include "software/softwareerrors.h"

#include <QString>
#include <QTest>

#include <exception>
#include <functional>

namespace TobrinTest {

// How a call of the hand-off ends: empty when it returns, "refused" for a
// plain refusal, or the cause and the item a HandoffRefusal names ("open
// <path>", "not ours <path>", "link <path>", "recovery <path>", "unusable
// <path>", "runtime taken <path>"). Any other
// exception fails the running test.
inline QString refusalOf(const std::function<void()> &call)
{
    using TobrinSoftware::RefusalCause;
    try {
        call();
        return {};
    } catch (const TobrinSoftware::HandoffRefusal &refusal) {
        switch (refusal.cause()) {
        case RefusalCause::OpenToOthers:
            return QStringLiteral("open ") + refusal.path();
        case RefusalCause::NotOurs:
            return QStringLiteral("not ours ") + refusal.path();
        case RefusalCause::SymbolicLink:
            return QStringLiteral("link ") + refusal.path();
        case RefusalCause::RecoveryPending:
            return QStringLiteral("recovery ") + refusal.path();
        case RefusalCause::UnusableFile:
            return QStringLiteral("unusable ") + refusal.path();
        case RefusalCause::RuntimeTaken:
            return QStringLiteral("runtime taken ") + refusal.path();
        }
        return QStringLiteral("unknown cause");
    } catch (const std::exception &error) {
        if (QByteArray(error.what()) != TobrinSoftware::kHandoffRejected)
            QTest::qFail(QByteArray(QByteArray("unexpected refusal: ") + error.what()).constData(), __FILE__,
                         __LINE__);
        return QStringLiteral("refused");
    }
}

} // namespace TobrinTest
