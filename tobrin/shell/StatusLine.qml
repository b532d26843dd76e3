import QtQuick
import tobrin

// The first message that matters: errors first, then the farm's last status.
StatusText {
    id: line
    // The program's objects it uses; any may be null.
    property LocalTools localTools: null
    property FarmStore farmStore: null
    property TobrinApplication tobrinApp: null
    property TobrinDesktop desktopPet: null
    objectName: "statusLine"
    readonly property var errors: [
        localTools ? localTools.error : "",
        farmStore ? farmStore.error : "",
        tobrinApp ? tobrinApp.error : "",
        desktopPet ? desktopPet.message : ""
    ]
    readonly property string firstError: {
        for (let i = 0; i < errors.length; ++i)
            if (errors[i] !== "")
                return errors[i]
        return ""
    }
    isError: firstError !== "" || (farmStore !== null && !farmStore.healthy)
    text: firstError !== "" ? firstError : (farmStore ? farmStore.status : "")
    elide: Text.ElideRight
    wrapMode: Text.NoWrap
    maximumLineCount: 1
}
