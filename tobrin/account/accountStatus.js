.pragma library

// The social client words refusals and failures in these texts (and the
// unknown-code form "操作未完成（…）"); its other texts report progress or
// success. The account dialog draws the first kind in the error colour.
var failures = [
    "删除账号前请退出并重新验证邮箱，验证后5分钟内再操作",
    "验证码无效或已过期",
    "请输入有效邮箱",
    "该邮箱尚未注册，内测注册需填写有效邀请码",
    "请求较频繁，请稍后重试",
    "登录已失效，请重新验证邮箱",
    "好友关系或捎话授权已变更",
    "对方尚未允许动作展示",
    "对方尚未允许共同活动邀请",
    "本机记录无法保存，操作未加入队列",
    "系统安全存储不可用，未保存登录凭据",
    "连接延迟过大，本次共同活动已结束",
    "待发送消息已超过24小时",
    "舞蹈已超过两分钟，不再补发",
    "服务数据不符合当前协议",
    "暂未连接，消息与待处理记录保留在本机",
    "好友码无效或当前不能添加",
    "好友服务配置不可用，离线桌宠仍可使用",
    "请先退出当前账号",
    "待处理队列已满",
    "输入内容无效或超过限制",
    "邮件服务尚未配置",
    "邮件发送失败，请稍后重试",
    "请联网同步设备退出后再切换账号",
    "本机登录记录已变化，已暂停覆盖；请退出并重新打开应用",
    "退出尚未完成，原凭据已保留；待撤销会话已满，请联系支持"
]

function isFailure(text) {
    return failures.indexOf(text) >= 0 || text.indexOf("操作未完成（") === 0
        || text.indexOf("；退出尚未完成") >= 0
}
