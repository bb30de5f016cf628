/*
 * Shows a title, a tagline and a progress bar over a moving gradient, then replaces itself with
 * the welcome route. Three clocks start together in the constructor: m_controller drives the
 * column's fade, slide and progress, m_background triggers repaints that read its value, and
 * m_handOverTimer calls handOver(). buildColumn() makes the widgets once, applySizes() adapts them
 * to the compact or normal form, and placeColumn() positions them by hand on each entrance step
 * and resize. If the hand-over succeeds, revealWelcome() animates the new page, which owns that
 * animation and so does not depend on the splash.
 */
#include "pages/entry/splash_page.h"

#include "core/utils/async_task.h"
#include "ui/app_routes.h"
#include "ui/navigation_stack.h"
#include "ui/route_table.h"
#include "ui/theme_colors.h"
#include "widgets/rounded_panel.h"
#include "widgets/tiravend_loader.h"

#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QVBoxLayout>

#include <cmath>

const QString SplashPage::kTitle = QStringLiteral("Tiravend");
const QString SplashPage::kTagline = QStringLiteral("Votre point de vente simple, rapide et disponible meme hors ligne.");
const QString SplashPage::kPreparing = QStringLiteral("Preparation de votre espace...");

namespace {

constexpr int kMaxColumnWidth = 420;
// The bar counts in thousandths, so an entrance value of 0.5 shows as 500.
constexpr int kProgressSteps = 1000;

// Mixes each channel linearly: t = 0 gives a and t = 1 gives b. Alpha is not carried over, so the
// result is opaque.
QColor gradientBlend(const QColor& a, const QColor& b, qreal t)
{
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t);
}

QLabel* whiteLabel(const QString& text, const QString& name, qreal opacity)
{
    auto* label = new QLabel(text);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, ThemeColors::withOpacity(Qt::white, opacity));
    label->setPalette(palette);
    return label;
}

} // namespace

SplashPage::SplashPage(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("splashPage"));
    // Comes before the animations because onEntrance() uses the fade effect, the progress bar and
    // the column's layout.
    buildColumn();

    m_controller.setStartValue(0.0);
    m_controller.setEndValue(1.0);
    // The entrance takes 1650 ms, so it is complete 550 ms before the hand-over at 2200 ms.
    m_controller.setDuration(static_cast<int>(kEntranceDuration.count()));
    connect(&m_controller, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { onEntrance(value.toReal()); });

    // There and back in one loop: 0 → 1 → 0, forever while shown.
    m_background.setStartValue(0.0);
    m_background.setKeyValueAt(0.5, 1.0);
    m_background.setEndValue(0.0);
    // One loop lasts 7200 ms. The easing applies to the loop as a whole and maps its middle to
    // itself, so the value 1 is reached after 3600 ms.
    m_background.setDuration(static_cast<int>(2 * kBackgroundDuration.count()));
    m_background.setEasingCurve(QEasingCurve::InOutSine);
    m_background.setLoopCount(-1);
    connect(&m_background, &QVariantAnimation::valueChanged, this, [this] { update(); });

    connect(&m_handOverTimer, &ClockTimer::timeout, this, &SplashPage::handOver);
    // Puts the column in its starting state, transparent and lowered, without waiting for a first
    // animation step.
    onEntrance(0.0);
    m_controller.start();
    m_background.start();
    m_handOverTimer.start(kHandOverDelay);
}

SplashPage::~SplashPage() = default;

qreal SplashPage::entranceValue() const
{
    return m_controller.currentValue().toReal();
}

