pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import tobrin

// "日程": the live work or rest status and the shift editor.
TabPage {
    id: tab
    objectName: "scheduleTab"
    // The schedule store; null disables the tab.
    property ScheduleStore store: null
    readonly property bool healthy: store !== null && store.healthy
    readonly property bool editing: store !== null && store.editing
    readonly property var status: store ? store.status : ({})
    readonly property int perPeriodPage: 10
    readonly property int perDatePage: 20
    readonly property var weekdayNames: ["日", "一", "二", "三", "四", "五", "六"]

    // What the editor looks at; the plan itself stays in the store.
    property string scope: "default"
    property int weekday: 1
    readonly property string key: scope === "default" ? "" : scope === "weekly" ? String(weekday) : dateField.text
    property var rows: []
    property bool overridden: false
    property var workdays: []
    property var dateKeys: []
    property int periodPage: 0
    property int datePage: 0
    readonly property int periodPages: Math.max(1, Math.ceil(rows.length / perPeriodPage))
    readonly property int datePages: Math.max(1, Math.ceil(dateKeys.length / perDatePage))

    function reload() {
        if (!tab.editing) {
            rows = []
            overridden = false
            workdays = []
            dateKeys = []
        } else {
            const draft = store.draft
            rows = store.periods(scope, key)
            overridden = scope !== "default" && store.hasOverride(scope, key)
            workdays = draft.weekdays || []
            dateKeys = Object.keys(draft.dateOverrides || {}).sort()
        }
        periodPage = Math.min(periodPage, periodPages - 1)
        datePage = Math.min(datePage, datePages - 1)
    }
    function beginEditing() {
        dateField.text = status.today || ""
        scope = "default"
        store.beginEditing()
    }
    function showDate(date) {
        dateField.text = date
        scope = "date"
    }
    function addPeriod() {
        if (store.addPeriod(scope, key))
            periodPage = periodPages - 1
    }

    onScopeChanged: { periodPage = 0; reload() }
    onKeyChanged: { periodPage = 0; reload() }
    Connections {
        target: tab.store
        function onDraftChanged() { tab.reload() }
    }

    SectionHeader { Layout.fillWidth: true; text: "工作与休息" }
    PlainLabel {
        objectName: "scheduleStatus"
        Layout.fillWidth: true
        text: tab.status.text || ""
        font.pixelSize: Theme.sizeTitle
        font.bold: true
    }
    Hint { Layout.fillWidth: true; text: "按本机时间计算，离线可用。只显示倒计时，不弹出系统通知。" }
    PrimaryButton {
        objectName: "scheduleEdit"
        visible: !tab.editing
        enabled: tab.healthy
        text: "编辑班次"
        onClicked: tab.beginEditing()
    }

    ColumnLayout {
        objectName: "scheduleEditor"
        Layout.fillWidth: true
        visible: tab.editing
        spacing: Theme.space3

        RowLayout {
            spacing: Theme.space2
            Repeater {
                model: [["默认", "default"], ["每周", "weekly"], ["按日期", "date"]]
                SecondaryButton {
                    required property var modelData
                    objectName: "scheduleScope-" + modelData[1]
                    text: modelData[0]
                    checked: tab.scope === modelData[1]
                    onClicked: tab.scope = modelData[1]
                }
            }
        }

        Flow {
            Layout.fillWidth: true
            visible: tab.scope === "default"
            spacing: 0
            Repeater {
                model: tab.weekdayNames
                CheckOption {
                    required property string modelData
                    required property int index
                    readonly property bool stored: tab.workdays.indexOf(index + 1) >= 0
                    objectName: "weekday-" + (index + 1)
                    leftPadding: Theme.space1
                    rightPadding: Theme.space2
                    spacing: Theme.space1
                    text: modelData
                    checked: stored
                    onToggled: {
                        tab.store.setWeekday(index + 1, checked)
                        checked = Qt.binding(() => stored)
                    }
                }
            }
        }

        ChoiceBox {
            objectName: "scheduleWeekdayPicker"
            Layout.preferredWidth: 172
            visible: tab.scope === "weekly"
            model: tab.weekdayNames.map((name) => "周" + name)
            currentIndex: tab.weekday - 1
            Accessible.name: "星期"
            onActivated: (index) => tab.weekday = index + 1
        }

        DateField {
            id: dateField
            objectName: "scheduleDateField"
            Layout.fillWidth: true
            visible: tab.scope === "date"
            placeholderText: "YYYY-MM-DD，例如 2026-10-04"
        }

        Hint {
            objectName: "scheduleOverrideLine"
            Layout.fillWidth: true
            visible: tab.scope !== "default"
            color: tab.overridden ? Theme.ok : Theme.inkSoft
            text: tab.overridden ? "此项已单独设置，优先于默认安排。" : "当前沿用安排；修改后会单独保存。"
        }
        Hint { Layout.fillWidth: true; text: "开始晚于结束表示跨夜；重叠或相接班次按连续工作计算。" }
        PlainLabel {
            objectName: "scheduleRestDay"
            Layout.fillWidth: true
            visible: tab.rows.length === 0
            color: Theme.inkSoft
            text: "没有班次（休息）"
        }

        Repeater {
            objectName: "periodRows"
            // A count rather than the rows themselves: an edit then updates the
            // rows in place instead of rebuilding them, which keeps the layout
            // from touching a delegate that is being destroyed.
            model: Math.max(0, Math.min(tab.perPeriodPage, tab.rows.length - tab.periodPage * tab.perPeriodPage))
            PeriodRow {
                required property int index
                Layout.fillWidth: true
                period: tab.rows[periodIndex] || ({ start: 0, end: 0, enabled: false })
                periodIndex: tab.periodPage * tab.perPeriodPage + index
                onChangeRequested: (start, end, enabled) =>
                    tab.store.updatePeriod(tab.scope, tab.key, periodIndex, start, end, enabled)
                onRemoveRequested: tab.store.removePeriod(tab.scope, tab.key, periodIndex)
            }
        }
        Pager {
            Layout.fillWidth: true
            visible: tab.periodPages > 1
            namePrefix: "periodPage"
            previousText: "上一组班次"
            nextText: "下一组班次"
            page: tab.periodPage
            pages: tab.periodPages
            onPageRequested: (page) => tab.periodPage = page
        }

        Flow {
            Layout.fillWidth: true
            spacing: Theme.space2
            SecondaryButton {
                objectName: "scheduleAddPeriod"
                text: "添加班次"
                onClicked: tab.addPeriod()
            }
            SecondaryButton {
                objectName: "scheduleSetRest"
                text: "设为休息"
                onClicked: tab.store.setRest(tab.scope, tab.key)
            }
            SecondaryButton {
                objectName: "scheduleInherit"
                visible: tab.scope !== "default"
                text: "恢复沿用"
                onClicked: tab.store.inherit(tab.scope, tab.key)
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            visible: tab.scope === "date"
            spacing: Theme.space2
            Hint { Layout.fillWidth: true; text: "把所选日期的班次（或休息）应用到一段日期，最多 365 天。" }
            RowLayout {
                Layout.fillWidth: true
                spacing: Theme.space2
                DateField {
                    id: rangeFirst
                    objectName: "scheduleRangeFirst"
                    Layout.fillWidth: true
                    placeholderText: "开始日期 YYYY-MM-DD"
                }
                DateField {
                    id: rangeLast
                    objectName: "scheduleRangeLast"
                    Layout.fillWidth: true
                    placeholderText: "结束日期 YYYY-MM-DD"
                }
            }
            SecondaryButton {
                objectName: "scheduleApplyRange"
                text: "应用到日期范围"
                onClicked: tab.store.applyDateRange(dateField.text, rangeFirst.text, rangeLast.text)
            }

            PlainLabel {
                Layout.fillWidth: true
                Layout.topMargin: Theme.space2
                text: "已单独安排的日期"
                font.bold: true
            }
            Repeater {
                model: tab.dateKeys.slice(tab.datePage * tab.perDatePage, (tab.datePage + 1) * tab.perDatePage)
                RowLayout {
                    id: dateRow
                    required property string modelData
                    Layout.fillWidth: true
                    spacing: Theme.space2
                    PlainLabel {
                        Layout.fillWidth: true
                        text: dateRow.modelData
                    }
                    SecondaryButton {
                        objectName: "dateView-" + dateRow.modelData
                        text: "查看"
                        onClicked: tab.showDate(dateRow.modelData)
                    }
                    SecondaryButton {
                        objectName: "dateInherit-" + dateRow.modelData
                        text: "沿用"
                        onClicked: tab.store.inherit("date", dateRow.modelData)
                    }
                }
            }
            Pager {
                Layout.fillWidth: true
                visible: tab.datePages > 1
                namePrefix: "datePage"
                previousText: "上一组日期"
                nextText: "下一组日期"
                page: tab.datePage
                pages: tab.datePages
                onPageRequested: (page) => tab.datePage = page
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: Theme.space2
            spacing: Theme.space2
            Item { Layout.fillWidth: true }
            SecondaryButton {
                objectName: "scheduleCancel"
                text: "取消"
                onClicked: tab.store.cancelEditing()
            }
            PrimaryButton {
                objectName: "scheduleSave"
                text: "保存安排"
                enabled: tab.healthy
                onClicked: tab.store.saveDraft()
            }
        }
    }

    StatusText {
        objectName: "scheduleError"
        Layout.fillWidth: true
        visible: text !== ""
        isError: true
        text: tab.store ? tab.store.error : ""
    }
}
