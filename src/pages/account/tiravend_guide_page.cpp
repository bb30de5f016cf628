/*
 * Builds the manual once, in the constructor, as one tall column of widgets inside a scroll area,
 * and afterwards changes only the direction of the chapter image rows. Free helpers make the
 * repeated pieces (text labels, gradient panels, link buttons, framed screenshots), and the
 * chapters come from looping over sections(). While building, the constructor records each
 * chapter's image row in m_imageRows. Resize and show events, plus an event filter on the
 * enclosing window, all lead to arrangeImages(), which lays those rows side by side or stacked.
 * Link clicks take a separate path through the static _openUrl().
 */
#include "pages/account/tiravend_guide_page.h"

#include "core/logging/best_effort.h"
#include "core/platform/url_opener.h"
#include "core/values/support_contact_settings.h"
#include "pages/account/account_page_frame.h"
#include "ui/box_layouts.h"
#include "ui/pixel_font.h"
#include "ui/theme_colors.h"
#include "widgets/frameless_scroll.h"
#include "widgets/line_icons.h"
#include "widgets/page_app_bar.h"
#include "widgets/rounded_panel.h"
#include "widgets/wrap_layout.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>

// The ":/" prefix makes this a Qt resource path, so the pictures are not looked up on the device's
// disk. guideImage() adds the separating slash itself, so the value must not end with one.
const QString TiravendGuidePage::kAssetFolder = QStringLiteral(":/assets/tiravend_guide");

namespace {

// The label comes back without a parent: the caller must add it to a layout, which then gives it
// to the widget that owns the layout. Leaving out the colour passes an invalid QColor, and the
// label then keeps the palette it inherits.
QLabel* textLine(const QString& text, int pixelSize, bool bold, const QColor& color = {})
{
    auto* label = new QLabel(text);
    // Without this, QLabel guesses the format and could read a text containing tags as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    setPixelFont(label, pixelSize, bold ? QFont::Bold : QFont::Normal);
    if (color.isValid()) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, color);
        label->setPalette(palette);
    }
    return label;
}

// A panel painted with a two-colour gradient, top left to bottom right.
class GradientPanel final : public QWidget {
public:
    // Colours and radius are fixed for the panel's lifetime; there is no setter, so a different
    // look needs a new panel.
    GradientPanel(QColor from, QColor to, qreal radius)
        : m_from(std::move(from))
        , m_to(std::move(to))
        , m_radius(radius)
    {
    }

protected:
    // The gradient is rebuilt from the current rectangle on each paint, so it still runs from
    // corner to corner after a resize. Only the rounded path is filled: the pixels outside the
    // corners are left alone and show whatever lies behind the panel.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
        gradient.setColorAt(0, m_from);
        gradient.setColorAt(1, m_to);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), m_radius, m_radius);
        painter.fillPath(path, gradient);
    }

private:
    QColor m_from;
    QColor m_to;
    qreal m_radius;
};

// The ink colour serves for the icon, the text and the border, so one call gives either a filled
// button or an outlined one, depending on the fill.
QPushButton* linkButton(LineIcon icon, const QString& text, const QColor& fill, const QColor& ink, const QUrl& url)
{
    auto* button = new QPushButton(lineIcon(icon, ink), text);
    button->setCursor(Qt::PointingHandCursor);
    // HexArgb keeps the alpha channel in the style sheet. Qt::transparent becomes "#00000000" this
    // way; the default name() would give "#000000", an opaque black button.
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %2; "
                                         "border-radius: 12px; padding: 8px 14px; font-weight: 600; }")
                              .arg(fill.name(QColor::HexArgb), ink.name(QColor::HexArgb)));
    // The address is copied into the lambda when the button is built, so the button keeps that
    // address for life. Using the button as context object ends the connection together with it.
    QObject::connect(button, &QPushButton::clicked, button, [url] { TiravendGuidePage::_openUrl(url); });
    return button;
}

