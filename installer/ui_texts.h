#pragma once
// The screen's fixed texts, read by QML as the singleton Texts.
#include "pipeline/texts.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

class UiTexts : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Texts)
    QML_SINGLETON
    Q_PROPERTY(QString windowTitle MEMBER m_windowTitle CONSTANT)
    Q_PROPERTY(QString chooseFolder MEMBER m_chooseFolder CONSTANT)
    Q_PROPERTY(QString selectedLocationLabel MEMBER m_selectedLocationLabel CONSTANT)
    Q_PROPERTY(QString downloadHint MEMBER m_downloadHint CONSTANT)
    Q_PROPERTY(QString downloadButton MEMBER m_downloadButton CONSTANT)
    Q_PROPERTY(QString chooseFolderHelp MEMBER m_chooseFolderHelp CONSTANT)
    Q_PROPERTY(QString chooseFolderFirst MEMBER m_chooseFolderFirst CONSTANT)
    Q_PROPERTY(QString downloadingTitle MEMBER m_downloadingTitle CONSTANT)
    Q_PROPERTY(QString extractingTitle MEMBER m_extractingTitle CONSTANT)
    Q_PROPERTY(QString openClientButton MEMBER m_openClientButton CONSTANT)
    Q_PROPERTY(QString openClientButtonLead MEMBER m_openClientButtonLead CONSTANT)
    Q_PROPERTY(QString openClientButtonName MEMBER m_openClientButtonName CONSTANT)
    Q_PROPERTY(QString closeButton MEMBER m_closeButton CONSTANT)
    Q_PROPERTY(QString folderMark MEMBER m_folderMark CONSTANT)
    Q_PROPERTY(QString copyDetails MEMBER m_copyDetails CONSTANT)
    Q_PROPERTY(QString detailsCopied MEMBER m_detailsCopied CONSTANT)

public:
    using QObject::QObject;

private:
    QString m_windowTitle = texts::WindowTitle;
    QString m_chooseFolder = texts::ChooseFolder;
    QString m_selectedLocationLabel = texts::SelectedLocationLabel;
    QString m_downloadHint = texts::DownloadHint;
    QString m_downloadButton = texts::DownloadButton;
    QString m_chooseFolderHelp = texts::ChooseFolderHelp;
    QString m_chooseFolderFirst = texts::ChooseFolderFirst;
    QString m_downloadingTitle = texts::DownloadingTitle;
    QString m_extractingTitle = texts::ExtractingTitle;
    QString m_openClientButton = texts::OpenClientButton;
    QString m_openClientButtonLead = texts::OpenClientButtonLead;
    QString m_openClientButtonName = texts::OpenClientButtonName;
    QString m_closeButton = texts::CloseButton;
    QString m_folderMark = texts::FolderMark;
    QString m_copyDetails = texts::CopyDetails;
    QString m_detailsCopied = texts::DetailsCopied;
};
