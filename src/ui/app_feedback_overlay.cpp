/*
 * Paints a feedback card and runs its life from appearing to closing. One number between 0 and 1,
 * the appearance, drives both the opacity and the vertical slide of the body, and setAppearance()
 * is the single place that applies it. The display timer and the action button both end in
 * dismiss(), which plays that number back to 0 and starts a second timer that calls the close
 * handler. The card does not delete itself: the handler receives its pointer and decides what
 * happens next.
 */
#include "ui/app_feedback_overlay.h"

#include "core/utils/async_task.h"
#include "ui/box_layouts.h"
#include "ui/eliding_label.h"
#include "ui/pixel_font.h"
#include "ui/theme_colors.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

namespace {

constexpr int kDiscSize = 44;
constexpr int kGlyphSize = 18;
constexpr int kCornerRadius = 10;
// Share of the card's height by which the body starts too low before it slides up.
constexpr qreal kSlideFraction = 0.2;
// Height of the strip kept free under the card for its shadow; the layout's bottom margin and the
// painted path must both allow for it.
constexpr qreal kShadowDepth = 2;

// The left and right colours of the disc's gradient.
struct TypeStyle {
    QColor from;
    QColor to;
};

TypeStyle styleOf(FeedbackType type)
{
    switch (type) {
    case FeedbackType::success:
        return {QColor(0x0F, 0xCF, 0x8B), QColor(0x15, 0xC3, 0x9A)};
    case FeedbackType::error:
        return {QColor(0xFF, 0x6B, 0x6B), QColor(0xE7, 0x3C, 0x3C)};
    case FeedbackType::warning:
        return {QColor(0xFF, 0xB7, 0x4D), QColor(0xFF, 0xA7, 0x26)};
    case FeedbackType::info:
        return {QColor(0x64, 0xB5, 0xF6), QColor(0x42, 0xA5, 0xF5)};
    case FeedbackType::sync:
        return {QColor(0x8A, 0x56, 0xFF), QColor(0x00, 0xC9, 0xFF)};
    }
    // Reached only by a value outside the enumerators. The switch has no default, so compilers can
    // warn when a new type lacks its colours.
    return {};
}

// The white glyph of each type, drawn in an 18 × 18 box.
void paintGlyph(QPainter& painter, FeedbackType type, const QRectF& box)
{
    QPen pen(Qt::white, 2.2);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Maps fractions of the box to painter coordinates: with the box at 13 and 18 wide, x = 0.5
    // gives 13 + 9 = 22.
    const auto at = [&box](qreal x, qreal y) { return QPointF(box.left() + x * box.width(), box.top() + y * box.height()); };
    switch (type) {
    case FeedbackType::success:
        painter.drawPolyline(QPolygonF({at(0.15, 0.55), at(0.4, 0.78), at(0.85, 0.25)}));
        break;
    case FeedbackType::error:
        painter.drawLine(at(0.2, 0.2), at(0.8, 0.8));
        painter.drawLine(at(0.8, 0.2), at(0.2, 0.8));
        break;
    case FeedbackType::warning: {
        painter.drawPolygon(QPolygonF({at(0.5, 0.08), at(0.95, 0.9), at(0.05, 0.9)}));
        painter.drawLine(at(0.5, 0.38), at(0.5, 0.6));
        // With the round cap, a single point is drawn as a dot as wide as the pen.
        painter.drawPoint(at(0.5, 0.76));
        break;
    }
    case FeedbackType::info:
        // The inset makes room for the outline, since half of the 2.2 pen falls outside the
        // ellipse's path.
        painter.drawEllipse(box.adjusted(1, 1, -1, -1));
        painter.drawLine(at(0.5, 0.45), at(0.5, 0.75));
        painter.drawPoint(at(0.5, 0.28));
        break;
    case FeedbackType::sync: {
        const QRectF ring = box.adjusted(2, 2, -2, -2);
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. The
        // two arcs cover 20 to 160 and 200 to 340 degrees, which leaves gaps at the sides for the
        // arrow heads; the second head is the first one mirrored through the centre.
        painter.drawArc(ring, 20 * 16, 140 * 16);
        painter.drawArc(ring, 200 * 16, 140 * 16);
        painter.drawPolyline(QPolygonF({at(0.05, 0.25), at(0.12, 0.42), at(0.3, 0.36)}));
        painter.drawPolyline(QPolygonF({at(0.95, 0.75), at(0.88, 0.58), at(0.7, 0.64)}));
        break;
    }
    }
}

class IconDisc final : public QWidget {
public:
    IconDisc(FeedbackType type, QWidget* parent)
        : QWidget(parent)
        , m_type(type)
    {
        setFixedSize(kDiscSize, kDiscSize);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const TypeStyle style = styleOf(m_type);
        QLinearGradient gradient(rect().topLeft(), rect().topRight());
        gradient.setColorAt(0, style.from);
        gradient.setColorAt(1, style.to);
        painter.setPen(Qt::NoPen);
        painter.setBrush(gradient);
        painter.drawEllipse(rect());
        // Centres the glyph: (44 - 18) / 2 = 13 on each side.
        const qreal offset = (kDiscSize - kGlyphSize) / 2.0;
        paintGlyph(painter, m_type, QRectF(offset, offset, kGlyphSize, kGlyphSize));
    }

private:
    FeedbackType m_type;
};

// The card's rounded background. Drawn opaque (the surface under the type's
// tint) so that it stays readable over any page.
class CardBody final : public QWidget {
public:
    CardBody(FeedbackType type, QWidget* parent)
        : QWidget(parent)
        , m_type(type)
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The half pixels put the 1-pixel outline on whole pixels. In a body 60 high the path runs
        // from 0.5 to 57.5, and its shadow, 2 lower, still ends inside at 59.5.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -kShadowDepth - 0.5), kCornerRadius, kCornerRadius);
        // The shadow goes first, so that the opaque card covers all of it but the lower edge.
        painter.fillPath(path.translated(0, kShadowDepth), QColor(0, 0, 0, 28));
        painter.fillPath(path, ThemeColors::card(this));
        // Only info and sync cards are tinted, and only in the light theme; the other cards keep
        // the plain surface.
        if (!ThemeColors::isDark(this) && m_type == FeedbackType::info)
            painter.fillPath(path, ThemeColors::withOpacity(ThemeColors::primary(this), 0.08));
        if (!ThemeColors::isDark(this) && m_type == FeedbackType::sync)
            painter.fillPath(path, ThemeColors::withOpacity(ThemeColors::secondary(this), 0.08));
        painter.setPen(QPen(ThemeColors::withOpacity(ThemeColors::divider(this), 0.6), 1));
        painter.drawPath(path);
    }

private:
    FeedbackType m_type;
};

} // namespace