// A screenshot scaled into the height, or the fallback when it cannot be read.
QWidget* guideImage(const QString& fileName, int height)
{
    // The frame has the same fixed height whether or not the picture loads, so a missing
    // screenshot does not shift the rest of the page.
    auto* box = new RoundedPanel;
    box->setObjectName(QStringLiteral("guideImage_") + fileName);
    box->setRadius(20);
    box->setColors(QColor(0xF1, 0xF4, 0xFB), QColor(0xD8, 0xDE, 0xEA));
    box->setFixedHeight(height);
    box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(8, 8, 8, 8);
    // Loading fails quietly: a missing file, or a format for which Qt has no image plugin, gives a
    // null pixmap, which the next test turns into the fallback.
    const QPixmap picture(TiravendGuidePage::kAssetFolder + QLatin1Char('/') + fileName);
    if (!picture.isNull()) {
        auto* image = new QLabel;
        image->setAlignment(Qt::AlignCenter);
        // The 16 pixels are the top and bottom margins of 8 set above: a 245 high frame gets a 229
        // high picture, a 205 high one gets 189. The width follows from the picture's own
        // proportions.
        image->setPixmap(picture.scaledToHeight(height - 16, Qt::SmoothTransformation));
        column->addWidget(image);
        return box;
    }
    // This stretch and the one after the caption share the spare height equally, which centres the
    // icon and its text vertically.
    column->addStretch(1);
    auto* icon = new QLabel;
    icon->setPixmap(lineIcon(LineIcon::errorOutline, QColor(0x90, 0x98, 0xA8)).pixmap(34, 34));
    column->addWidget(icon, 0, Qt::AlignHCenter);
    auto* missing = textLine(QStringLiteral("Capture indisponible"), 12, false, QColor(0x60, 0x68, 0x78));
    missing->setObjectName(QStringLiteral("missingCapture"));
    missing->setAlignment(Qt::AlignCenter);
    column->addWidget(missing);
    column->addStretch(1);
    return box;
}

// Returns the panel without a layout or parent; each caller installs its own layout with the
// margins it needs.
QWidget* guideCard(const QColor& fill, const QColor& border)
{
    auto* panel = new RoundedPanel;
    panel->setRadius(18);
    panel->setColors(fill, border);
    return panel;
}

} // namespace

