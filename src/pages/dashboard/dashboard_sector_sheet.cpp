/*
 * Lets the user pick a business sector from a bottom sheet and stores the choice. choose() builds
 * one button per template, suspends until the sheet closes and turns the returned row index back
 * into a template. It saves nothing itself: the caller passes the result to remember() and can
 * show the text from confirmation(). sectorIcon() supplies the picture for each row.
 */
#include "pages/dashboard/dashboard_sector_sheet.h"

#include "core/platform/preferences_store.h"
#include "services/sandbox_service.h"
#include "ui/box_layouts.h"
#include "ui/theme_colors.h"
#include "widgets/frameless_scroll.h"
#include "widgets/label_factory.h"
#include "widgets/pos/bottom_sheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// A QPushButton draws one line of text at most in this style, so the row leaves its own text empty
// and lays out labels on top. The button still provides the click, the keyboard focus and the
// hover background.
QPushButton* sectorRow(const SandboxActivityTemplate& activity, QWidget* content)
{
    auto* row = new QPushButton(content);
    row->setObjectName(QStringLiteral("sectorRow"));
    // The code is kept as a property so that a row can be identified from outside without reading
    // its label.
    row->setProperty("code", activity.code);
    row->setCursor(Qt::PointingHandCursor);
    row->setFlat(true);
    row->setMinimumHeight(58);
    row->setStyleSheet(QStringLiteral("QPushButton { text-align: left; border-radius: 12px; }"
                                      "QPushButton:hover { background: palette(midlight); }"));
    const QColor ink = ThemeColors::onSurface(content);
    auto* layout = rowLayout(row, {10, 6, 10, 6}, 12);
    layout->addWidget(iconLabel(lineIcon(DashboardSectorSheet::sectorIcon(activity.code)), 24,
                                ThemeColors::primary(content), row));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    QLabel* label = plainLabel(activity.label, 14, QFont::Bold, ink, row);
    label->setObjectName(QStringLiteral("sectorLabel"));
    texts->addWidget(label);
    QLabel* subtitle = plainLabel(QString::fromLatin1(DashboardSectorSheet::kSubtitle), 12, QFont::Normal,
                                  ThemeColors::withOpacity(ink, 0.6), row);
    subtitle->setWordWrap(true);
    texts->addWidget(subtitle);
    layout->addLayout(texts, 1);
    layout->addWidget(iconLabel(lineIcon(LineIcon::chevronRight), 18, ThemeColors::withOpacity(ink, 0.5), row));
    // The labels cover most of the button. Making them transparent to the mouse lets presses and
    // hovering reach the button beneath; this has to come after the last label is added, since it
    // works on the children present now.
    for (QLabel* child : row->findChildren<QLabel*>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    return row;
}

} // namespace

QCoro::Task<std::optional<SandboxActivityTemplate>> DashboardSectorSheet::choose(QWidget* parent)
{
    auto* scroll = framelessScroll(nullptr, QStringLiteral("sectorSheet"));
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    auto* column = columnLayout(content, {16, 8, 16, 16}, 6);
    QLabel* heading = plainLabel(QString::fromLatin1(kHeading), 17, QFont::Bold,
                                 parent != nullptr ? ThemeColors::onSurface(parent) : QColor(Qt::black), content);
    heading->setObjectName(QStringLiteral("sectorSheetHeading"));
    column->addWidget(heading);
    // Held by reference across the co_await below: the rows send back positions in this list, so
    // it must keep its order and stay alive while the sheet is open.
    const std::vector<SandboxActivityTemplate>& templates = SandboxService::templates();
    for (int index = 0; index < static_cast<int>(templates.size()); ++index) {
        QPushButton* row = sectorRow(templates[static_cast<size_t>(index)], content);
        // Finishing with the index is what resumes choose(); the lambda copies the index because
        // the loop variable moves on.
        QObject::connect(row, &QPushButton::clicked, scroll, [scroll, index] { BottomSheet::finish(scroll, index); });
        column->addWidget(row);
    }
    scroll->setWidget(content);
    const int windowHeight = parent != nullptr && parent->window() != nullptr ? parent->window()->height() : 800;
    // The sheet is as tall as its content, up to 85% of the window: 850 pixels in a window of
    // 1000, or 680 with the fallback height of 800. Beyond that the list scrolls.
    scroll->setFixedHeight(std::min(content->sizeHint().height(), static_cast<int>(windowHeight * 0.85)));

    const QVariant chosen = co_await BottomSheet::show(parent, scroll, QStringLiteral("dashboard-sector-sheet"));
    // An invalid variant means the sheet closed without a choice. From here on just the index and
    // the template list are used, so no widget has to be alive.
    if (!chosen.isValid())
        co_return std::nullopt;
    const int index = chosen.toInt();
    if (index < 0 || index >= static_cast<int>(templates.size()))
        co_return std::nullopt;
    co_return templates[static_cast<size_t>(index)];
}

bool DashboardSectorSheet::remember(const SandboxActivityTemplate& activity)
{
    PreferencesStore& preferences = PreferencesStore::instance();
    // The && skips the label when the code could not be written. A false result can therefore also
    // mean that the code was stored and the label was not.
    return preferences.setString(QString::fromLatin1(kCodeKey), activity.code) &&
           preferences.setString(QString::fromLatin1(kLabelKey), activity.label);
}

QString DashboardSectorSheet::confirmation(const QString& label)
{
    return QStringLiteral("Secteur : ") + label +
           QStringLiteral(". Vos vraies donnees restent vides tant que vous ne les ajoutez pas.");
}

LineIcon DashboardSectorSheet::sectorIcon(const QString& code)
{
    // The closest shapes of the program's own icon set.
    static const QList<std::pair<QString, LineIcon>> icons = {
        {QStringLiteral("alimentation"), LineIcon::cart},
        {QStringLiteral("pharmacie"), LineIcon::plus},
        {QStringLiteral("quincaillerie"), LineIcon::wrench},
        {QStringLiteral("depot_entrepot"), LineIcon::warehouse},
        {QStringLiteral("restaurant_snack"), LineIcon::receipt},
        {QStringLiteral("centre_formation"), LineIcon::book},
        {QStringLiteral("service_informatique"), LineIcon::devices},
        {QStringLiteral("entreprise_services"), LineIcon::wallet},
    };
    // The match is exact and case-sensitive; a code that is not in the list gets the storefront
    // icon, so a new template works before it has an icon here.
    for (const auto& [known, icon] : icons) {
        if (known == code)
            return icon;
    }
    return LineIcon::storefront;
}
