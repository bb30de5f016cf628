/*
 * Runs one action per press and refuses further presses until a cooldown has passed after the
 * action ends. A click sets the lock, then a detached coroutine runs the plain or the asynchronous
 * action, and a scope guard starts the cooldown timer whose timeout lifts the lock. The loading,
 * busy and locked flags drive everything visible: changes to them go through `refreshState`, which
 * sets the enabled state, the spinner and a repaint. The button draws itself entirely, using the
 * same padding and lead rules for its size hint.
 */
#include "widgets/app_button.h"

#include "core/utils/async_task.h"
#include "ui/circular_progress.h"
#include "ui/theme_colors.h"
#include "widgets/message_loader_service.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScopeGuard>

namespace {

constexpr int kSpinnerSize = 16;
constexpr qreal kSpinnerStroke = 2;
constexpr int kGap = 9;
constexpr QSize kMinimumSize(48, 42);
const QMargins kCompactPadding(5, 3, 5, 3);

} // namespace

const QString AppButton::kBusyMessage = QStringLiteral("Action en cours...");

QString appButtonTypeText(AppButtonType type)
{
    return type == AppButtonType::primary ? QStringLiteral("AppButtonType.primary")
                                          : QStringLiteral("AppButtonType.secondary");
}

AppButton::AppButton(const QString& label, QWidget* parent)
    : QAbstractButton(parent)
{
    setText(label);
    setIconSize(QSize(18, 18));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    m_spin.setStartValue(0.0);
    m_spin.setEndValue(1.0);
    m_spin.setDuration(CircularProgress::kTurnMs);
    // Loops without end from 0 to 1; each step only asks for a repaint, and painting reads the
    // current value as the position of the arc.
    m_spin.setLoopCount(-1);
    connect(&m_spin, &QVariantAnimation::valueChanged, this, [this] { update(); });
    connect(this, &QAbstractButton::clicked, this, &AppButton::handlePressed);
    connect(&m_cooldownTimer, &ClockTimer::timeout, this, [this] {
        // The one place that lifts the lock, so a press is accepted again only once the cooldown
        // timer has fired.
        m_locked = false;
        refreshState();
    });
    refreshState();
}

void AppButton::setAction(Action action)
{
    m_action = std::move(action);
    // Each setter clears the other kind, so at most one action is set and `runAction` can choose
    // by testing the asynchronous one alone.
    m_asyncAction = nullptr;
    refreshState();
}

void AppButton::setAsyncAction(AsyncAction action)
{
    m_asyncAction = std::move(action);
    m_action = nullptr;
    refreshState();
}

void AppButton::setLoading(bool loading)
{
    m_loading = loading;
    refreshState();
}

void AppButton::setType(AppButtonType type)
{
    m_type = type;
    update();
}

void AppButton::setPadding(const QMargins& padding)
{
    m_padding = padding;
    updateGeometry();
}

void AppButton::setRadius(qreal radius)
{
    m_radius = radius;
    update();
}

void AppButton::setCooldown(std::chrono::milliseconds cooldown)
{
    m_cooldown = cooldown;
}

void AppButton::setCompact(bool compact)
{
    m_compact = compact;
    updateGeometry();
    update();
}

bool AppButton::isPressBlocked() const
{
    return (!m_action && !m_asyncAction) || m_loading || m_busy || m_locked;
}

void AppButton::handlePressed()
{
    if (isPressBlocked())
        return;
    // Locked before the action runs, so a second press in the same turn is refused.
    m_locked = true;
    // A timeout still pending would lift the new lock while the action is running.
    m_cooldownTimer.stop();
    // Both functions are passed by value and live in the coroutine, so replacing the button's
    // action or destroying the button halfway doesn't destroy the function being run.
    launchDetached(runAction(m_action, m_asyncAction));
}

QCoro::Task<> AppButton::runAction(Action action, AsyncAction asyncAction)
{
    // The action may delete the button, for instance by closing its page, so the guards below
    // check this pointer before touching any member.
    QPointer<AppButton> self(this);
    if (!asyncAction) {
        // Runs on a normal return and on an exception alike; without it a throwing action would
        // leave the button locked for good.
        const auto finish = qScopeGuard([self] {
            if (self)
                self->endPress();
        });
        action();
        co_return;
    }
    m_busy = true;
    refreshState();
    MessageLoaderService::instance().showLoader(this, kBusyMessage);
    // Whatever the outcome: the loader goes, the button recovers, and an error
    // goes on to the detached-task helper that logs it.
    const auto finish = qScopeGuard([self] {
        // Outside the check on the button, because the loader belongs to a shared service and
        // would stay on screen if the button died during the action.
        MessageLoaderService::instance().hideLoader();
        if (self) {
            self->m_busy = false;
            self->endPress();
        }
    });
    co_await asyncAction();
}

