.pragma library

// Chinese labels for actions whose pack gives only their id as title.
const titles = {
    "dance": "跳舞",
    "dance_tobrin": "豆团舞",
    "dance_vesko": "维斯可舞",
    "drink": "喝水",
    "idle": "待机",
    "loosen_soil": "松土",
    "sow": "播种",
    "stretch": "伸展",
    "water": "浇水"
}

function label(action) {
    if (!action)
        return ""
    const title = action.title !== undefined ? String(action.title) : ""
    if (title !== "" && title !== action.id)
        return title
    return titles[action.id] !== undefined ? titles[action.id] : String(action.id)
}
