/*
 * Shows the stored conversations as clickable cards and passes the user's choices on as signals.
 * setConversations throws the old cards away and builds new ones from the list it gets, so a new
 * title, status or active mark arrives by a rebuild and not by changing a card. A card has no
 * signals of its own: it emits those of its panel, with the uuid of its conversation. The panel
 * keeps neither the conversations nor the active uuid, which lets the page fill a side panel and a
 * history sheet from the same state.
 */
#include "pages/assistant/assistant_conversation_panel.h"

#include "pages/assistant/assistant_texts.h"
#include "ui/box_layouts.h"
#include "ui/eliding_label.h"
#include "ui/theme_colors.h"
#include "widgets/clear_layout.h"
#include "widgets/frameless_scroll.h"
#include "widgets/label_factory.h"
#include "widgets/line_icons.h"
#include "widgets/page_shortcut.h"
#include "widgets/rounded_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// One conversation of the list; a click anywhere but on its menu selects it.
class ConversationEntry final : public RoundedPanel {
public:
    // Copies what it needs from the conversation, so the caller's vector may go once the
    // constructor returns. The panel is not owned and has to outlive the card, which holds because
    // the card sits inside it.
    ConversationEntry(const AiConversationLocal& conversation, bool active, AssistantConversationPanel* panel)
        : m_uuid(toQt(conversation.conversationUuid))
        , m_panel(panel)
    {
        setObjectName(QStringLiteral("conversationEntry"));
        setProperty("conversationUuid", m_uuid);
        setProperty("active", active);
        setCursor(Qt::PointingHandCursor);
        const QColor primary = ThemeColors::primary(panel);
        const QColor ink = ThemeColors::onSurface(panel);
        setRadius(14);
        setColors(active ? ThemeColors::withOpacity(primary, 0.10) : ThemeColors::card(panel),
                  active ? primary : ThemeColors::withOpacity(ThemeColors::divider(panel), 0.6));

        auto* row = rowLayout(this, {10, 8, 4, 8}, 10);
        // Filled for the conversation shown, outlined for the others.
        auto* icon = new QLabel(this);
        icon->setObjectName(active ? QStringLiteral("activeChatIcon") : QStringLiteral("chatIcon"));
        // 30 square with a radius of 15 in both styles below gives a full circle.
        icon->setFixedSize(30, 30);
        icon->setAlignment(Qt::AlignCenter);
        icon->setPixmap(lineIcon(LineIcon::robot, active ? ThemeColors::onPrimary(panel) : primary).pixmap(18, 18));
        icon->setStyleSheet(active ? QStringLiteral("background: %1; border-radius: 15px;").arg(primary.name())
                                   : QStringLiteral("border: 1px solid %1; border-radius: 15px;").arg(primary.name()));
        row->addWidget(icon, 0, Qt::AlignTop);

        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* title = new ElidingLabel(1, this);
        title->setObjectName(QStringLiteral("conversationTitle"));
        QFont bold = title->font();
        bold.setBold(true);
        bold.setPixelSize(14);
        title->setFont(bold);
        title->setFullText(toQt(conversation.title));
        texts->addWidget(title);
        auto* details =
            plainLabel(AssistantTexts::periodLabel(toQt(conversation.period)) + QStringLiteral("  ") +
                           AssistantTexts::syncLabel(toQt(conversation.syncStatus)),
                       12, QFont::Normal, ThemeColors::withOpacity(ink, 0.65), this);
        details->setObjectName(QStringLiteral("conversationDetails"));
        texts->addWidget(details);
        // The texts take the spare width, which keeps the menu button at the right edge.
        row->addLayout(texts, 1);

        auto* menuButton = new QToolButton(this);
        menuButton->setObjectName(QStringLiteral("conversationMenuButton"));
        menuButton->setAutoRaise(true);
        menuButton->setText(QStringLiteral("..."));
        // A press opens the menu at once; the button has no action of its own.
        menuButton->setPopupMode(QToolButton::InstantPopup);
        // setMenu does not take ownership, so the button is made the parent and the menu goes when
        // the card goes.
        auto* menu = new QMenu(menuButton);
        QAction* remove = menu->addAction(QStringLiteral("Supprimer"));
        remove->setObjectName(QStringLiteral("deleteConversationAction"));
        // The panel is the context and the uuid a copy, so the handler reads nothing from the
        // card, which a rebuild may remove.
        QObject::connect(remove, &QAction::triggered, panel,
                         [panel, uuid = m_uuid] { emit panel->deleteRequested(uuid); });
        menuButton->setMenu(menu);
        row->addWidget(menuButton, 0, Qt::AlignVCenter);
    }

protected:
    // Acts on the release, and only with the pointer still over the card, so a press dragged off
    // it selects nothing. The menu button handles its own mouse events, which is why its clicks do
    // not select. A click on the active card is reported too, and the page then loads that
    // conversation again.
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            emit m_panel->selected(m_uuid);
    }

