/*
 * Holds stateless checks and lookups on service data, the choice of service address and the texts
 * shown for error codes. The validate functions are built from the smaller checks and stop at the
 * first member that fails; they report only true or false, so the caller picks the error code.
 * JSON members are compared as typed values or read with a fallback, so a wrong type fails a check
 * and does not throw. Apart from tables and patterns built once on first use, nothing is kept
 * between calls.
 */
#include "social/socialchecks.h"

#include "socialbuildsettings.h"
#include "core/filesafety.h"

#include <QRegularExpression>

#include <cmath>

namespace PetSocial {

QUrl productionServiceOrigin()
{
    return QUrl(QStringLiteral(TOBRIN_SOCIAL_ORIGIN));
}

QUrl previewServiceOrigin()
{
    return QUrl(QStringLiteral(TOBRIN_SOCIAL_PREVIEW_ORIGIN));
}

QByteArray developmentCertificatePem()
{
    return QByteArray(TOBRIN_SOCIAL_DEV_CERTIFICATE_PEM);
}

// Fills in the two built-in origins; the three-argument form lets a caller supply its own pair.
QUrl effectiveServiceUrl(const QUrl &url)
{
    return effectiveServiceUrl(url, productionServiceOrigin(), previewServiceOrigin());
}

QUrl effectiveServiceUrl(const QUrl &url, const QUrl &production, const QUrl &preview)
{
    // Only an address equal to the production origin is replaced; one with an extra path passes
    // through unchanged. An empty preview is returned as it is, not swapped back for production.
    return url == production ? preview : url;
}

namespace {

// Service text shown inside a status: no NUL or control characters, at most
// 80 UTF-16 units, never half a surrogate pair.
QString printableCode(const QString &code)
{
    QString clean;
    // One more than the limit, because the loop below takes in an 81st unit before it stops.
    clean.reserve(qMin<qsizetype>(code.size(), 81));
    for (const QChar c : code) {
        if (c.category() == QChar::Other_Control)
            continue;
        clean.append(c);
        // Reaching 81 units proves the text is too long without walking the rest of it.
        if (clean.size() > 80)
            break;
    }
    if (clean.size() > 80) {
        clean.truncate(80);
        // If unit 80 is a high surrogate, its partner was unit 81 and has just been cut off, so
        // the half pair goes too and 79 units remain.
        if (clean.back().isHighSurrogate())
            clean.chop(1);
    }
    return clean;
}

} // namespace

QString statusText(const QString &code)
{
    static const QHash<QString, QString> texts = {
        {QStringLiteral("fresh_login_required"),
         QStringLiteral("删除账号前请退出并重新验证邮箱，验证后5分钟内再操作")},
        {QStringLiteral("invalid_code"), QStringLiteral("验证码无效或已过期")},
        {QStringLiteral("email"), QStringLiteral("请输入有效邮箱")},
        {QStringLiteral("registration_closed"), QStringLiteral("该邮箱尚未注册，内测注册需填写有效邀请码")},
        {QStringLiteral("rate_limited"), QStringLiteral("请求较频繁，请稍后重试")},
        {QStringLiteral("unauthorized"), QStringLiteral("登录已失效，请重新验证邮箱")},
        {QStringLiteral("not_authorized"), QStringLiteral("好友关系或捎话授权已变更")},
        {QStringLiteral("action_not_authorized"), QStringLiteral("对方尚未允许动作展示")},
        {QStringLiteral("activity_not_authorized"), QStringLiteral("对方尚未允许共同活动邀请")},
        {QStringLiteral("storage"), QStringLiteral("本机记录无法保存，操作未加入队列")},
        {QStringLiteral("credential_store"), QStringLiteral("系统安全存储不可用，未保存登录凭据")},
        {QStringLiteral("activity_latency"), QStringLiteral("连接延迟过大，本次共同活动已结束")},
        {QStringLiteral("send_expired"), QStringLiteral("待发送消息已超过24小时")},
        {QStringLiteral("action_expired"), QStringLiteral("舞蹈已超过两分钟，不再补发")},
        {QStringLiteral("protocol"), QStringLiteral("服务数据不符合当前协议")},
        {QStringLiteral("unavailable"), QStringLiteral("暂未连接，消息与待处理记录保留在本机")},
        {QStringLiteral("friend_unavailable"), QStringLiteral("好友码无效或当前不能添加")},
        {QStringLiteral("not_configured"), QStringLiteral("好友服务配置不可用，离线桌宠仍可使用")},
        {QStringLiteral("sign_out_first"), QStringLiteral("请先退出当前账号")},
        {QStringLiteral("queue_full"), QStringLiteral("待处理队列已满")},
        {QStringLiteral("invalid_input"), QStringLiteral("输入内容无效或超过限制")},
        {QStringLiteral("email_not_configured"), QStringLiteral("邮件服务尚未配置")},
        {QStringLiteral("mail_unavailable"), QStringLiteral("邮件发送失败，请稍后重试")},
    };
    // Looks the code up without inserting it. A code missing from the table still reaches the
    // user, cleaned and shortened, inside the general text below.
    const auto found = texts.constFind(code);
    if (found != texts.constEnd())
        return *found;
    return QStringLiteral("操作未完成（%1）").arg(printableCode(code));
}

QString credentialStatusText(const QString &kind)
{
    if (kind == QLatin1String("interaction-required"))
        return QStringLiteral(
            "本机登录凭据需要系统授权，已保留原凭据；离线桌宠仍可使用。请使用原签名版本或联系支持后重试");
    if (kind == QLatin1String("access-denied"))
        return QStringLiteral("系统拒绝访问本机登录凭据，原凭据已保留；离线桌宠仍可使用");
    if (kind == QLatin1String("corrupt"))
        return QStringLiteral("本机登录凭据格式损坏，已保留原数据并暂停覆盖；离线桌宠仍可使用");
    // Also the answer for any kind not named above, so a new kind gets a general text and never an
    // empty one.
    return QStringLiteral("本机登录凭据暂不可用，原数据已保留；离线桌宠仍可使用，可稍后重试");
}

// Accepts whole numbers from 0 to 2^53 - 1, the range in which a double holds each integer
// exactly. 0 and 1700000000000 pass; -1, 1.5 and 9007199254740992 fail, and so does the string
// "5".
bool isSafeInteger(const QJsonValue &value)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    return std::isfinite(number) && number >= 0 && number <= 9007199254740991.0
        && number == std::floor(number);
}