// The column is a direct child placed by placeColumn(), not by a layout of the page. This lets it
// slide without a layout pulling it back.
void SplashPage::buildColumn()
{
    m_column = new QWidget(this);
    m_column->setObjectName(QStringLiteral("splashColumn"));
    // One effect on the parent fades all the column's children together.
    m_fade = new QGraphicsOpacityEffect(m_column);
    m_column->setGraphicsEffect(m_fade);
    m_columnLayout = new QVBoxLayout(m_column);
    m_columnLayout->setContentsMargins(0, 0, 0, 0);

    m_card = new RoundedPanel;
    m_card->setObjectName(QStringLiteral("splashLoaderCard"));
    m_card->setColors(ThemeColors::withOpacity(Qt::white, 0.14), ThemeColors::withOpacity(Qt::white, 0.22));
    m_card->setRadius(24);
    // Left empty here; applySizes() reaches it through m_card->layout() to set the margins and add
    // the loader.
    new QVBoxLayout(m_card);

    m_title = whiteLabel(kTitle, QStringLiteral("splashTitle"), 1.0);
    m_tagline = whiteLabel(kTagline, QStringLiteral("splashTagline"), 0.9);
    m_status = whiteLabel(kPreparing, QStringLiteral("splashStatus"), 0.85);

    m_progress = new QProgressBar;
    m_progress->setObjectName(QStringLiteral("splashProgress"));
    m_progress->setRange(0, kProgressSteps);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(6);
    m_progress->setStyleSheet(QStringLiteral(
        "QProgressBar { background: rgba(255, 255, 255, 0.22); border: none; border-radius: 3px; }"
        "QProgressBar::chunk { background: white; border-radius: 3px; }"));

    m_columnLayout->addWidget(m_card, 0, Qt::AlignHCenter);
    m_columnLayout->addWidget(m_title);
    m_columnLayout->addWidget(m_tagline);
    m_columnLayout->addWidget(m_progress);
    m_columnLayout->addWidget(m_status);
    // Must stay last, as it uses the card's layout and the labels made above.
    applySizes();
}

void SplashPage::applySizes()
{
    const int loaderSize = m_compact ? 52 : 76;
    // The loader receives its size when constructed, so a change of form needs a new one. Deleting
    // it also takes it out of the card's layout, and on the first call the pointer is null, which
    // delete accepts.
    delete m_loader;
    m_loader = new TiravendLoader(std::nullopt, loaderSize, false, Qt::white);
    m_card->layout()->setContentsMargins(m_compact ? 12 : 18, m_compact ? 12 : 18, m_compact ? 12 : 18,
                                         m_compact ? 12 : 18);
    m_card->layout()->addWidget(m_loader);

    // Fonts made afresh set only size and weight: the family stays the theme's.
    QFont title;
    title.setPixelSize(m_compact ? 30 : 40);
    title.setWeight(QFont::Black);
    m_title->setFont(title);
    QFont tagline;
    tagline.setPixelSize(m_compact ? 13 : 15);
    tagline.setWeight(QFont::Medium);
    m_tagline->setFont(tagline);
    QFont status;
    status.setPixelSize(12);
    status.setWeight(QFont::DemiBold);
    m_status->setFont(status);
    m_columnLayout->setSpacing(m_compact ? 10 : 18);
}

void SplashPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Either dimension is enough: 360 by 640 is normal, while 360 by 639 is compact.
    const bool compact = width() < kCompactWidth || height() < kCompactHeight;
    // The loader and fonts are redone only when the form changes, not at each step of a resize.
    if (compact != m_compact) {
        m_compact = compact;
        applySizes();
    }
    // Runs after applySizes() because new fonts and margins change the column's height.
    placeColumn();
}

void SplashPage::placeColumn()
{
    // Keeps 16 pixels free on each side up to the maximum: a page 320 wide gives 288, one 1000
    // wide gives 420, and one narrower than 32 gives 0.
    const int columnWidth = std::max(0, std::min(width() - 32, kMaxColumnWidth));
    // The labels wrap, so the height depends on the width just computed.
    const int columnHeight = m_columnLayout->totalHeightForWidth(columnWidth);
    const qreal entrance = QEasingCurve(QEasingCurve::OutCubic).valueForProgress(entranceValue());
    // Slides up from a tenth of its own height; the column never scrolls.
    const int offset = qRound(0.1 * columnHeight * (1.0 - entrance));
    // With a page of 1000 by 800 and a column 300 high, x is 290 and y goes from 280 down to 250
    // as the entrance ends. A column taller than the page is pinned to the top, apart from the
    // slide, and cut to the page's height.
    m_column->setGeometry((width() - columnWidth) / 2, std::max(0, (height() - columnHeight) / 2) + offset,
                          columnWidth, std::min(columnHeight, height()));
}

// The bar follows the raw value while the opacity is eased: 0.5 gives 500 on the bar but an
// opacity of 0.75. The position is not taken from the argument, since placeColumn() reads the
// controller itself.
void SplashPage::onEntrance(qreal value)
{
    m_fade->setOpacity(QEasingCurve(QEasingCurve::OutQuad).valueForProgress(value));
    m_progress->setValue(qRound(value * kProgressSteps));
    placeColumn();
}