void AppButton::endPress()
{
    // The delay counts from the end of the action: with the default 500 ms, an action that takes 2
    // s after a press at 0 allows the next press at about 2.5 s.
    m_cooldownTimer.start(m_cooldown);
    refreshState();
}

void AppButton::refreshState()
{
    // The lock is left out on purpose of the enabled state: during the cooldown the button stays
    // enabled, is painted as blocked, and `handlePressed` turns the press away.
    setEnabled((m_action || m_asyncAction) && !m_loading && !m_busy);
    // Starting an animation that already runs has no effect, so repeated refreshes don't make the
    // spinner jump back.
    if (isSpinnerShown())
        m_spin.start();
    else
        m_spin.stop();
    update();
}

QFont AppButton::labelFont() const
{
    QFont font = this->font();
    font.setPixelSize(m_compact ? 13 : 14);
    font.setWeight(QFont::ExtraBold);
    return font;
}

QColor AppButton::background() const
{
    return m_type == AppButtonType::primary ? ThemeColors::primary(this) : ThemeColors::surface(this);
}

QColor AppButton::foreground() const
{
    return m_type == AppButtonType::primary ? ThemeColors::onPrimary(this) : ThemeColors::primary(this);
}

QSize AppButton::sizeHint() const
{
    const QMargins padding = m_compact ? kCompactPadding : m_padding;
    const QFontMetrics metrics(labelFont());
    const bool hasLead = isSpinnerShown() || !icon().isNull();
    // With the 18-pixel icon size this gives 18 + 9 = 27 for an icon and for the spinner alike, so
    // the hint doesn't change when one replaces the other.
    const int lead = hasLead ? std::max(kSpinnerSize, iconSize().width()) + kGap : 0;
    // A little slack: eliding at the exact advance may cut the last glyph.
    const int width = padding.left() + lead + metrics.horizontalAdvance(text()) + 2 + padding.right();
    const int height = padding.top() + std::max(metrics.height(), iconSize().height()) + padding.bottom();
    return QSize(width, height).expandedTo(kMinimumSize);
}

QSize AppButton::minimumSizeHint() const
{
    return kMinimumSize;
}

void AppButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool blocked = isPressBlocked();
    const QColor fill = blocked ? ThemeColors::withOpacity(background(), 0.38) : background();
    const QColor ink = blocked ? ThemeColors::withOpacity(foreground(), 0.72) : foreground();

    QPainterPath shape;
    // The half-pixel inset puts the 1-pixel outline on pixel centres, which keeps it sharp. A
    // primary button gives up one more pixel at the bottom for its shadow, drawn 1 pixel lower.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, m_type == AppButtonType::primary ? -1.5 : -0.5),
        m_radius, m_radius);
    // Skipped when blocked, since the fill is then translucent and the shadow would show through
    // it.
    if (m_type == AppButtonType::primary && !blocked)
        painter.fillPath(shape.translated(0, 1), QColor(0, 0, 0, 40));
    painter.fillPath(shape, fill);
    if (m_type == AppButtonType::secondary) {
        painter.setPen(QPen(ThemeColors::withOpacity(ThemeColors::divider(this), 0.9), 1));
        painter.drawPath(shape);
    }

    const QMargins padding = m_compact ? kCompactPadding : m_padding;
    const QRect content = rect().marginsRemoved(padding);
    const QFontMetrics metrics(labelFont());
    const bool spinner = isSpinnerShown();
    const QSize leadSize = spinner ? QSize(kSpinnerSize, kSpinnerSize) : (icon().isNull() ? QSize() : iconSize());
    const int leadWidth = leadSize.isEmpty() ? 0 : leadSize.width() + kGap;
    const QString label = metrics.elidedText(text(), Qt::ElideRight, std::max(0, content.width() - leadWidth));
    const int rowWidth = leadWidth + metrics.horizontalAdvance(label);
    // Centres lead and label as one group. With a content width of 140 starting at 5, a lead of 27
    // and a label of 60, the group is 87 wide and starts at 5 + 26 = 31, with the label at 58. A
    // group that is too wide starts at the left padding.
    int x = content.left() + std::max(0, (content.width() - rowWidth) / 2);
    if (!leadSize.isEmpty()) {
        const QRect lead(QPoint(x, content.center().y() - leadSize.height() / 2), leadSize);
        if (spinner)
            CircularProgress::paintArc(painter, lead, ink, kSpinnerStroke, m_spin.currentValue().toReal());
        else
            icon().paint(&painter, lead, Qt::AlignCenter, blocked ? QIcon::Disabled : QIcon::Normal);
        x += leadWidth;
    }
    painter.setFont(labelFont());
    painter.setPen(ink);
    // QRect's right edge is inclusive, hence the + 1 to reach the full remaining width.
    painter.drawText(QRect(x, content.top(), content.right() - x + 1, content.height()),
        Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, label);
}