AppFeedbackOverlay::AppFeedbackOverlay(const QString& message, FeedbackType type, FeedbackCardOptions options,
    CloseHandler onClose, QWidget* parent)
    : QWidget(parent)
    , m_message(message)
    , m_type(type)
    , m_options(std::move(options))
    , m_onClose(std::move(onClose))
    , m_body(new CardBody(type, this))
    , m_opacity(new QGraphicsOpacityEffect(this))
{
    setMaximumWidth(kMaxWidth);
    // The effect applies to the whole card with its children, so one opacity value fades body,
    // icon, text and button together.
    setGraphicsEffect(m_opacity);

    // The bottom margin is 8 + 2 = 10, which centres the content in the visible card and not in
    // the card plus its shadow.
    auto* row = rowLayout(m_body, {10, 8, 10, 8 + static_cast<int>(kShadowDepth)}, 10);
    auto* disc = new IconDisc(type, m_body);
    disc->setObjectName(QStringLiteral("feedbackIcon"));
    row->addWidget(disc, 0, Qt::AlignVCenter);

    auto* text = new ElidingLabel(3, m_body);
    text->setObjectName(QStringLiteral("feedbackMessage"));
    setPixelFont(text, 14, QFont::DemiBold);
    text->setFullText(message);
    row->addWidget(text, 1, Qt::AlignVCenter);

    if (m_options.onAction) {
        const QString label = m_options.actionLabel.isEmpty() ? QStringLiteral("OK") : m_options.actionLabel;
        auto* action = new QPushButton(label, m_body);
        action->setObjectName(QStringLiteral("feedbackActionButton"));
        action->setFlat(true);
        QPalette palette = action->palette();
        palette.setColor(QPalette::ButtonText, ThemeColors::primary(this));
        action->setPalette(palette);
        connect(action, &QPushButton::clicked, this, &AppFeedbackOverlay::runAction);
        row->addWidget(action, 0, Qt::AlignVCenter);
    }

    m_appear.setStartValue(0.0);
    m_appear.setEndValue(1.0);
    m_appear.setDuration(static_cast<int>(kAppearDuration.count()));
    m_appear.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_appear, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        setAppearance(value.toReal());
    });
    connect(&m_dismissTimer, &ClockTimer::timeout, this, &AppFeedbackOverlay::dismiss);
    // Only dismiss() starts this timer, so the handler runs after the exit; it may be empty.
    connect(&m_closeTimer, &ClockTimer::timeout, this, [this] {
        if (m_onClose)
            m_onClose(this);
    });

    // Set before the first frame, because a new opacity effect starts partly visible and the body
    // has no geometry yet.
    setAppearance(0);
    m_appear.start();
    // A persistent card gets no timer and stays until its action or an outside call to dismiss().
    // Otherwise a given duration wins over the type's default.
    if (!m_options.persistent)
        m_dismissTimer.start(m_options.duration.value_or(defaultDisplayTime(type)));
}

