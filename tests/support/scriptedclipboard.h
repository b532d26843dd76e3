/*
 * Replaces the system clipboard with a script that the test and the backend share through one
 * pointer. The test changes the script directly or through copy(), and the backend answers from
 * its current state. One-shot hooks run at fixed points inside a read or write, which lets a test
 * make another program's copy land in the middle of it.
 */
#pragma once

#include "clipboardhistory.h"

#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace TobrinTest {

using TobrinStores::ClipboardBackend;
using TobrinStores::ClipboardRead;
using TobrinStores::ClipboardReadStatus;

// The clipboard as the test scripts it: another program "copies" by
// bumping the counter and setting the content the next read returns.
struct ClipboardScript
{
    std::optional<quint64> sequence = 1;
    ClipboardRead content{ClipboardReadStatus::Text, QStringLiteral("already there")};
    std::function<void()> duringRead; // before the content is taken
    std::function<void()> afterRead;  // after the content was taken
    std::function<void()> duringWrite;
    bool writeSucceeds = true;
    QStringList written;
    int reads = 0;

    void copy(const QString &text, ClipboardReadStatus status = ClipboardReadStatus::Text)
    {
        // A missing counter restarts at 1; otherwise 4 becomes 5.
        sequence = sequence.value_or(0) + 1;
        content = {status, text};
    }
};

class ScriptedBackend final : public ClipboardBackend
{
public:
    explicit ScriptedBackend(std::shared_ptr<ClipboardScript> script)
        : m_script(std::move(script))
    { }

    std::optional<quint64> sequenceNumber() override { return m_script->sequence; }

    ClipboardRead readText(quint64 expected, int maxChars) override
    {
        ++m_script->reads;
        // The hook is emptied before it runs, so it fires once and may install a successor for the
        // next read.
        if (m_script->duringRead)
            std::exchange(m_script->duringRead, {})();
        // Checked after duringRead, so a copy made by that hook turns this read into an empty
        // result.
        if (m_script->sequence != expected)
            return {};
        // Taken as a copy, so afterRead can change the script without altering this result.
        ClipboardRead read = m_script->content;
        if (read.text.size() > maxChars)
            read.text.clear();
        if (m_script->afterRead)
            std::exchange(m_script->afterRead, {})();
        return read;
    }

    bool writeText(const QString &text) override
    {
        // Failed attempts are recorded as well.
        m_script->written.append(text);
        if (m_script->writeSucceeds)
            m_script->copy(text);
        if (m_script->duringWrite)
            std::exchange(m_script->duringWrite, {})();
        return m_script->writeSucceeds;
    }

private:
    std::shared_ptr<ClipboardScript> m_script;
};

} // namespace TobrinTest
