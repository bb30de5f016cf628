/*
 * Builds the content of a bottom sheet, shows it and turns the way it was closed into a yes or no.
 * Each button ends the sheet through BottomSheet::finish() with its own boolean, while ask() stays
 * suspended on BottomSheet::show(). The caller gets the result by awaiting the task.
 */
#include "pages/assistant/assistant_access_sheet.h"

#include "ui/box_layouts.h"
#include "ui/theme_colors.h"
#include "widgets/label_factory.h"
#include "widgets/line_icons.h"
#include "widgets/pos/bottom_sheet.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

// Surrounding blanks are removed, so "  Compte " gives "Compte", and a title made only of blanks
// counts as empty and gets the default.
QString AssistantAccessSheet::titleFor(const QString& metaTitle)
{
    const QString trimmed = metaTitle.trimmed();
    return trimmed.isEmpty() ? QStringLiteral("Action requise") : trimmed;
}

// The strings are taken by value because a coroutine keeps its parameters in its own frame: a
// reference could outlive the caller's string once the task is suspended.
QCoro::Task<bool> AssistantAccessSheet::ask(QWidget* parent, QString title, QString text)
{
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("assistantAccessSheet"));
    // Without a parent there is no widget to read theme colours from, so plain black and blue
    // stand in.
    const QColor ink = parent != nullptr ? ThemeColors::onSurface(parent) : QColor(Qt::black);
    const QColor primary = parent != nullptr ? ThemeColors::primary(parent) : QColor(Qt::blue);
    auto* column = columnLayout(content, {22, 12, 22, 22}, 12);
    column->addWidget(iconLabel(lineIcon(LineIcon::robot), 40, primary, content), 0, Qt::AlignHCenter);
    auto* heading = plainLabel(titleFor(title), 18, QFont::Bold, ink, content);
    heading->setObjectName(QStringLiteral("accessSheetTitle"));
    heading->setAlignment(Qt::AlignCenter);
    heading->setWordWrap(true);
    column->addWidget(heading);
    auto* body = plainLabel(text, 14, QFont::Normal, ThemeColors::withOpacity(ink, 0.8), content);
    body->setObjectName(QStringLiteral("accessSheetText"));
    body->setWordWrap(true);
    column->addWidget(body);

    auto* verify = new QPushButton(lineIcon(LineIcon::verifiedUser, Qt::white), QStringLiteral("Verifier mon compte"),
                                   content);
    verify->setObjectName(QStringLiteral("verifyAccountButton"));
    verify->setMinimumHeight(40);
    verify->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border-radius: 10px; "
                                         "font-weight: bold; padding: 0 16px; }")
                              .arg(primary.name()));
    // The content widget is both the context object and the handle passed to finish(), so the
    // connection cannot fire after the content is destroyed.
    QObject::connect(verify, &QPushButton::clicked, content, [content] { BottomSheet::finish(content, true); });
    column->addWidget(verify);
    auto* local = new QPushButton(QStringLiteral("Continuer en local"), content);
    local->setObjectName(QStringLiteral("continueLocalButton"));
    local->setFlat(true);
    local->setMinimumHeight(36);
    QObject::connect(local, &QPushButton::clicked, content, [content] { BottomSheet::finish(content, false); });
    column->addWidget(local);

    // An invalid variant means no button gave an answer, and it counts as false. Nothing after
    // this line touches the content widget, which need not outlive the sheet.
    const QVariant answer = co_await BottomSheet::show(parent, content, QStringLiteral("assistant-access-sheet"));
    co_return answer.isValid() && answer.toBool();
}
