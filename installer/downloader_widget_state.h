#pragma once
// The installer screen's one state object: every piece of installer data, the mutation
// step, the message banner and the actions the screen starts. The install itself is an
// InstallRun; this object turns its events into mutations and banners.
#include "installer/banner_entry.h"
#include "installer/installer_services.h"
#include "installer/run_indicator.h"
#include "pipeline/common/failure.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

class DownloaderWidgetState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // What the screen draws from; every one changes with the coalesced redraw.
    Q_PROPERTY(double _progress READ progress NOTIFY redrawn)
    Q_PROPERTY(QString _status READ status NOTIFY redrawn)
    Q_PROPERTY(bool hasSelectedDirectory READ hasSelectedDirectory NOTIFY redrawn)
    Q_PROPERTY(QString card READ cardName NOTIFY redrawn)
    Q_PROPERTY(bool extractionPhase READ extractionPhase NOTIFY redrawn)
    Q_PROPERTY(QString folderBoxText READ folderBoxText NOTIFY redrawn)
    Q_PROPERTY(QString selectedLocationText READ selectedLocationText NOTIFY redrawn)
    Q_PROPERTY(QString downloadInfo READ _formatDownloadInfo NOTIFY redrawn)
    Q_PROPERTY(QString speedText READ _formatSpeed NOTIFY redrawn)
    Q_PROPERTY(QString timeRemainingText READ _formatTimeRemaining NOTIFY redrawn)
    Q_PROPERTY(QString percentText READ percentText NOTIFY redrawn)
    // The banner lies on its own layer: it changes at once, without a redraw of the screen.
    Q_PROPERTY(BannerEntry *_overlayEntry READ overlayEntry NOTIFY overlayChanged)

public:
    explicit DownloaderWidgetState(QObject *parent = nullptr);
    DownloaderWidgetState(const InstallerServices &services, QObject *parent = nullptr);
    ~DownloaderWidgetState() override;

    struct Fields {
        bool isDownloading = false;
        bool isExtracting = false;
        double progress = 0.0;
        QString status;
        std::optional<QString> selectedDirectory;
        bool runUnderway = false; // a run from its start to its end, whatever its stage
    };

    bool isDownloading() const { return m_fields.isDownloading; }
    bool isExtracting() const { return m_fields.isExtracting; }
    double progress() const { return m_fields.progress; }
    QString status() const { return m_fields.status; }
    QString selectedDirectory() const { return m_fields.selectedDirectory.value_or(QString()); }
    bool hasSelectedDirectory() const { return m_fields.selectedDirectory.has_value(); }
    const Fields &fields() const { return m_fields; }
    const InstallerServices &services() const { return m_services; }
    BannerEntry *overlayEntry() const { return m_overlayEntry; }
    InstallRun *run() const { return m_run; }
    bool hasPendingRedraw() const { return m_redrawPending; }

    // The mutation step: assigns fields synchronously, then asks for one redraw.
    // Redraw requests made before the next turn of the event loop are served once.
    void setState(const std::function<void(Fields &)> &assign);

    // Screen texts.
    QString cardName() const;
    bool extractionPhase() const;
    QString folderBoxText() const;
    QString selectedLocationText() const;
    QString percentText() const;
    Q_INVOKABLE QString _formatPath(const QString &path) const;
    Q_INVOKABLE QString _checkLengthPath(const QString &path) const;
    Q_INVOKABLE QString _formatDownloadInfo() const;
    Q_INVOKABLE QString _formatSpeed() const;
    Q_INVOKABLE QString _formatTimeRemaining() const;
    static QString _formatTime(double seconds);
    QString shownInstallFolder() const;

    // Life on the screen: attached once before the first drawing, torn down with the screen.
    // Tearing down also cancels a run under way.
    Q_INVOKABLE void attach(QQuickItem *screen);
    Q_INVOKABLE void tearDown();

    // Banner.
    void _showPersistentMessage(const QString &message, std::optional<QColor> backgroundColor = std::nullopt,
                                bool isError = false);
    void _showError(const QString &message);
    Q_INVOKABLE void _removeOverlay();
    // Puts the run's details (run_details) on the clipboard; the banner stays and says so.
    Q_INVOKABLE void copyDetails();

    // Actions the screen starts; none of them fails to its caller.
    Q_INVOKABLE void _selectDirectory();
    Q_INVOKABLE void _downloadAndExtract();
    Q_INVOKABLE void _launchSAMP();
    Q_INVOKABLE void closeApplication();
    // Stops a run under way without a banner.
    void cancelRun();

signals:
    void redrawn();
    void overlayChanged();
    void bannerShown(BannerEntry *banner); // every banner as it goes up, for the record
    void runEnded();

private:
    void showBanner(const QString &message, const QColor &color, bool offersDetails);
    void showRunFailure(const QString &message);
    void flushRedraw();
    void showWelcome();
    void follow(InstallRun *run);
    void onRunEnded(InstallRun::End end, const std::optional<Failure> &failure);

    InstallerServices m_services;
    Fields m_fields;
    QPointer<BannerEntry> m_overlayEntry;
    bool m_mounted = false;
    bool m_redrawPending = false;
    bool m_welcomeScheduled = false;
    QStringList m_runWarnings; // on screen until the next run: the success banner does not replace them
    InstallRun *m_run = nullptr;
    // Made at the first run, once the screen's window exists.
    RunIndicatorFeed &indicator();
    QPointer<QQuickItem> m_screen;
    std::unique_ptr<RunIndicator> m_indicator;
    std::unique_ptr<RunIndicatorFeed> m_indicatorFeed;
};
