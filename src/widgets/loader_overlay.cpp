/*
 * Covers a window with a blurred, dimmed picture of itself, centres a message card over it and
 * stops the input that reaches the layer. The backdrop is shrunk once in the constructor and
 * enlarged again at each repaint, so the blur comes from the two scalings together. Message
 * changes go straight to the inner loader, which is also where the shown text is read back.
 */
#include "widgets/loader_overlay.h"

#include "ui/theme_colors.h"
#include "widgets/drop_shadow.h"
#include "widgets/rounded_panel.h"
#include "widgets/tiravend_loader.h"

#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace {

constexpr int kBlurDownscale = 8;

// A cheap blur: shrink with smoothing, then draw enlarged with smoothing.
QPixmap blurred(const QPixmap& source)
{
    if (source.isNull())
        return source;
    // Keeps at least one pixel per side: 1280x800 shrinks to 160x100, while 3x3 would round to 0x0
    // and is raised to 1x1.
    const QSize small = (source.size() / kBlurDownscale).expandedTo(QSize(1, 1));
    return source.scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

} // namespace

const QString LoaderOverlay::kDefaultMessage = QStringLiteral("Veuillez patienter...");

LoaderOverlay::LoaderOverlay(std::optional<QString> message, QPixmap backdrop, QWidget* parent)
    : QWidget(parent)
    , m_backdrop(blurred(backdrop))
{
    setObjectName(QStringLiteral("messageLoaderOverlay"));
    // Lets the layer take the keyboard focus, without which keys would not reach `keyPressEvent`.
    setFocusPolicy(Qt::StrongFocus);

    auto* card = new RoundedPanel(this);
    card->setObjectName(QStringLiteral("loaderCard"));
    card->setRadius(9);
    card->setColors(ThemeColors::surface(this), ThemeColors::withOpacity(ThemeColors::divider(this), 0.35));
    card->setMaximumWidth(kCardMaxWidth);
    castShadow(card, 24, 6, QColor(0, 0, 0, 45));

    m_loader = new TiravendLoader(message.value_or(kDefaultMessage), 22, true, ThemeColors::primary(this), card);
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(16, 14, 16, 14);
    cardLayout->addWidget(m_loader);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(card, 0, Qt::AlignCenter);
}

// No value restores the default text; an empty string counts as a value and is passed on as it is.
void LoaderOverlay::setMessage(std::optional<QString> message)
{
    m_loader->setMessage(message.value_or(kDefaultMessage));
}

QString LoaderOverlay::shownMessage() const
{
    return m_loader->labelText();
}

void LoaderOverlay::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (!m_backdrop.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawPixmap(rect(), m_backdrop);
    }
    // Drawn with or without a backdrop; 0.42 * 255 is 107.1, cut to an alpha of 107.
    painter.fillRect(rect(), QColor(0, 0, 0, static_cast<int>(0.42 * 255)));
}

void LoaderOverlay::mousePressEvent(QMouseEvent* event)
{
    // An accepted press is not passed on to the parent widget.
    event->accept();
}

void LoaderOverlay::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
}

void LoaderOverlay::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
}

void LoaderOverlay::wheelEvent(QWheelEvent* event)
{
    event->accept();
}

void LoaderOverlay::keyPressEvent(QKeyEvent* event)
{
    event->accept();
}

bool LoaderOverlay::focusNextPrevChild(bool)
{
    // Tab must not walk out to the page underneath.
    return false;
}
