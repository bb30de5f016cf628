/*
 * Builds the widgets of the chat screen and turns clicks into signals. The constructor stacks the
 * parts made by the three build methods around an error card and a list view on the page's message
 * model. Gestures leave as signals and the page answers through the setters, so the chips, the
 * pill, the error card and the send button settle on what the page last set, not on what was last
 * clicked. The composer looks after its own height. While a question is pending, a timer repaints
 * the list so that the typing entry moves.
 */
#include "pages/assistant/assistant_chat_column.h"

#include "pages/assistant/assistant_bubble_delegate.h"
#include "pages/assistant/assistant_message_model.h"
#include "pages/assistant/assistant_texts.h"
#include "ui/box_layouts.h"
#include "ui/theme_colors.h"
#include "widgets/card_panel.h"
#include "widgets/frameless_scroll.h"
#include "widgets/label_factory.h"
#include "widgets/line_icons.h"
#include "widgets/rounded_panel.h"
#include "widgets/status_pill.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kComposerMaxLines = 4;

// Both kinds of chip share this sheet. The disabled colour is written with HexArgb because plain
// name() drops the alpha, which would turn the 35 % ink into full ink. A radius of 14 needs a chip
// taller than 28, which the fixed 30 of both callers meets.
QString chipStyle(const QColor& primary, const QColor& ink)
{
    return QStringLiteral("QPushButton { border: 1px solid %1; border-radius: 14px; padding: 5px 12px; color: %2; "
                          "background: transparent; }"
                          "QPushButton:checked { background: %1; color: white; font-weight: bold; }"
                          "QPushButton:disabled { color: %3; border-color: %3; }")
        .arg(primary.name(), ink.name(), ThemeColors::withOpacity(ink, 0.35).name(QColor::HexArgb));
}

} // namespace

// The view does not take ownership of the model, so the caller has to keep it; the page makes it
// its own child. The order of the addWidget calls is the order on the screen.
AssistantChatColumn::AssistantChatColumn(AssistantMessageModel* model, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("chatColumn"));
    QWidget* column = this;
    auto* layout = columnLayout(column, {14, 12, 14, 12}, 10);
    layout->addWidget(buildContextCard());
    layout->addWidget(buildSuggestions());

    m_errorCard = new QFrame(column);
    // The sheet below selects by this name, which keeps the fill and the border on the card; a
    // bare declaration would cascade to the icon, the text and the button inside it.
    m_errorCard->setObjectName(QStringLiteral("assistantErrorCard"));
    m_errorCard->setStyleSheet(QStringLiteral("#assistantErrorCard { background: #FDECEA; border: 1px solid #E57373; "
                                              "border-radius: 12px; }"));
    auto* errorRow = new QHBoxLayout(m_errorCard);
    errorRow->setContentsMargins(12, 8, 8, 8);
    errorRow->addWidget(iconLabel(lineIcon(LineIcon::errorOutline), 20, QColor(0xC6, 0x28, 0x28), m_errorCard));
    m_errorText = plainLabel(QString(), 13, QFont::Normal, QColor(0x8E, 0x1B, 0x1B), m_errorCard);
    m_errorText->setObjectName(QStringLiteral("assistantErrorText"));
    m_errorText->setWordWrap(true);
    errorRow->addWidget(m_errorText, 1);
    m_retryButton = new QPushButton(QStringLiteral("Reessayer"), m_errorCard);
    m_retryButton->setObjectName(QStringLiteral("assistantRetryButton"));
    connect(m_retryButton, &QPushButton::clicked, this, &AssistantChatColumn::retryRequested);
    errorRow->addWidget(m_retryButton);
    // A hidden widget takes no room in the layout, so the list has this height until showError is
    // called.
    m_errorCard->hide();
    layout->addWidget(m_errorCard);

    m_list = new QListView(column);
    m_list->setObjectName(QStringLiteral("messageList"));
    m_list->setModel(model);
    m_list->setItemDelegate(new AssistantBubbleDelegate(this, m_list));
    // A change of width lays the rows out again; with the default, Fixed, they would keep the
    // geometry of the first layout.
    m_list->setResizeMode(QListView::Adjust);
    // Scroll bar values are pixels in this mode, which lets scrollToBottom glide; counted in rows,
    // the list would jump from message to message.
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setMouseTracking(true);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    // Reports the row of each click, whatever the message is; the page decides through isTappable
    // whether it leads anywhere.
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex& index) { emit messageClicked(index.row()); });
    // Only the list has a stretch factor, so spare height goes to it while the cards and the
    // composer keep theirs.
    layout->addWidget(m_list, 1);
    layout->addWidget(buildComposer());

    m_typingTick = new QTimer(this);
    // One tick each 60 ms is about 16 repaints a second. The timer runs only between
    // setSending(true) and setSending(false).
    m_typingTick->setInterval(60);
    // The tick changes nothing in the model, so the view would not repaint by itself; the update
    // makes the delegate paint the visible rows anew.
    connect(m_typingTick, &QTimer::timeout, this, [this] { m_list->viewport()->update(); });
}

