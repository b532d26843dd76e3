#pragma once

#include <QQuickItem>
#include <QString>

namespace AppTest {

// Searches the visual tree by object name, where repeaters put their delegates.
inline QQuickItem *findItem(QQuickItem *root, const QString &name)
{
    if (root->objectName() == name)
        return root;
    const QList<QQuickItem *> children = root->childItems();
    for (QQuickItem *child : children)
        if (QQuickItem *found = findItem(child, name))
            return found;
    return nullptr;
}

} // namespace AppTest
