#pragma once
// The screen's fixed texts, read by QML as the singleton Texts: one entry per line of
// texts::ScreenTexts, under its name there (Texts.downloadButton, ...).
#include "pipeline/common/texts.h"

#include <QQmlPropertyMap>
#include <QtQml/qqmlregistration.h>

class UiTexts : public QQmlPropertyMap {
    Q_OBJECT
    QML_NAMED_ELEMENT(Texts)
    QML_SINGLETON

public:
    explicit UiTexts(QObject *parent = nullptr) : QQmlPropertyMap(this, parent)
    {
        for (const texts::ScreenText &entry : texts::ScreenTexts)
            insert(QLatin1String(entry.name), entry.text);
        freeze();
    }
};
