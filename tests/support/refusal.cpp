/*
 * Runs a call and reports an expected refusal as false, so a test can compare the outcome with
 * what it predicted.
 */
#include "refusal.h"

#include <QByteArray>
#include <QTest>

#include <exception>

namespace TobrinTest {

bool passesOrRefuses(const char *refusal, const std::function<void()> &call)
{
    try {
        call();
        return true;
    } catch (const std::exception &error) {
        if (QByteArray(error.what()) == refusal)
            return false;
        // qFail records the failure but does not leave the function, so a result is still needed.
        QTest::qFail(QByteArray("unexpected refusal: " + QByteArray(error.what())).constData(), __FILE__,
                     __LINE__);
        return false;
    }
}

} // namespace TobrinTest