bool isOptionalSafeInteger(const QJsonValue &value)
{
    // A member that is absent or null passes, but one that is present with the wrong type still
    // fails.
    return value.isNull() || value.isUndefined() || isSafeInteger(value);
}

bool isBoundedString(const QJsonValue &value, int maximum, bool emptyAllowed)
{
    if (!value.isString())
        return false;
    const QString text = value.toString();
    // Empty text is settled here, so emptyAllowed alone decides it and the length limit plays no
    // part.
    if (text.isEmpty())
        return emptyAllowed;
    if (text.contains(QChar(0)))
        return false;
    // Counts code points, not UTF-16 units: an emoji stored as a surrogate pair counts as one
    // towards the maximum.
    return text.toUcs4().size() <= maximum;
}

bool isSessionToken(const QString &text)
{
    return TobrinCore::isSha256Hex(text);
}

QString sha256Hex(const QString &text)
{
    // The digest is taken over the UTF-8 bytes. The storage folder name in prepareStorage()
    // depends on it, so another encoding could lead to another folder.
    return TobrinCore::sha256Hex(text.toUtf8());
}

// Returns a copy of the first match, so changing it does not change the array. An element that is
// not an object reads as an empty one and cannot match; with no match the result is empty.
QJsonObject findObject(const QJsonArray &array, const QString &key, const QString &value)
{
    for (const QJsonValue &element : array) {
        const QJsonObject object = element.toObject();
        if (object.value(key) == QJsonValue(value))
            return object;
    }
    return {};
}

QString textOf(const QJsonObject &record, const char *key)
{
    return record.value(QLatin1String(key)).toString();
}

bool flagOf(const QJsonObject &record, const char *key)
{
    return record.value(QLatin1String(key)) == QJsonValue(true);
}

QString tokenOf(const QJsonObject &session)
{
    return textOf(session, "token");
}

QString serviceProduct()
{
    return QStringLiteral("pet-tobrin");
}

// Friend codes must already be upper case here, while requestFriend() also takes lower case from
// the user. The name has the same limit of 40 that updateProfile() applies before sending.
bool validateProfile(const QJsonObject &profile)
{
    static const QRegularExpression friendCode(QStringLiteral("\\A[A-F0-9]{16}\\z"));
    // A member that is not a string reads as "" and fails its pattern.
    return TobrinCore::isCanonicalUuid(profile.value(QLatin1String("id")).toString(),
                                       TobrinCore::NilUuid::Accepted)
        && TobrinCore::isCanonicalUuid(profile.value(QLatin1String("petID")).toString(),
                                       TobrinCore::NilUuid::Accepted)
        && isBoundedString(profile.value(QLatin1String("name")), 40, false)
        && friendCode.match(profile.value(QLatin1String("friendCode")).toString()).hasMatch()
        && profile.value(QLatin1String("characterID")) == QJsonValue(QStringLiteral("pemo"))
        && isBoundedString(profile.value(QLatin1String("appearance")), 100, false);
}

bool validateChallenge(const QJsonObject &challenge)
{
    // A version other than the number 1 is refused outright, and so is a missing one. expiresAt is
    // only checked for its form, not against the present time.
    return challenge.value(QLatin1String("version")) == QJsonValue(1)
        && TobrinCore::isCanonicalUuid(challenge.value(QLatin1String("challengeID")).toString(),
                                       TobrinCore::NilUuid::Accepted)
        && isSafeInteger(challenge.value(QLatin1String("expiresAt")))
        && isSafeInteger(challenge.value(QLatin1String("retryAfter")));
}

bool validateStoredSession(const QJsonObject &session)
{
    return session.value(QLatin1String("version")) == QJsonValue(1)
        && isSessionToken(session.value(QLatin1String("token")).toString())
        && isSafeInteger(session.value(QLatin1String("expiresAt")))
        && session.value(QLatin1String("profile")).isObject()
        && validateProfile(session.value(QLatin1String("profile")).toObject());
}

} // namespace PetSocial
