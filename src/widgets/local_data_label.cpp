/*
 * Builds a small muted label that starts hidden, with a tooltip telling the user why the list
 * comes from the device and when it will be refreshed.
 */
#include "widgets/local_data_label.h"

#include "ui/theme_colors.h"
#include "widgets/label_factory.h"

LocalDataLabel::LocalDataLabel(QWidget* parent)
    : QLabel(QString::fromUtf8(kText), parent)
{
    setObjectName(QStringLiteral("localDataLabel"));
    setTextFormat(Qt::PlainText);
    setToolTip(QStringLiteral("Le serveur na pas repondu : la liste vient de cet appareil et se mettra a jour a la "
                              "prochaine synchronisation."));
    setLabelLook(this, 12, QFont::Normal, ThemeColors::withOpacity(ThemeColors::onSurface(this), 0.6));
    hide();
}