TiravendGuidePage::TiravendGuidePage(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("tiravendGuidePage"));
    // The theme colours are read once here and handed to the widgets below as fixed values, many
    // of them written into style sheets.
    const QColor primary = ThemeColors::primary(this);
    const QColor ink = ThemeColors::onSurface(this);
    const QColor white(Qt::white);

    auto* appBar = new PageAppBar(QStringLiteral("Guide TiraVend"));
    auto* online = new QToolButton;
    online->setObjectName(QStringLiteral("onlineGuideAction"));
    online->setToolTip(QStringLiteral("Guide en ligne"));
    online->setAutoRaise(true);
    online->setIcon(lineIcon(LineIcon::arrowForward, ink));
    // Here the address is asked for at the moment of the click, unlike the link buttons below,
    // which receive theirs while the page is being built.
    connect(online, &QToolButton::clicked, this, [] { _openUrl(SupportContactSettings::guideUrl()); });
    appBar->addAction(online);

    auto* content = new QWidget;
    auto* list = columnLayout(content, {12, 10, 12, 24}, 14);

    // The hero banner.
    auto* hero = new GradientPanel(QColor(0x14, 0x1B, 0x34), QColor(0x2B, 0x3A, 0x78), 22);
    hero->setObjectName(QStringLiteral("guideHero"));
    auto* heroColumn = columnLayout(hero, {20, 18, 20, 18}, 10);
    auto* badge = new QLabel(QStringLiteral("Manuel utilisateur"));
    badge->setStyleSheet(QStringLiteral("QLabel { background: rgba(255,255,255,36); color: white; border-radius: 11px; "
                                        "padding: 3px 10px; font-weight: 600; }"));
    heroColumn->addWidget(badge, 0, Qt::AlignLeft);
    heroColumn->addWidget(textLine(QStringLiteral("Guide TiraVend"), 30, true, white));
    heroColumn->addWidget(textLine(QStringLiteral("Vendre, encaisser, suivre le stock, contrôler la caisse, gérer les "
                                                  "dépenses, utiliser l’assistant IA et garder les données à jour."),
                                   15, false, QColor(0xDD, 0xE3, 0xF5)));
    // This row is not added to m_imageRows, so the two hero pictures stay side by side at any
    // window width; only the chapter rows are rearranged.
    auto* heroImages = new QHBoxLayout;
    heroImages->setSpacing(8);
    heroImages->addWidget(guideImage(QStringLiteral("cycle-welcome.webp"), kHeroImageHeight));
    heroImages->addWidget(guideImage(QStringLiteral("cycle-pos.webp"), kHeroImageHeight));
    heroColumn->addLayout(heroImages);
    auto* heroButtons = new QWidget;
    auto* heroWrap = new WrapLayout(8, heroButtons);
    heroWrap->setContentsMargins(0, 0, 0, 0);
    auto* download = linkButton(LineIcon::arrowDown, QStringLiteral("Télécharger"), white, QColor(0x14, 0x1B, 0x34),
                                SupportContactSettings::downloadsUrl());
    download->setObjectName(QStringLiteral("downloadButton"));
    // The transparent fill lets the hero's gradient show through, leaving a white outline with
    // white text beside the solid download button.
    auto* heroOnline = linkButton(LineIcon::arrowForward, QStringLiteral("Guide en ligne"), Qt::transparent, white,
                                  SupportContactSettings::guideUrl());
    heroOnline->setObjectName(QStringLiteral("heroOnlineGuideButton"));
    heroWrap->addWidget(download);
    heroWrap->addWidget(heroOnline);
    heroColumn->addWidget(heroButtons);
    list->addWidget(hero);

    // The introduction.
    auto* intro = guideCard(ThemeColors::withOpacity(primary, 0.06), ThemeColors::withOpacity(primary, 0.2));
    auto* introRow = new QHBoxLayout(intro);
    introRow->setContentsMargins(14, 12, 14, 12);
    auto* bulb = new QLabel;
    bulb->setPixmap(lineIcon(LineIcon::sparkle, primary).pixmap(24, 24));
    introRow->addWidget(bulb, 0, Qt::AlignTop);
    // The stretch factor of 1 gives the text all the width the icon leaves, so it wraps as late as
    // possible.
    introRow->addWidget(textLine(QStringLiteral("Suivez le manuel dans l’ordre pour une première prise en main, puis "
                                                "utilisez chaque chapitre comme aide-mémoire pendant le travail quotidien."),
                                 14, false),
                        1);
    list->addWidget(intro);

    // The chips: labels only.
    auto* chips = new QWidget;
    auto* chipRow = rowLayout(chips, {0, 0, 0, 0}, 6);
    for (const char* label : {"Cycle", "Installation", "Compte", "Produits", "Vente", "Caisse", "IA", "Sync", "Support"}) {
        auto* chip = new QLabel(QString::fromUtf8(label));
        chip->setObjectName(QStringLiteral("guideChip"));
        // The "#guideChip" selector ties the rule to the object name set just above; renaming one
        // without the other would lose the chip's look.
        chip->setStyleSheet(QStringLiteral("#guideChip { background: %1; color: %2; border-radius: 10px; padding: 3px 10px; }")
                                .arg(ThemeColors::withOpacity(primary, 0.10).name(QColor::HexArgb), primary.name()));
        chipRow->addWidget(chip);
    }
    // Takes up the spare width at the right, so the chips keep their natural size instead of being
    // spread over a wide page.
    chipRow->addStretch(1);
    auto* chipScroll = framelessScroll(nullptr, QStringLiteral("guideChips"));
    chipScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The chips are given their layout and labels before the scroll area takes the widget, as
    // QScrollArea requires for the content to be sized properly.
    chipScroll->setWidget(chips);
    // Must come after the loop that adds the chips: the height is taken from the filled row's size
    // hint, and an empty row would give a strip too low to show them.
    chipScroll->setFixedHeight(chips->sizeHint().height() + 4);
    list->addWidget(chipScroll);

    // The chapters.
    for (const GuideSectionData& section : sections()) {
        auto* chapter = guideCard(ThemeColors::card(this), ThemeColors::divider(this));
        // The chapter number is part of the object name, so it must differ between chapters for
        // the cards to be found individually.
        chapter->setObjectName(QStringLiteral("guideChapter_") + section.number);
        auto* column = columnLayout(chapter, {14, 14, 14, 14}, 10);
        auto* top = new QHBoxLayout;
        top->setSpacing(12);
        auto* number = new GradientPanel(primary, QColor(0x7C, 0x3A, 0xED), 12);
        number->setFixedSize(42, 42);
        // The panel only paints its background, so the number is a child label filling it through
        // a layout without margins, which lets the centred alignment work on the full 42 by 42
        // square.
        auto* numberLayout = new QVBoxLayout(number);
        numberLayout->setContentsMargins(0, 0, 0, 0);
        auto* numberText = textLine(section.number, 16, true, white);
        numberText->setAlignment(Qt::AlignCenter);
        numberLayout->addWidget(numberText);
        top->addWidget(number, 0, Qt::AlignTop);
        auto* titles = new QVBoxLayout;
        titles->setSpacing(2);
        auto* title = textLine(section.title, 19, true);
        title->setObjectName(QStringLiteral("chapterTitle"));
        titles->addWidget(title);
        titles->addWidget(textLine(section.summary, 13, false, ThemeColors::withOpacity(ink, 0.65)));
        top->addLayout(titles, 1);
        column->addLayout(top);

        // Starts left to right, matching the initial true of m_sideBySide; arrangeImages() may
        // later turn the same layout top to bottom without rebuilding the pictures.
        auto* images = new QBoxLayout(QBoxLayout::LeftToRight);
        images->setSpacing(8);
        images->addWidget(guideImage(section.firstImage, kChapterImageHeight));
        images->addWidget(guideImage(section.secondImage, kChapterImageHeight));
        column->addLayout(images);
        // The list only borrows the pointer: the chapter's column owns the layout. Code that
        // removes a chapter while the page lives would also have to take its row out of this list,
        // or arrangeImages() would use a dangling pointer.
        m_imageRows << images;

        for (int i = 0; i < section.steps.size(); ++i) {
            auto* step = new QHBoxLayout;
            step->setSpacing(10);
            // The index starts at 0 and the displayed numbering at 1, beginning anew in each
            // chapter: the step at index 2 shows "3".
            auto* disc = new QLabel(QString::number(i + 1));
            disc->setObjectName(QStringLiteral("stepNumber"));
            // The style's 13 pixel radius is half of this size, which is what makes the disc
            // round; change both together.
            disc->setFixedSize(26, 26);
            disc->setAlignment(Qt::AlignCenter);
            disc->setStyleSheet(QStringLiteral("#stepNumber { background: %1; color: white; border-radius: 13px; "
                                               "font-weight: 700; font-size: 12px; }")
                                    .arg(primary.name()));
            step->addWidget(disc, 0, Qt::AlignTop);
            auto* stepText = textLine(section.steps[i], 14, false);
            stepText->setObjectName(QStringLiteral("stepText"));
            step->addWidget(stepText, 1);
            column->addLayout(step);
        }
        // The note is optional, and it is dereferenced only inside this test. A chapter without
        // one gets no panel at all, rather than an empty one.
        if (section.note) {
            auto* note = guideCard(ThemeColors::withOpacity(primary, 0.08), Qt::transparent);
            note->setObjectName(QStringLiteral("chapterNote"));
            auto* noteRow = new QVBoxLayout(note);
            noteRow->setContentsMargins(12, 10, 12, 10);
            noteRow->addWidget(textLine(*section.note, 14, true, primary));
            column->addWidget(note);
        }
        list->addWidget(chapter);
    }

    // The end-of-day check-list.
    auto* checklist = guideCard(ThemeColors::card(this), ThemeColors::divider(this));
    checklist->setObjectName(QStringLiteral("dailyChecklist"));
    auto* checkColumn = new QVBoxLayout(checklist);
    checkColumn->setContentsMargins(16, 14, 16, 14);
    checkColumn->addWidget(textLine(QStringLiteral("Check-list fin de journée"), 18, true));
    checkColumn->addWidget(textLine(
        QStringLiteral("Avant de fermer, prenez quelques minutes pour vérifier les points essentiels."), 14, false));
    // These rows are a printed reminder, not checkboxes: the tick is a fixed picture, and nothing
    // is clicked or stored.
    for (const QString& item : {QStringLiteral("Ventes encaissées"), QStringLiteral("Dépenses validées"),
                                QStringLiteral("Solde de caisse vérifié"), QStringLiteral("Produits faibles contrôlés"),
                                QStringLiteral("Données prêtes à synchroniser")}) {
        auto* row = new QHBoxLayout;
        auto* icon = new QLabel;
        icon->setPixmap(lineIcon(LineIcon::checkCircle, primary).pixmap(20, 20));
        row->addWidget(icon);
        row->addWidget(textLine(item, 14, false), 1);
        checkColumn->addLayout(row);
    }
    list->addWidget(checklist);

    // The help block.
    auto* support = new GradientPanel(QColor(0x0B, 0x2A, 0x5B), QColor(0x12, 0x4A, 0x9C), 22);
    support->setObjectName(QStringLiteral("supportBlock"));
    auto* supportColumn = columnLayout(support, {20, 18, 20, 18}, 10);
    auto* supportTitle = new QHBoxLayout;
    auto* headset = new QLabel;
    headset->setPixmap(lineIcon(LineIcon::headset, white).pixmap(26, 26));
    supportTitle->addWidget(headset);
    supportTitle->addWidget(textLine(QStringLiteral("Besoin d’aide ?"), 20, true, white), 1);
    supportColumn->addLayout(supportTitle);
    supportColumn->addWidget(textLine(
        QStringLiteral("Consultez le guide ou contactez l’assistance Valdrino pour l’installation, le compte, la "
                       "synchronisation, la caisse, l’assistant IA ou l’utilisation quotidienne."),
        14, false, QColor(0xDD, 0xE6, 0xF7)));
    auto* supportButtons = new QWidget;
    auto* supportWrap = new WrapLayout(8, supportButtons);
    supportWrap->setContentsMargins(0, 0, 0, 0);
    const QColor navy(0x0B, 0x2A, 0x5B);
    auto* whatsapp = linkButton(LineIcon::robot, QStringLiteral("WhatsApp"), white, navy, SupportContactSettings::messagingUrl());
    whatsapp->setObjectName(QStringLiteral("messagingButton"));
    auto* mail = linkButton(LineIcon::mail, QStringLiteral("E-mail"), white, navy, SupportContactSettings::mailUrl());
    mail->setObjectName(QStringLiteral("mailButton"));
    auto* manual = linkButton(LineIcon::book, QStringLiteral("Manuel"), white, navy, SupportContactSettings::manualUrl());
    manual->setObjectName(QStringLiteral("manualButton"));
    // The order in this list is the order in which the buttons are added to the layout.
    for (QPushButton* button : {whatsapp, mail, manual})
        supportWrap->addWidget(button);
    supportColumn->addWidget(supportButtons);
    // Repeats the address and telephone number as text, so they can still be read when a link does
    // not open.
    auto* contact = textLine(SupportContactSettings::email + QStringLiteral("  ") + SupportContactSettings::phoneDisplay, 12,
                             false, QColor(0xC8, 0xD4, 0xEE));
    contact->setObjectName(QStringLiteral("supportContactLine"));
    supportColumn->addWidget(contact);
    list->addWidget(support);

    auto* footer = textLine(QStringLiteral("Manuel TiraVend juillet 2026 : utilisation complète, installation, vente, "
                                           "caisse, stock, dépenses, assistant IA, synchronisation et assistance."),
                            11, false, ThemeColors::withOpacity(ink, 0.5));
    footer->setAlignment(Qt::AlignCenter);
    list->addWidget(footer);

    // By now the whole column is built and m_imageRows is complete, so the first show or resize
    // event finds every chapter row.
    fillAccountPage(this, framelessScroll(content), appBar);
}

