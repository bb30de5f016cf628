/*
 * Drives a painted logo from two endless animations, one for the turn and one for the pulse. Each
 * value change of either goes through refreshLogo, which hands a new painter and scale to the logo
 * view, and the view decides whether a repaint is due. Showing the widget starts both animations
 * and hiding it stops them. The label is separate: it depends on the message and the showLabel
 * flag.
 */
#include "widgets/tiravend_loader.h"

#include "ui/box_layouts.h"
#include "ui/eliding_label.h"
#include "ui/theme_colors.h"

#include <QPainter>
#include <QVBoxLayout>

namespace {

// Paints the logo, skipping repaints in which neither progress nor colour changed.
class LogoView final : public QWidget {
public:
    LogoView(int size, QColor color, QWidget* parent)
        : QWidget(parent)
        , m_painter(0.0, std::move(color))
    {
        setFixedSize(size, size);
    }

    void setFrame(const FusionLogoPainter& next, qreal scale)
    {
        // Compared before m_painter is overwritten, or the new frame would be measured against
        // itself. The scale stays near 1, where qFuzzyCompare works; it is unreliable around zero.
        const bool changed = next.shouldRepaint(m_painter) || !qFuzzyCompare(scale, m_scale);
        m_painter = next;
        m_scale = scale;
        if (changed)
            update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QPointF centre = QRectF(rect()).center();
        // Moves the origin to the centre for the scaling and back again; scaling alone would grow
        // the logo from its top-left corner.
        painter.translate(centre);
        painter.scale(m_scale, m_scale);
        painter.translate(-centre);
        m_painter.paint(painter, QSizeF(size()));
    }

private:
    FusionLogoPainter m_painter;
    qreal m_scale = 1.0;
};

} // namespace

const QString TiravendLoader::kDefaultLabel = QStringLiteral("Chargement...");

TiravendLoader::TiravendLoader(std::optional<QString> message, int size, bool showLabel, QColor color,
    QWidget* parent)
    : QWidget(parent)
    , m_message(std::move(message))
    , m_showLabel(showLabel)
    , m_color(std::move(color))
    , m_logo(new LogoView(size, m_color, this))
    , m_label(new ElidingLabel(1, this))
{
    setObjectName(QStringLiteral("tiravendLoader"));
    auto* layout = columnLayout(this, {0, 0, 0, 0}, 4);
    layout->addWidget(m_logo, 0, Qt::AlignHCenter);
    layout->addWidget(m_label);

    m_label->setObjectName(QStringLiteral("loaderLabel"));
    m_label->setAlignment(Qt::AlignHCenter);
    QFont font = m_label->font();
    font.setWeight(QFont::Bold);
    m_label->setFont(font);
    QPalette palette = m_label->palette();
    palette.setColor(QPalette::WindowText, ThemeColors::withOpacity(ThemeColors::onSurface(this), 0.86));
    m_label->setPalette(palette);

    m_loop.setStartValue(0.0);
    m_loop.setEndValue(1.0);
    m_loop.setDuration(static_cast<int>(kLoopDuration.count()));
    m_loop.setLoopCount(-1);
    // Forward then back: one pulse is two legs.
    m_pulse.setStartValue(0.0);
    m_pulse.setKeyValueAt(0.5, 1.0);
    m_pulse.setEndValue(0.0);
    // 1300 ms out and 1300 ms back make 2600 ms, against 1800 ms for a turn, so the two fall in
    // step again every 23.4 s.
    m_pulse.setDuration(static_cast<int>(2 * kPulseDuration.count()));
    m_pulse.setLoopCount(-1);
    connect(&m_loop, &QVariantAnimation::valueChanged, this, &TiravendLoader::refreshLogo);
    connect(&m_pulse, &QVariantAnimation::valueChanged, this, &TiravendLoader::refreshLogo);
    refreshLabel();
}

void TiravendLoader::setMessage(std::optional<QString> message)
{
    m_message = std::move(message);
    refreshLabel();
}

QString TiravendLoader::labelText() const
{
    return isLabelShown() ? m_label->fullText() : QString();
}

bool TiravendLoader::isLabelShown() const
{
    // A message shows the label even when showLabel is off; without a message the flag decides.
    return m_showLabel || m_message.has_value();
}

qreal TiravendLoader::loopValue() const
{
    return m_loop.currentValue().toReal();
}

void TiravendLoader::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_loop.start();
    m_pulse.start();
}

void TiravendLoader::hideEvent(QHideEvent* event)
{
    // A later start() begins again from the first value, not from where the animation stopped.
    m_loop.stop();
    m_pulse.stop();
    QWidget::hideEvent(event);
}

void TiravendLoader::refreshLabel()
{
    m_label->setFullText(m_message.value_or(kDefaultLabel));
    m_label->setVisible(isLabelShown());
}

void TiravendLoader::refreshLogo()
{
    // The pulse value runs from 0 to 1 and back, so the logo swells by at most 3.5 %; a value of
    // 0.5 gives 1.0175.
    const qreal scale = 1.0 + 0.035 * m_pulse.currentValue().toReal();
    // The header holds m_logo as a plain QWidget because LogoView is local to this file; the cast
    // holds as the constructor puts nothing else there.
    static_cast<LogoView*>(m_logo)->setFrame(FusionLogoPainter(loopValue(), m_color), scale);
}