void SplashPage::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor primary = ThemeColors::primary(this);
    const QColor secondary = ThemeColors::secondary(this);
    const QColor surface = ThemeColors::surface(this);

    // The gradient's axis swings between the two diagonals.
    const qreal drift = m_background.currentValue().toReal();
    const QRectF area = rect();
    // On a page 1000 wide the axis runs from x = 0 to x = 1000 at drift 0, straight down the
    // middle at 0.5, and from x = 1000 to x = 0 at drift 1.
    QLinearGradient gradient(QPointF(area.width() * drift, 0), QPointF(area.width() * (1 - drift), area.height()));
    gradient.setColorAt(0.0, primary);
    gradient.setColorAt(0.55, gradientBlend(primary, secondary, 0.5));
    gradient.setColorAt(1.0, surface);
    painter.fillRect(area, gradient);

    const qreal large = m_compact ? 220 : 340;
    const qreal small = m_compact ? 170 : 260;
    // The offsets scale with the diameter: at 340 the centre lies 51 left of and 34 below the
    // corner, so part of the circle falls outside the page. Drift turns this circle from 18 to 26
    // degrees and the other from -24 to -32.
    _softCircle(painter, Qt::white, large, area.topRight() + QPointF(-large * 0.15, large * 0.1), 18 + 8 * drift);
    _softCircle(painter, Qt::white, small, area.bottomLeft() + QPointF(small * 0.1, -small * 0.15), -24 - 8 * drift);
}

void SplashPage::_softCircle(QPainter& painter, const QColor& color, qreal diameter, QPointF centre, qreal angle) const
{
    // Saving and restoring keeps this translation and rotation from affecting the next circle.
    painter.save();
    painter.translate(centre);
    painter.rotate(angle);
    // Brighter on one side: the rotation shows as the light moving round the circle.
    QLinearGradient fill(QPointF(-diameter / 2, 0), QPointF(diameter / 2, 0));
    fill.setColorAt(0.0, ThemeColors::withOpacity(color, 0.14));
    fill.setColorAt(1.0, ThemeColors::withOpacity(color, 0.03));
    painter.setPen(QPen(ThemeColors::withOpacity(color, 0.10), 1));
    painter.setBrush(fill);
    painter.drawEllipse(QPointF(0, 0), diameter / 2, diameter / 2);
    painter.restore();
}

void SplashPage::handOver()
{
    NavigationStack* stack = NavigationStack::of(this);
    // Closed, covered or with nowhere to go: the splash leaves things as they are.
    if (stack == nullptr || stack->currentPage() != this || !RouteTable::instance().contains(AppRoutes::welcome))
        return;
    launchDetached(stack->pushReplacementNamed(AppRoutes::welcome));
    // The push is not awaited, so the reveal happens only if the new page is already current here.
    // If the splash is still current, nothing is animated.
    if (QWidget* welcome = stack->currentPage(); welcome != nullptr && welcome != this)
        revealWelcome(welcome);
}

void SplashPage::revealWelcome(QWidget* page)
{
    // Fades in and rises from 2 % of its height; the page owns the animation.
    auto* effect = new QGraphicsOpacityEffect(page);
    effect->setOpacity(0.0);
    // The page takes ownership of the effect, which the handlers below reach through a plain
    // pointer until the animation finishes.
    page->setGraphicsEffect(effect);
    // Each step starts from these saved margins, so shifts do not add up and the last handler can
    // restore them exactly.
    const QMargins margins = page->contentsMargins();
    // A page 800 high starts 16 pixels low, and is 8 pixels low when the eased value reaches 0.5.
    const int rise = qRound(0.02 * page->height());
    auto* transition = new QVariantAnimation(page);
    transition->setObjectName(QStringLiteral("welcomeTransition"));
    transition->setStartValue(0.0);
    transition->setEndValue(1.0);
    transition->setDuration(static_cast<int>(kTransitionDuration.count()));
    transition->setEasingCurve(QEasingCurve::OutCubic);
    connect(transition, &QVariantAnimation::valueChanged, page, [effect, page, margins, rise](const QVariant& value) {
        const qreal t = value.toReal();
        effect->setOpacity(t);
        const int shift = qRound(rise * (1.0 - t));
        page->setContentsMargins(margins.left(), margins.top() + shift, margins.right(), margins.bottom());
    });
    connect(transition, &QVariantAnimation::finished, page, [page, margins] {
        page->setContentsMargins(margins);
        // Removing the effect also deletes it. That must wait for the end, because each value step
        // still sets its opacity.
        page->setGraphicsEffect(nullptr);
    });
    transition->start(QAbstractAnimation::DeleteWhenStopped);
}
