#pragma once

#include <QFont>
#include <QWidget>

class ElidingLabel;
class QAbstractButton;
class QVBoxLayout;

// The dashboard's card frame: full width, the theme's card colour (92 %
// opaque in the dark theme), corners of 24, a thin outline and a soft shadow
// below. Sections put their content in `content()` with their own spacing.
class DashboardCard final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DashboardCard)

public:
    static constexpr int kRadius = 24;
    static constexpr int kShadow = 4;

    explicit DashboardCard(int padding, QWidget* parent = nullptr);
    QVBoxLayout* content() const { return m_content; }

    // The panel colour the cards are filled with.
    static QColor panelColor(const QWidget* widget);
    // A bold title with a smaller muted subtitle under it.
    static QWidget* panelTitle(const QString& title, const QString& subtitle, QWidget* parent = nullptr);
    // A plain-text label of at most `maxLines` lines, the last cut with an ellipsis.
    static ElidingLabel* lines(const QString& text, int pixelSize, QFont::Weight weight, const QColor& color,
                               int maxLines, QWidget* parent);
    // Enter and Return run the button when it has the focus, as Space does.
    static void runOnEnter(QAbstractButton* button);
    // A centred muted message in place of a chart.
    static QWidget* emptyChart(const QString& message, int height, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* m_content;
};
