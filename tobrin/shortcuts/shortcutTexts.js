.pragma library

// The kinds and colours a shortcut can have, with their labels. Theme has
// the colours themselves.
var kinds = [
    { key: "website", name: "网址" },
    { key: "application", name: "应用" },
    { key: "folder", name: "文件夹" },
    { key: "file", name: "文件" }
]

var colours = [
    { key: "blue", name: "蓝色" },
    { key: "red", name: "红色" },
    { key: "orange", name: "橙色" },
    { key: "yellow", name: "黄色" },
    { key: "green", name: "绿色" },
    { key: "purple", name: "紫色" },
    { key: "gray", name: "灰色" }
]

// The store's messages after an operation that worked; every other message
// is a refusal or a failure.
var successes = ["已保存。", "已请求系统打开所选项目。"]

function indexOfKey(list, key) {
    for (var i = 0; i < list.length; ++i) {
        if (list[i].key === key)
            return i
    }
    return -1
}

function groupName(groups, id) {
    for (var i = 0; i < groups.length; ++i) {
        if (groups[i].id === id)
            return groups[i].name
    }
    return ""
}

// The part of a path after its last slash or backslash.
function lastPart(path) {
    var cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"))
    return cut < 0 ? path : path.substring(cut + 1)
}
