/*
 * Builds a title row whose back button delegates leaving the page to the enclosing navigation
 * stack. The constructor lays out the button and the stretched title, so widgets passed later to
 * addAction line up at the right in call order.
 */
#include "widgets/page_app_bar.h"

#include "core/utils/async_task.h"
#include "ui/navigation_stack.h"
#include "ui/pixel_font.h"
#include "ui/theme_colors.h"
#include "widgets/line_icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

PageAppBar::PageAppBar(const QString& title, QWidget* parent)
    : QWidget(parent)
    , m_row(new QHBoxLayout(this))
{
    setObjectName(QStringLiteral("pageAppBar"));
    m_row->setContentsMargins(8, 6, 8, 6);
    auto* back = new QToolButton;
    back->setObjectName(QStringLiteral("backButton"));
    back->setToolTip(QStringLiteral("Retour"));
    back->setAutoRaise(true);
    back->setIcon(lineIcon(LineIcon::arrowBack, ThemeColors::onSurface(this)));
    back->setIconSize(QSize(22, 22));
    // The stack is looked up at click time, so the bar may be built before its page joins one;
    // without a stack the click does nothing.
    connect(back, &QToolButton::clicked, this, [this] {
        if (NavigationStack* stack = NavigationStack::of(this))
            launchDetached(stack->requestBack());
    });
    m_row->addWidget(back);
    auto* label = new QLabel(title);
    label->setObjectName(QStringLiteral("pageAppBarTitle"));
    label->setTextFormat(Qt::PlainText);
    setPixelFont(label, 19, QFont::Bold);
    m_title = label;
    m_row->addWidget(label, 1);
}

void PageAppBar::addAction(QWidget* action)
{
    m_row->addWidget(action);
}

QString PageAppBar::title() const
{
    return static_cast<QLabel*>(m_title)->text();
}