private:
    QString m_uuid;
    AssistantConversationPanel* m_panel;
};

} // namespace

AssistantConversationPanel::AssistantConversationPanel(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("conversationPanel"));
    auto* column = columnLayout(this, {12, 12, 12, 12}, 8);

    auto* header = new QHBoxLayout;
    auto* title = plainLabel(QStringLiteral("Conversations IA"), 16, QFont::Bold, ThemeColors::onSurface(this), this);
    title->setObjectName(QStringLiteral("conversationPanelTitle"));
    header->addWidget(title, 1);
    m_newButton = new QPushButton(lineIcon(LineIcon::plus, ThemeColors::primary(this)), QStringLiteral("Nouvelle"), this);
    m_newButton->setObjectName(QStringLiteral("panelNewButton"));
    m_newButton->setFlat(true);
    m_newButton->setCursor(Qt::PointingHandCursor);
    connect(m_newButton, &QPushButton::clicked, this, &AssistantConversationPanel::newRequested);
    header->addWidget(m_newButton);
    column->addLayout(header);

    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("panelRefreshBar"));
    // Equal limits of 0 put the bar in its busy state, as the length of a refresh is not known.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(3);
    m_progress->hide();
    column->addWidget(m_progress);

    m_empty = plainLabel(QStringLiteral("Aucune conversation."), 13, QFont::Normal,
                         ThemeColors::withOpacity(ThemeColors::onSurface(this), 0.65), this);
    m_empty->setObjectName(QStringLiteral("noConversationLabel"));
    m_empty->setAlignment(Qt::AlignCenter);
    column->addWidget(m_empty);

    auto* scroll = framelessScroll(nullptr, QStringLiteral("conversationScroll"), this);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* holder = new QWidget(scroll);
    auto* holderColumn = columnLayout(holder, {0, 0, 0, 0}, 8);
    // The cards have a layout of their own so that clearLayout can empty it and leave the stretch
    // below in place, which keeps a short list at the top.
    m_entries = new QVBoxLayout;
    m_entries->setSpacing(8);
    holderColumn->addLayout(m_entries);
    holderColumn->addStretch(1);
    scroll->setWidget(holder);
    column->addWidget(scroll, 1);

    // Only emits; the page answers with a quiet refresh, which does not show the bar above.
    addPageShortcut(this, QKeySequence(Qt::Key_F5), [this] { emit refreshRequested(); });
}

// Cards appear in the order given, as nothing is sorted here. The card whose uuid equals
// activeUuid gets the active look; if none matches, all are drawn plain.
void AssistantConversationPanel::setConversations(const std::vector<AiConversationLocal>& conversations,
                                                  const QString& activeUuid)
{
    // Without this the new cards would be added below the old ones and the list would grow with
    // each call.
    clearLayout(m_entries);
    m_empty->setVisible(conversations.empty());
    for (const AiConversationLocal& conversation : conversations)
        m_entries->addWidget(
            new ConversationEntry(conversation, toQt(conversation.conversationUuid) == activeUuid, this));
}

// Only the bar changes; the cards and "Nouvelle" stay usable during a refresh.
void AssistantConversationPanel::setRefreshing(bool refreshing)
{
    m_progress->setVisible(refreshing);
}
