/*
 * Talks to one fixed content service. A gateway holds a shared State with the endpoint and a
 * generation counter, and each session it opens remembers the generation of that moment. A fetch
 * checks the path, posts a small JSON request and hands the transport a callback comparing the two
 * numbers, so raising the counter ends transfers in flight and makes older sessions stale for
 * good. The production endpoint must pass a strict https check, while the factory accepts only a
 * loopback origin with an explicit port.
 */
#include "content/resourcegateway.h"
#include "content/resourcegateway_p.h"

#include "core/fail.h"
#include "core/filesafety.h"
#include "net/request.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUuid>

namespace TobrinUpdates {

namespace {

using TobrinCore::fail;

// The macro has to expand to a string literal, since QStringLiteral builds the string at compile
// time.
QString builtInEndpoint()
{
    return QStringLiteral(TOBRIN_CONTENT_ENDPOINT);
}

QString builtInHost()
{
    return QStringLiteral(TOBRIN_CONTENT_HOST);
}

// The \A and \z anchors match the whole string; a $ would also let a trailing newline through.
// Upper-case hex, or a digest of 63 characters, is refused.
bool isServedPath(const QString &path)
{
    static const QRegularExpression asset(QStringLiteral("\\Aassets/[a-f0-9]{64}\\z"));
    return path == QLatin1String("content/protected-v1.json") || asset.match(path).hasMatch();
}

// The instance id is random per gateway, so session identities differ between runs although the
// scope does not.
std::shared_ptr<ResourceSession::State> newState(const QUrl &endpoint)
{
    auto state = std::make_shared<ResourceSession::State>();
    state->instanceId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    state->endpoint = endpoint;
    return state;
}

} // namespace

// Compares for equality: a session opened at generation 1 is stale once the counter reads 2, while
// one without a state has nothing to go stale against.
bool ResourceSession::current() const
{
    return !m_state || m_state->generation.load() == m_generation;
}

void ResourceSession::requireCurrent() const
{
    if (!current())
        throw ResourceSessionChanged();
}

// Fails before any network use when the session has no state, the path is not served or the bound
// is negative; a bound of 0 passes on to the transport.
QByteArray ResourceSession::fetch(const QString &path, qint64 maxBytes, int clientBuild) const
{
    if (!m_state || !isServedPath(path) || maxBytes < 0)
        fail("Resource transport failed");
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("clientBuild"), clientBuild},
                                                      {QStringLiteral("path"), path}})
                                .toJson(QJsonDocument::Compact);
    // The callback owns a copy of the state, so the counter it reads stays valid even if the
    // gateway is destroyed during the transfer.
    const std::shared_ptr<State> state = m_state;
    const qint64 generation = m_generation;
    const ResourceResponse response = Internal::postResourceRequest(
        state->endpoint, QLatin1Char('/') + path, body, maxBytes,
        [state, generation] { return state->generation.load() == generation; },
        Internal::TransportLimits{state->transferTimeoutMs, state->pollMs});
    // Only a plain success is content; a refusal's body is not.
    if (response.status != 200)
        fail("Resource transport failed");
    return response.body;
}

ResourceGateway::ResourceGateway()
    : ResourceGateway(newState(Internal::checkContentEndpoint(builtInEndpoint(), builtInHost())))
{ }

// The hash covers the endpoint's exact spelling, so the same host with and without a trailing
// slash gives two scopes, and changing the prefix moves every cache to a new one.
ResourceGateway::ResourceGateway(std::shared_ptr<ResourceSession::State> state)
    : m_state(std::move(state))
{
    // Stable across runs: the cache partition of this service.
    m_scope = TobrinCore::sha256Hex(QByteArrayLiteral("tobrin-content-scope/v1\n")
                                    + m_state->endpoint.toString(QUrl::FullyEncoded).toUtf8());
}

// Sessions may outlive the gateway because they share its state; raising the counter here leaves
// them stale rather than dangling.
ResourceGateway::~ResourceGateway()
{
    invalidate();
}

void ResourceGateway::invalidate()
{
    ++m_state->generation;
}

