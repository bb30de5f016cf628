#pragma once

#include "core/utils/clock_timer.h"

#include <QVariantAnimation>
#include <QWidget>

#include <chrono>

class QGraphicsOpacityEffect;
class QLabel;
class QProgressBar;
class QVBoxLayout;
class RoundedPanel;
class TiravendLoader;

// The first screen: the product's name over a drifting gradient while the
// program settles, then, 2200 ms after it started, the welcome screen in its
// place (when that route exists and the splash is still the page shown).
class SplashPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SplashPage)

public:
    static constexpr std::chrono::milliseconds kEntranceDuration{1650};
    static constexpr std::chrono::milliseconds kBackgroundDuration{3600};
    static constexpr std::chrono::milliseconds kHandOverDelay{2200};
    static constexpr std::chrono::milliseconds kTransitionDuration{420};
    static constexpr int kCompactWidth = 360;
    static constexpr int kCompactHeight = 640;
    static const QString kTitle;
    static const QString kTagline;
    static const QString kPreparing;

    explicit SplashPage(QWidget* parent = nullptr);
    ~SplashPage() override;

    bool isCompact() const { return m_compact; }
    // The entrance's progress, 0 to 1 (the progress bar shows it).
    qreal entranceValue() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildColumn();
    void applySizes();
    void placeColumn();
    void onEntrance(qreal value);
    void handOver();
    void _softCircle(QPainter& painter, const QColor& color, qreal diameter, QPointF centre, qreal angle) const;
    static void revealWelcome(QWidget* page);

    QVariantAnimation m_controller;
    QVariantAnimation m_background;
    ClockTimer m_handOverTimer;
    QWidget* m_column = nullptr;
    QVBoxLayout* m_columnLayout = nullptr;
    QGraphicsOpacityEffect* m_fade = nullptr;
    RoundedPanel* m_card = nullptr;
    TiravendLoader* m_loader = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_tagline = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_status = nullptr;
    bool m_compact = false;
};