// Fills m_statusPill and m_periodChips, so it has to run before setStatusWord or setPeriod is
// called.
QWidget* AssistantChatColumn::buildContextCard()
{
    RoundedPanel* card = cardPanel(this, QStringLiteral("assistantContextCard"));
    const QColor ink = ThemeColors::onSurface(this);
    const QColor primary = ThemeColors::primary(this);
    auto* column = columnLayout(card, {14, 12, 14, 12}, 10);
    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    top->addWidget(iconLabel(lineIcon(LineIcon::robot), 30, primary, card));
    top->addLayout(titleBlock(QStringLiteral("Surabel IA"), 16, QStringLiteral("Conversations synchronisees Core  TiraVend"),
                              0.65, 2, card),
                   1);
    m_statusPill = new StatusPill(QStringLiteral("local"), lineIcon(LineIcon::cloudCheck, primary), card);
    m_statusPill->setObjectName(QStringLiteral("conversationStatusPill"));
    top->addWidget(m_statusPill, 0, Qt::AlignVCenter);
    column->addLayout(top);

    auto* chips = new QHBoxLayout;
    chips->setSpacing(8);
    // The second word of each pair is the one that travels: periodChosen carries it and setPeriod
    // compares it. The label is only shown.
    const QList<std::pair<QString, QString>> periods = {{QStringLiteral("Aujourdhui"), QStringLiteral("today")},
                                                         {QStringLiteral("Mois"), QStringLiteral("month")},
                                                         {QStringLiteral("Tout"), QStringLiteral("all")}};
    for (const auto& [label, value] : periods) {
        auto* chip = new QPushButton(label, card);
        chip->setObjectName(QStringLiteral("periodChip_") + value);
        // Checkable, but in no exclusive group: Qt toggles just the clicked chip and leaves the
        // others to setPeriod.
        chip->setCheckable(true);
        chip->setProperty("period", value);
        chip->setCursor(Qt::PointingHandCursor);
        chip->setStyleSheet(chipStyle(primary, ink));
        // Taller than twice the radius, or the style drops the rounding.
        chip->setFixedHeight(30);
        // A click on the checked "today" chip first unchecks it; the page stores the same period
        // and its call of setPeriod checks it again. A click on "month" leaves two chips checked
        // until that call clears "today".
        connect(chip, &QPushButton::clicked, this, [this, value] { emit periodChosen(value); });
        chips->addWidget(chip);
        m_periodChips << chip;
    }
    chips->addStretch(1);
    column->addLayout(chips);
    return card;
}

// Each chip carries a ready question with its own period. A click goes straight to the page and
// not through the composer, so a draft typed there stays.
QWidget* AssistantChatColumn::buildSuggestions()
{
    auto* scroll = framelessScroll(nullptr, QStringLiteral("suggestionRow"), this);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The second selector reaches the holder, which setWidget puts under the viewport. The chips
    // sit one level deeper and keep the look of chipStyle.
    scroll->setStyleSheet(QStringLiteral("#suggestionRow, #suggestionRow > QWidget > QWidget { background: transparent; }"));
    auto* holder = new QWidget(scroll);
    auto* row = rowLayout(holder, {0, 0, 0, 0}, 8);
    const QColor primary = ThemeColors::primary(this);
    for (const AssistantQuickPrompt& prompt : AssistantTexts::quickPrompts()) {
        auto* chip = new QPushButton(lineIcon(LineIcon::sparkle, primary), prompt.label, holder);
        chip->setObjectName(QStringLiteral("suggestionChip"));
        chip->setToolTip(prompt.question);
        chip->setCursor(Qt::PointingHandCursor);
        chip->setStyleSheet(chipStyle(primary, ThemeColors::onSurface(this)));
        chip->setFixedHeight(30);
        // The lambda keeps a copy of the prompt, since the loop variable is a reference that ends
        // with the loop.
        connect(chip, &QPushButton::clicked, this,
                [this, prompt] { emit promptChosen(prompt.question, prompt.period); });
        row->addWidget(chip);
        m_suggestionChips << chip;
    }
    row->addStretch(1);
    scroll->setWidget(holder);
    // Measured after the chips are in the row. They are 30 high and the row has no margins, so the
    // strip becomes 44 high; the extra 14 leave height for the horizontal bar when the chips are
    // wider than the column.
    scroll->setFixedHeight(holder->sizeHint().height() + 14);
    return scroll;
}