// Static, because the buttons made by the free function linkButton() call it without a page. The
// lambda inside holds the address by reference, so it relies on runBestEffort() calling it before
// returning; a deferred call would need a copy.
void TiravendGuidePage::_openUrl(const QUrl& url)
{
    // The answer is not shown: a link the platform refuses simply does not open.
    runBestEffort("GUIDE_OPEN_URL_FAILED", [&url] { UrlOpener::installed().openUrl(url); });
}

// Covers changes of the page's own size, including the case where the page is itself the window
// and no event filter is installed.
void TiravendGuidePage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    arrangeImages();
}

// The filter is installed here and not in the constructor, because the page may only be placed in
// its final window later. Showing the page again does not stack filters: Qt moves an already
// installed filter instead of adding it twice.
void TiravendGuidePage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The window's width decides, not the page's: follow it while shown.
    if (window() != this)
        window()->installEventFilter(this);
    // The window may already have its final size, with no further resize to come, so the rows are
    // arranged once right away.
    arrangeImages();
}

// Comparing with the current window() ignores events from a window the page has since left. The
// window already has its new geometry when the resize event arrives, so arrangeImages() reads the
// new width. The event is passed on to the base class and not swallowed, so the window still
// handles it.
bool TiravendGuidePage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window() && event->type() == QEvent::Resize)
        arrangeImages();
    return QWidget::eventFilter(watched, event);
}

// The comparison is strict: at a window width of 700 the pictures are stacked, at 701 they stand
// side by side. Repeated calls at an unchanged width have no further effect, which is why three
// different events can all call it.
void TiravendGuidePage::arrangeImages()
{
    m_sideBySide = window()->width() > kSideBySideAbove;
    // std::as_const keeps the loop from detaching, and so copying, the implicitly shared list.
    for (QBoxLayout* row : std::as_const(m_imageRows))
        row->setDirection(m_sideBySide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
}