// The generation is read at this call, so a session opened after an invalidate is current again
// while earlier ones stay stale.
std::shared_ptr<const ResourceSession> ResourceGateway::openSession() const
{
    return std::shared_ptr<const ResourceSession>(
        new ResourceSession(m_scope, m_state->instanceId, m_state, m_state->generation.load()));
}

ResourceResponse postResourceRequest(const QUrl &endpoint, const QString &path, const QByteArray &jsonBody,
                                     qint64 maxBytes, std::function<bool()> isCurrent)
{
    return Internal::postResourceRequest(endpoint, path, jsonBody, maxBytes, isCurrent, {});
}

namespace Internal {

// A port of -1 means none was written, so even an explicit 443 is refused. QUrl gives the host in
// lower case, so the expected host must be lower case too. An empty host never passes.
QUrl checkContentEndpoint(const QString &text, const QString &host)
{
    const QUrl url(text, QUrl::TolerantMode);
    const bool valid = url.isValid() && url.scheme() == QLatin1String("https") && !host.isEmpty()
        && url.host() == host && url.port() == -1 && url.userInfo().isEmpty() && !url.hasQuery()
        && !url.hasFragment() && (url.path().isEmpty() || url.path() == QLatin1String("/"));
    if (!valid)
        fail("Invalid fixed resource gateway");
    return url;
}

ResourceResponse postResourceRequest(const QUrl &endpoint, const QString &path, const QByteArray &jsonBody,
                                     qint64 maxBytes, const std::function<bool()> &isCurrent,
                                     const TransportLimits &limits)
{
    // An empty callback counts as not current and is caught before it could be called.
    if (!isCurrent || !isCurrent())
        fail("Resource authorization changed");
    TobrinNet::Request request;
    request.url = endpoint;
    // Replaces the endpoint's empty or "/" path. DecodedMode takes a percent sign literally
    // instead of as an escape.
    request.url.setPath(path, QUrl::DecodedMode);
    request.post = true;
    request.body = jsonBody;
    request.headers = {{"Content-Type", "application/json"}};
    request.maxBytes = maxBytes;
    request.timeLimitMs = limits.transferTimeoutMs;
    // Only the local services of the tests speak plain http.
    request.httpsOnly = !TobrinNet::isLoopback(endpoint);
    const TobrinNet::Outcome outcome = TobrinNet::run(request, isCurrent, limits.pollMs);
    // Asked before the outcome is looked at, so a cancelled transfer is reported as a changed
    // authorization and not as a transport failure, and a body that arrived too late is dropped.
    if (!isCurrent())
        fail("Resource authorization changed");
    if (outcome.failure == TobrinNet::Failure::TooLarge)
        fail("Resource response exceeds bound");
    if (outcome.failure == TobrinNet::Failure::Redirect)
        fail("Resource redirects are not allowed");
    // A refusal comes back with its body; the caller judges it.
    const bool refusal = outcome.failure == TobrinNet::Failure::Http && outcome.status == 403;
    if (outcome.failure != TobrinNet::Failure::None && !refusal)
        fail("Resource transport failed");
    return ResourceResponse{outcome.body, outcome.status};
}

// Unlike the production check, this one needs an explicit port and the literal address; the name
// localhost is refused.
std::shared_ptr<ResourceGateway> GatewayFactory::local(const QUrl &origin, TransportLimits limits)
{
    const bool valid = (origin.scheme() == QLatin1String("http") || origin.scheme() == QLatin1String("https"))
        && origin.host() == QLatin1String("127.0.0.1") && origin.port() > 0 && origin.userInfo().isEmpty()
        && !origin.hasQuery() && !origin.hasFragment()
        && (origin.path().isEmpty() || origin.path() == QLatin1String("/"));
    if (!valid)
        fail("Invalid fixed resource gateway");
    auto state = newState(origin);
    state->transferTimeoutMs = limits.transferTimeoutMs;
    state->pollMs = limits.pollMs;
    return std::shared_ptr<ResourceGateway>(new ResourceGateway(std::move(state)));
}

} // namespace Internal

} // namespace TobrinUpdates