// The flag makes the first call count: later ones return at once, so they neither restart the exit
// nor put off the close.
void AppFeedbackOverlay::dismiss()
{
    if (m_dismissing)
        return;
    m_dismissing = true;
    m_dismissTimer.stop();
    m_appear.stop();
    // Starts from the value reached so far: a card dismissed at 0.4 fades from 0.4 to 0 without
    // first jumping to full opacity.
    m_appear.setStartValue(m_appearance);
    m_appear.setEndValue(0.0);
    m_appear.start();
    // The close follows the exit animation on the clock, not on the animation's own frames.
    m_closeTimer.start(kAppearDuration);
}

void AppFeedbackOverlay::runAction()
{
    // A second click during the exit animation must not run the action again.
    if (m_dismissing)
        return;
    // Through the guarded helper: a failing action is logged, never thrown at Qt.
    launchDetached([](std::function<void()> action) -> QCoro::Task<> {
        // The action comes in as a parameter because parameters are copied into the coroutine's
        // frame, while a capture would live in the temporary lambda.
        action();
        // Makes the lambda a coroutine, so an exception from the action lands in the task and
        // dismiss() below still runs.
        co_return;
    }(m_options.onAction));
    dismiss();
}

// The card has no layout of its own and places the body by hand, so both size queries are passed
// on to the body's layout. The body is as wide as the card, so the width needs no correction.
int AppFeedbackOverlay::heightForWidth(int width) const
{
    return m_body->layout()->totalHeightForWidth(width);
}

QSize AppFeedbackOverlay::sizeHint() const
{
    // Only the width is capped, at 720; the height limit is Qt's own maximum.
    return m_body->layout()->totalSizeHint().boundedTo(QSize(kMaxWidth, QWIDGETSIZE_MAX));
}

void AppFeedbackOverlay::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Applies the current appearance again, since the body's size and the slide both depend on the
    // card's size and nothing else would update them.
    setAppearance(m_appearance);
}

void AppFeedbackOverlay::setAppearance(qreal value)
{
    m_appearance = value;
    m_opacity->setOpacity(value);
    // For a card 80 high the offset is 16 at appearance 0, 8 at 0.5 and 0 at 1. The body keeps its
    // full height, so the part pushed below the card's edge is clipped until it has slid up.
    const int slide = static_cast<int>((1.0 - value) * kSlideFraction * height());
    m_body->setGeometry(0, slide, width(), height());
}

// Passes an empty label and action, so no button is built, and is not persistent, so it closes by
// itself; an empty duration means the default time for success.
SuccessOverlay::SuccessOverlay(const QString& message, UserFeedback::Duration duration, CloseHandler onClose,
    QWidget* parent)
    : AppFeedbackOverlay(message, FeedbackType::success, FeedbackCardOptions{{}, {}, duration, false},
          std::move(onClose), parent)
{
}

// Built like the success card, with the error type choosing the colours, the glyph and the default
// time.
ErrorOverlay::ErrorOverlay(const QString& message, UserFeedback::Duration duration, CloseHandler onClose,
    QWidget* parent)
    : AppFeedbackOverlay(message, FeedbackType::error, FeedbackCardOptions{{}, {}, duration, false},
          std::move(onClose), parent)
{
}