QWidget* AssistantChatColumn::buildComposer()
{
    RoundedPanel* box = cardPanel(this, QStringLiteral("assistantComposer"));
    auto* row = rowLayout(box, {12, 6, 6, 6}, 8);
    // Enter adds a line, as in the plain text editor by default; the button sends.
    m_composer = new QPlainTextEdit(box);
    m_composer->setObjectName(QStringLiteral("composerField"));
    m_composer->setPlaceholderText(AssistantTexts::composerHint);
    m_composer->setFrameShape(QFrame::NoFrame);
    // Tab moves the focus on instead of putting a tab character into the question.
    m_composer->setTabChangesFocus(true);
    m_composer->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
    connect(m_composer->document(), &QTextDocument::contentsChanged, this,
            &AssistantChatColumn::adjustComposerHeight);
    row->addWidget(m_composer, 1);
    m_sendButton = new QToolButton(box);
    m_sendButton->setObjectName(QStringLiteral("sendButton"));
    m_sendButton->setToolTip(QStringLiteral("Envoyer"));
    m_sendButton->setIcon(lineIcon(LineIcon::arrowForward, ThemeColors::onPrimary(this)));
    m_sendButton->setIconSize(QSize(20, 20));
    // A square of 40 with a radius of 20 gives a circle; change both together.
    m_sendButton->setFixedSize(40, 40);
    m_sendButton->setCursor(Qt::PointingHandCursor);
    m_sendButton->setStyleSheet(QStringLiteral("QToolButton { background: %1; border-radius: 20px; }"
                                               "QToolButton:disabled { background: %2; }")
                                    .arg(ThemeColors::primary(this).name(),
                                         ThemeColors::withOpacity(ThemeColors::primary(this), 0.35).name(QColor::HexArgb)));
    connect(m_sendButton, &QToolButton::clicked, this, &AssistantChatColumn::sendFromComposer);
    // Stays level with the last line while the field grows.
    row->addWidget(m_sendButton, 0, Qt::AlignBottom);
    // An untouched field has had no edit to report, so its first height is set by hand.
    adjustComposerHeight();
    return box;
}

// Runs on each change of the document and turns its line count into a fixed height. With 7 lines,
// a line spacing of 17 and a document margin of 4, the count is clamped to 4 and the height is 4 *
// 17 + 12 = 80, with scrolling allowed. An empty field counts as one line and gets 17 + 12 = 29.
void AssistantChatColumn::adjustComposerHeight()
{
    const QFontMetrics metrics(m_composer->font());
    // The plain text layout measures its document in lines.
    const int needed = static_cast<int>(m_composer->document()->size().height());
    const int lines = std::clamp(needed, 1, kComposerMaxLines);
    // Up to the last line the field grows instead of scrolling.
    m_composer->setVerticalScrollBarPolicy(needed > kComposerMaxLines ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    const int margins = static_cast<int>(m_composer->document()->documentMargin() * 2) + 4;
    m_composer->setFixedHeight(lines * metrics.lineSpacing() + margins);
}

// The text goes out as typed; the page's _ask trims it and drops a blank one.
void AssistantChatColumn::sendFromComposer()
{
    // Returns before the field is cleared, so a draft written while an answer is pending is kept.
    if (m_sending)
        return;
    // Read before clear(), which empties the document and, through contentsChanged, shrinks the
    // field back to one line.
    const QString text = m_composer->toPlainText();
    m_composer->clear();
    emit sendRequested(text);
}

// The composer and the period chips stay usable while a question is pending. Each call with true
// needs a later one with false, on failure too, or the send button and the suggestions stay
// disabled.
void AssistantChatColumn::setSending(bool sending)
{
    m_sending = sending;
    m_sendButton->setEnabled(!sending);
    for (QPushButton* chip : std::as_const(m_suggestionChips))
        chip->setEnabled(!sending);
    if (sending)
        m_typingTick->start();
    else
        m_typingTick->stop();
}

// Sets each chip and not only the matching one, because a click may have left another checked. A
// word that matches no chip unchecks them all. setChecked does not emit clicked, so this cannot
// loop back into periodChosen.
void AssistantChatColumn::setPeriod(const QString& period)
{
    for (QPushButton* chip : std::as_const(m_periodChips))
        chip->setChecked(chip->property("period").toString() == period);
}

void AssistantChatColumn::setStatusWord(const QString& word)
{
    m_statusPill->setContent(word, lineIcon(LineIcon::cloudCheck, ThemeColors::primary(this)));
}

// Sets both the text and the button on each call, so an error without a retry does not inherit the
// button of an earlier one.
void AssistantChatColumn::showError(const QString& text, bool withRetry)
{
    m_errorText->setText(text);
    m_retryButton->setVisible(withRetry);
    m_errorCard->show();
}

void AssistantChatColumn::hideError()
{
    m_errorCard->hide();
}

void AssistantChatColumn::scrollToBottom(int durationMs)
{
    QPointer<AssistantChatColumn> self(this);
    // After the next frame, once the list has laid out its new rows.
    QTimer::singleShot(0, this, [self, durationMs] {
        if (self == nullptr)
            return;
        // Lays the rows out now; otherwise maximum() could still belong to the list before its new
        // rows and the animation would stop short.
        self->m_list->doItemsLayout();
        QScrollBar* bar = self->m_list->verticalScrollBar();
        // The bar owns the animation and DeleteWhenStopped frees it at its end, so repeated
        // scrolls do not pile up objects on the bar.
        auto* animation = new QPropertyAnimation(bar, "value", bar);
        animation->setDuration(durationMs);
        animation->setEasingCurve(QEasingCurve::OutCubic);
        animation->setStartValue(bar->value());
        animation->setEndValue(bar->maximum());
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    });
}
