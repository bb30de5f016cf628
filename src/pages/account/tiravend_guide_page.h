#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <optional>

class QBoxLayout;

// One chapter of the built-in manual.
struct GuideSectionData {
    QString number;
    QString title;
    QString summary;
    QString firstImage;
    QString secondImage;
    QStringList steps;
    std::optional<QString> note;
};

// The built-in user manual: fourteen chapters with two screenshots and
// numbered steps each, the end-of-day check-list and the help block. It reads
// no data; its only outside effect is opening the support links.
class TiravendGuidePage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TiravendGuidePage)

public:
    static constexpr int kSideBySideAbove = 700;
    static constexpr int kHeroImageHeight = 205;
    static constexpr int kChapterImageHeight = 245;
    static const QString kAssetFolder;

    explicit TiravendGuidePage(QWidget* parent = nullptr);

    static const QList<GuideSectionData>& sections();
    // The chapters' screenshots stand side by side (else stacked).
    bool imagesSideBySide() const { return m_sideBySide; }

    // Hands the address to the platform; a refusal is not reported.
    static void _openUrl(const QUrl& url);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void arrangeImages();

    QList<QBoxLayout*> m_imageRows;
    bool m_sideBySide = true;
};
